#include <filesystem>

#include <glib.h>

#include "base/service_config.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir) return std::nullopt;
  return fs::path(dir);
}

// The base folders the page may name; the application's own are under the user's XDG folders.
std::optional<fs::path> base_directory(std::string_view name) {
  const fs::path app(kAppIdentifier);
  if (name == "home") return fs::path(g_get_home_dir());
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "appData" || name == "appLocalData") return fs::path(g_get_user_data_dir()) / app;
  if (name == "appConfig") return fs::path(g_get_user_config_dir()) / app;
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / app;
  if (name == "appLog") return fs::path(g_get_user_data_dir()) / app / "logs";
  if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  return std::nullopt;
}

// A normalised path with no trailing separator (except the root itself).
std::string clean(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

std::expected<std::vector<std::string>, Rejection> path_list(const ShellCall& call) {
  const auto found = call.args.find("paths");
  if (found == call.args.end() || !found->is_array()) return call.invalid("paths", "expected a sequence of strings");
  std::vector<std::string> out;
  for (const auto& p : *found) {
    if (!p.is_string()) return call.invalid("paths", "expected a sequence of strings");
    out.push_back(p.get<std::string>());
  }
  return out;
}

ShellOperation on_path(std::function<Outcome(const fs::path&, const ShellCall&)> fn) {
  return [fn = std::move(fn)](const ShellCall& call) -> Outcome {
    auto path = TRY(call.text("path"));
    return fn(fs::path(path), call);
  };
}

}  // namespace

void add_path_operations(OperationTable& t) {
  t.add("plugin:path|resolve_directory", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto name = TRY(call.text("directory"));
    auto relative = TRY(call.optional_text("path"));
    auto base = base_directory(name);
    if (!base) return std::unexpected(Rejection{"The folder " + name + " is not known on this system."});
    if (relative) {
      const fs::path rel(*relative);
      if (rel.is_absolute()) return std::unexpected(Rejection{"The path to join must be relative."});
      *base /= rel;
    }
    return Reply::json(Json(clean(*base)));
  });
  t.add("plugin:path|resolve", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto paths = TRY(path_list(call));
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    for (const auto& p : paths) out /= p;  // an absolute segment starts over
    return Reply::json(Json(clean(out)));
  });
  t.add("plugin:path|normalize", Runs::InPlace,
        on_path([](const fs::path& p, const ShellCall&) -> Outcome { return Reply::json(Json(clean(p))); }));
  t.add("plugin:path|join", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto paths = TRY(path_list(call));
    fs::path out;
    for (const auto& p : paths) out /= p;
    return Reply::json(Json(clean(out)));
  });
  t.add("plugin:path|dirname", Runs::InPlace, on_path([](const fs::path& p, const ShellCall&) -> Outcome {
          const fs::path normal = fs::path(clean(p));
          if (!normal.has_relative_path() || !normal.has_parent_path()) {
            return std::unexpected(Rejection{"The path has no parent folder."});
          }
          return Reply::json(Json(clean(normal.parent_path())));
        }));
  t.add("plugin:path|extname", Runs::InPlace, on_path([](const fs::path& p, const ShellCall&) -> Outcome {
          const auto ext = fs::path(clean(p)).extension().string();
          if (ext.size() <= 1) return std::unexpected(Rejection{"The path has no extension."});
          return Reply::json(Json(ext.substr(1)));
        }));
  t.add("plugin:path|basename", Runs::InPlace, on_path([](const fs::path& p, const ShellCall& call) -> Outcome {
          auto ext = TRY(call.optional_text("ext"));
          std::string name = fs::path(clean(p)).filename().string();
          if (name.empty() || name == "/") return std::unexpected(Rejection{"The path has no final component."});
          if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
          return Reply::json(Json(name));
        }));
  t.add("plugin:path|is_absolute", Runs::InPlace,
        on_path([](const fs::path& p, const ShellCall&) -> Outcome { return Reply::json(Json(p.is_absolute())); }));
}

}  // namespace talvo

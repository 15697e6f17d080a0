#include <cctype>
#include <string>

#include "base/service_config.hpp"
#include "platform/data_dir.hpp"
#include "base/hex_text.hpp"
#include "artifacts/artifact_access.hpp"
#include "platform/opener.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

// Only what a dialog of this run handed out or what Talvo stores may be shown, and it is
// shown as it resolves now. Everything else gets one refusal, whether or not it exists.
Result<std::string> revealable(const std::string& requested) {
  for (const PickedFor use : {PickedFor::Reading, PickedFor::Writing}) {
    if (picked_by_user(requested, use)) return *picked_identity(requested, use);
  }
  for (const PickedFor use : {PickedFor::Reading, PickedFor::Writing}) {
    if (handed_out_by_dialog(requested, use)) return requested;  // gone since: the opener says so
  }
  if (auto data_dir = resolve_data_dir(std::string(kAppIdentifier))) {
    if (auto stored = check_inside_app_folder(*data_dir, requested)) return stored->string();
  }
  return std::unexpected(AppError::msg(std::string(kOnlyOwnFiles)));
}

std::string lower_decoded(std::string_view text) {
  std::string out = percent_decode_lenient(text, true);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Mail clients read some mailto fields as local files to attach or paste in, which would let
// a page mail out the user's files; a mailto address with any of them is not handed on.
bool mailto_names_local_files(std::string_view url) {
  if (lower_decoded(url.substr(0, 7)) != "mailto:") return false;
  const auto question = url.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view fields = url.substr(question + 1);
  static constexpr std::string_view kFileFields[] = {"attach", "attachment", "attachments", "insert"};
  while (!fields.empty()) {
    const auto end = fields.find_first_of("&;");
    const auto field = fields.substr(0, end);
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 1);
    std::string name = lower_decoded(field.substr(0, field.find('=')));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
    for (const auto file_field : kFileFields) {
      if (name == file_field) return true;
    }
  }
  return false;
}

}  // namespace

void add_opener_operations(OperationTable& t) {
  t.add("plugin:opener|open_url", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto url = TRY(call.text("url"));
    auto with = TRY(call.optional_text("with"));
    // A named program would run whatever the page names.
    if (with) return std::unexpected(Rejection{"Opening an address with a named application is not allowed."});
    const UrlScope* scope = PermissionAuthority::shared().service_scope(kOpenerService);
    if (!scope || !scope->admits(url)) {
      return std::unexpected(Rejection{"Only mailto, tel, http and https addresses can be opened."});
    }
    if (mailto_names_local_files(url)) {
      return std::unexpected(Rejection{"Mail addresses that attach or insert files cannot be opened."});
    }
    if (auto opened = open_with_default_handler(url); !opened) return reject(opened.error());
    return Reply::null();
  });
  t.add("plugin:opener|reveal_item_in_dir", Runs::OwnThread, [](const ShellCall& call) -> Outcome {
    auto path = TRY(call.text("path"));
    auto shown_path = revealable(path);
    if (!shown_path) return reject(shown_path.error());
    if (auto shown = reveal_in_file_manager(*shown_path); !shown) return reject(shown.error());
    return Reply::null();
  });
}

}  // namespace talvo

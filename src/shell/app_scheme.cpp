#include "shell/app_scheme.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "base/ascii_text.hpp"
#include "base/dispatcher.hpp"
#include "base/hex_text.hpp"

namespace talvo {

namespace {

SchemeResponse text_response(int status, std::string text) {
  return SchemeResponse{status, "text/plain; charset=utf-8", std::move(text)};
}

bool names_app_origin(std::string_view value) {
  return value == kAppOrigin ||
         (value.starts_with(kAppOrigin) && value.size() > kAppOrigin.size() && value[kAppOrigin.size()] == '/');
}

// Files go only to the app's own pages in the main view. A request naming another page is
// refused; WebKit names no page at all for pictures and media of this scheme, and the main
// view shows nothing but the app's pages (stored files are never navigated to).
bool trusted_file_sender(const SchemeRequest& request) {
  if (request.window_label != "main") return false;
  if (auto origin = request.header("origin")) return *origin == kAppOrigin;
  if (auto referer = request.header("referer")) return names_app_origin(*referer);
  return true;
}

}  // namespace

std::string stored_file_content_type(std::string_view path) {
  const std::string type = content_type_for(path);
  const bool media = type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/") ||
                     type.starts_with("model/") || type.starts_with("font/");
  if (media) return type;
  std::string extension =
      ascii_lower(path.substr(path.rfind('.') == std::string_view::npos ? path.size() : path.rfind('.') + 1));
  static constexpr std::string_view kMarkup[] = {"html", "htm",  "xhtml", "xht", "xml",
                                                 "xsl",  "xslt", "shtml", "mht", "mhtml"};
  const bool markup = std::find(std::begin(kMarkup), std::end(kMarkup), extension) != std::end(kMarkup);
  if (markup || type.starts_with("text/") || type == "application/json") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<std::string> SchemeRequest::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

std::optional<std::string> app_uri_path(std::string_view uri) {
  const std::string prefix = std::string(kAppOrigin);
  if (uri.size() < prefix.size() || ascii_lower(uri.substr(0, prefix.size())) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

bool trusted_command_sender(const SchemeRequest& request) {
  if (request.window_label != "main") return false;
  if (auto origin = request.header("origin")) return *origin == kAppOrigin;
  auto referer = request.header("referer");
  return referer && names_app_origin(*referer);
}

bool AppScheme::streams_body(const SchemeRequest& request) const {
  if (request.method != "POST") return false;
  if (!ascii_lower(request.header("content-type").value_or("")).starts_with("application/octet-stream")) return false;
  const auto path = app_uri_path(request.uri);
  if (!path || !path->starts_with(kCommandPathPrefix)) return false;
  return channel_.reads_raw_body(std::string_view(*path).substr(kCommandPathPrefix.size()));
}

std::expected<CommandCall, std::string> command_call_from(std::string name, const SchemeRequest& request) {
  CommandCall call;
  call.name = std::move(name);
  call.headers = request.headers;
  const std::string content_type = ascii_lower(request.header("content-type").value_or(""));
  if (content_type.starts_with("application/octet-stream")) {
    call.payload = RawBody{request.body, request.body_stream};
  } else if (request.body.empty()) {
    call.payload = Json::object();
  } else {
    auto parsed = parse_json(request.body);
    if (!parsed) return std::unexpected(parsed.error().display_text());
    call.payload = std::move(*parsed);
    call.payload_text = request.body;
  }
  return call;
}

void AppScheme::handle(SchemeRequest request, Reply reply) {
  const auto path = app_uri_path(request.uri);
  if (!path) {
    reply(text_response(404, "not found"));
    return;
  }
  if (path->starts_with(kCommandPathPrefix)) {
    if (!trusted_command_sender(request)) {
      reply(text_response(403, "forbidden"));
      return;
    }
    if (request.method != "POST") {
      reply(text_response(405, "method not allowed"));
      return;
    }
    command(path->substr(kCommandPathPrefix.size()), request, std::move(reply));
    return;
  }
  if (path->starts_with(kFilePathPrefix)) {
    reply(file(std::string_view(*path).substr(kFilePathPrefix.size()), request));
    return;
  }
  reply(asset(*path));
}

void AppScheme::command(std::string name, const SchemeRequest& request, Reply reply) {
  // Answers may come after the scheme is gone (a slow command at exit): capture values only.
  auto log = [enabled = log_commands_](const std::string& command, int status) {
    if (enabled) std::fprintf(stderr, "talvo: command %s answered %d\n", command.c_str(), status);
  };
  auto call = command_call_from(name, request);
  if (!call) {
    log(name, 400);
    reply(text_response(400, call.error()));
    return;
  }
  auto respond = [reply, log, name](CommandAnswer answer) {
    switch (answer.kind) {
      case CommandAnswer::Kind::Json:
        log(name, 200);
        reply(SchemeResponse{200, "application/json", std::move(answer.body)});
        break;
      case CommandAnswer::Kind::Bytes:
        log(name, 200);
        if (answer.file) {
          // The web view reads the file from its own descriptor, in pieces.
          ScopedFile file;
          file.fd = ::dup(answer.file->fd);
          file.size = answer.file->size;
          if (file.fd < 0) {
            reply(text_response(500, "the answer could not be sent"));
            break;
          }
          reply(SchemeResponse{200, "application/octet-stream", std::move(file)});
          break;
        }
        reply(SchemeResponse{200, "application/octet-stream", std::move(answer.body)});
        break;
      case CommandAnswer::Kind::Rejected: {
        log(name, 400);
        SchemeResponse refused = text_response(400, std::move(answer.body));
        refused.headers = {{std::string(kRejectionCodeHeader), std::move(answer.code)}};
        reply(std::move(refused));
        break;
      }
    }
  };
  const CallOrigin origin{*request.window_label, std::string(kAppOrigin)};
  if (!channel_.route(std::move(*call), respond, origin)) {
    log(name, 404);
    reply(text_response(404, command_not_found_text(name)));
  }
}

SchemeResponse AppScheme::file(std::string_view encoded_path, const SchemeRequest& request) const {
  if (!trusted_file_sender(request) || request.method != "GET") return text_response(403, "forbidden");
  const auto native_path = percent_decode_strict(encoded_path);
  if (!native_path) return text_response(404, "not found");
  auto opened = open_in_scope(file_scope_, *native_path);
  // Every refusal looks the same, so the page learns nothing of files outside the scope.
  if (!opened) return text_response(404, "not found");
  SchemeResponse response{200, stored_file_content_type(opened->path.string()), std::move(*opened)};
  response.headers = {{"Content-Security-Policy", std::string(kStoredFilePolicy)},
                      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

SchemeResponse AppScheme::asset(std::string_view encoded_path) const {
  const auto path = percent_decode_strict(encoded_path);
  if (!path) return text_response(404, "not found");
  auto found = resolve_asset(assets_, *path);
  if (!found) return text_response(404, "not found");
  // The page in place of a missing path is never kept under that path.
  const std::string_view caching = found->path == *path ? asset_cache_control(*path) : kNoCaching;
  return SchemeResponse{
      200, content_type_for(found->path), std::move(found->bytes), {{"Cache-Control", std::string(caching)}}};
}

}  // namespace talvo

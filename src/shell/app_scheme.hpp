#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/command.hpp"
#include "assets/asset_provider.hpp"
#include "shell/command_channel.hpp"
#include "shell/file_scope.hpp"

namespace talvo {

// The page's own scheme: its files, its commands and the file protocol all live under it.
inline constexpr std::string_view kAppScheme = "talvo";
inline constexpr std::string_view kAppOrigin = "talvo://localhost";
// Commands: POST talvo://localhost/__talvo_ipc__/<command>.
inline constexpr std::string_view kCommandPathPrefix = "/__talvo_ipc__/";
// Files under the app data folder: talvo://localhost/__talvo_file__/<percent-encoded native path>.
inline constexpr std::string_view kFilePathPrefix = "/__talvo_file__/";

// One request of the web view for the page's scheme, as the shell hands it over.
struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;  // names lower-case
  std::string body;
  // Set instead of `body` for the commands that read a large raw body as it arrives.
  std::shared_ptr<BodyStream> body_stream;
  // The label of the window whose web view sent the request; nothing for any other view.
  std::optional<std::string> window_label;

  std::optional<std::string> header(std::string_view lower_case_name) const;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::variant<std::string, ScopedFile> body;
  Headers headers = {};  // beyond the content type
};

// Stored files are the user's data, never part of the app: a document among them runs no
// script and gets an origin of its own, and nothing is read as a type it does not declare.
inline constexpr std::string_view kStoredFilePolicy = "sandbox; default-src 'none'";

// The type a stored file is served with: its own for media, plain text for anything a
// browser could run as a page or a script (html, xml, scripts and other text).
std::string stored_file_content_type(std::string_view path);

// The path of a talvo://localhost URI, still percent-encoded; nothing for another scheme or host.
std::optional<std::string> app_uri_path(std::string_view uri);

// Only the program's own page in the window "main" may call commands and shell services.
bool trusted_command_sender(const SchemeRequest& request);

// Builds the call a command request carries: a JSON body (empty is {}), or the raw bytes
// of an application/octet-stream body. The error is the rejection text of a bad body.
std::expected<CommandCall, std::string> command_call_from(std::string name, const SchemeRequest& request);

// Answers every request of the page's scheme: assets, commands and the file protocol.
class AppScheme {
 public:
  using Reply = std::function<void(SchemeResponse)>;

  AppScheme(const AssetProvider& assets, CommandChannel& channel, std::filesystem::path file_scope_folder,
            bool log_commands = false)
      : assets_(assets), channel_(channel), file_scope_(std::move(file_scope_folder)), log_commands_(log_commands) {}

  // Calls `reply` exactly once, possibly later and from another thread.
  void handle(SchemeRequest request, Reply reply);

  // Whether the request is a raw body for a command that reads its body as a stream; such a
  // body is handed over unread (SchemeRequest::body_stream).
  bool streams_body(const SchemeRequest& request) const;

 private:
  void command(std::string name, const SchemeRequest& request, Reply reply);
  SchemeResponse file(std::string_view encoded_path, const SchemeRequest& request) const;
  SchemeResponse asset(std::string_view encoded_path) const;

  const AssetProvider& assets_;
  CommandChannel& channel_;
  std::filesystem::path file_scope_;
  bool log_commands_;
};

}  // namespace talvo

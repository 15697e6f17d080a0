#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// A shell-style label pattern ('?', '*', '**', bracketed sets) that must match the whole label.
class LabelPattern {
 public:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Where a call comes from: one of the program's own pages, or a page at some other URL.
struct CallerOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string url;  // the page's URL for a remote caller

  static CallerOrigin local() { return {Kind::Local, {}}; }
  static CallerOrigin remote(std::string page_url) { return {Kind::Remote, std::move(page_url)}; }
};

// One resolved grant of a shell operation.
struct CommandGrant {
  struct Origin {
    CallerOrigin::Kind kind = CallerOrigin::Kind::Local;
    std::optional<std::string> remote_pattern;  // only for remote grants
  };
  Origin origin;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// One URL pattern: "https://host", "https://*.domain", or a whole scheme ("mailto:*", "http://*").
class UrlPattern {
 public:
  explicit UrlPattern(std::string text);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;       // exact host, or the domain of a wildcard
  bool wildcard_ = false;  // "*.domain": sub-domains only
  bool any_host_ = false;  // "scheme://*" or "scheme:*"
};

struct UrlScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
  bool admits(std::string_view url) const;
};

// A URL taken apart the way the scope checks need it. Absent when the text is no URL the
// matcher accepts (no scheme, user information, an unparsable host or port).
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for mailto:, tel:
  bool has_authority = false;
  bool default_port = true;
};
std::optional<ParsedUrl> parse_url_for_scope(std::string_view url);

// The grants, the URL scopes and the refusal rule of every call from the page to a shell
// operation. Built once; read-only afterwards, so any thread may consult it.
class PermissionAuthority {
 public:
  static const PermissionAuthority& shared();

  // The admitting grants, in stored order, or nullopt for a refusal.
  std::optional<std::vector<CommandGrant>> admit_call(std::string_view operation, std::string_view window_label,
                                                      std::string_view webview_label, const CallerOrigin& origin) const;

  const UrlScope* command_scope(std::uint64_t scope_id) const;
  const UrlScope* service_scope(std::string_view service) const;

  const std::map<std::string, std::vector<CommandGrant>, std::less<>>& granted_operations() const { return granted_; }
  bool check_app_commands() const { return false; }

 private:
  PermissionAuthority();
  std::map<std::string, std::vector<CommandGrant>, std::less<>> granted_;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_;
  std::map<std::uint64_t, UrlScope> command_scopes_;
  std::map<std::string, UrlScope, std::less<>> service_scopes_;
};

// The text a refused shell call answers.
std::string shell_refusal_text(std::string_view operation);

// The HTTP bridge's allow list as URL patterns ("https://api.fal.ai", "https://*.x.ai"), in
// stored order; the opener's patterns ("mailto:*", "tel:*", "http://*", "https://*").
const std::vector<std::string>& http_allow_list();
const std::vector<std::string>& opener_url_scope();

// The upload proxy's host list: the allow list's hosts in the same order, without the scheme.
// upload_host_admits checks a URL against them with the same matcher (https only).
const std::vector<std::string>& upload_hosts();
bool upload_host_admits(std::string_view url);

inline const std::vector<std::string>& HTTP_ALLOW_LIST = http_allow_list();
inline const std::vector<std::string>& OPENER_URL_SCOPE = opener_url_scope();
inline const std::vector<std::string>& UPLOAD_HOSTS = upload_hosts();

inline constexpr std::string_view kOpenerService = "opener";

}  // namespace talvo

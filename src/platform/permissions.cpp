/*
 * Decides which shell operations a calling page may use and which URLs those operations may reach.
 * The constructor of PermissionAuthority turns the fixed tables into grants keyed by operation and
 * into URL scopes keyed by number or service name. admit_call checks the caller's origin and
 * labels against the grants, and the scope_id in a returned grant leads through command_scope to
 * the URL rules, which admit_call does not apply itself. Every URL check runs through
 * parse_url_for_scope first, so text it cannot read strictly matches no pattern. The shared tables
 * are built on first use and then handed out as const.
 */
#include "platform/permissions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <curl/curl.h>

#include "base/ascii_text.hpp"

namespace talvo {

namespace {

// Which shell services carry which operations, and the command scope of each. Every grant
// admits the program's own page in window "main" and nothing else.
struct GrantRow {
  std::string_view operation;
  // Key into the authority's command scopes; empty when the operation has none. A number used here
  // must be one that the PermissionAuthority constructor fills, at present 1 to 5.
  std::optional<std::uint64_t> scope_id;
};

constexpr auto kNoScope = std::nullopt;

constexpr std::array kGrantTable = std::to_array<GrantRow>({
    // application information
    {"plugin:app|version", kNoScope},
    {"plugin:app|name", kNoScope},
    {"plugin:app|shell_version", kNoScope},
    {"plugin:app|identifier", kNoScope},
    {"plugin:app|bundle_type", kNoScope},
    {"plugin:app|register_listener", kNoScope},
    {"plugin:app|remove_listener", kNoScope},
    {"plugin:app|supports_multiple_windows", kNoScope},
    // events
    {"plugin:event|listen", kNoScope},
    {"plugin:event|unlisten", kNoScope},
    {"plugin:event|emit", kNoScope},
    {"plugin:event|emit_to", kNoScope},
    // images
    {"plugin:image|new", kNoScope},
    {"plugin:image|from_bytes", kNoScope},
    {"plugin:image|from_path", kNoScope},
    {"plugin:image|rgba", kNoScope},
    {"plugin:image|size", kNoScope},
    // menus
    {"plugin:menu|new", kNoScope},
    {"plugin:menu|append", kNoScope},
    {"plugin:menu|prepend", kNoScope},
    {"plugin:menu|insert", kNoScope},
    {"plugin:menu|remove", kNoScope},
    {"plugin:menu|remove_at", kNoScope},
    {"plugin:menu|items", kNoScope},
    {"plugin:menu|get", kNoScope},
    {"plugin:menu|popup", kNoScope},
    {"plugin:menu|create_default", kNoScope},
    {"plugin:menu|set_as_app_menu", kNoScope},
    {"plugin:menu|set_as_window_menu", kNoScope},
    {"plugin:menu|text", kNoScope},
    {"plugin:menu|set_text", kNoScope},
    {"plugin:menu|is_enabled", kNoScope},
    {"plugin:menu|set_enabled", kNoScope},
    {"plugin:menu|set_accelerator", kNoScope},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kNoScope},
    {"plugin:menu|set_as_help_menu_for_nsapp", kNoScope},
    {"plugin:menu|is_checked", kNoScope},
    {"plugin:menu|set_checked", kNoScope},
    {"plugin:menu|set_icon", kNoScope},
    // paths
    {"plugin:path|resolve_directory", kNoScope},
    {"plugin:path|resolve", kNoScope},
    {"plugin:path|normalize", kNoScope},
    {"plugin:path|join", kNoScope},
    {"plugin:path|dirname", kNoScope},
    {"plugin:path|extname", kNoScope},
    {"plugin:path|basename", kNoScope},
    {"plugin:path|is_absolute", kNoScope},
    // resources
    {"plugin:resources|close", kNoScope},
    // tray
    {"plugin:tray|new", kNoScope},
    {"plugin:tray|get_by_id", kNoScope},
    {"plugin:tray|remove_by_id", kNoScope},
    {"plugin:tray|set_icon", kNoScope},
    {"plugin:tray|set_menu", kNoScope},
    {"plugin:tray|set_tooltip", kNoScope},
    {"plugin:tray|set_title", kNoScope},
    {"plugin:tray|set_visible", kNoScope},
    {"plugin:tray|set_temp_dir_path", kNoScope},
    {"plugin:tray|set_icon_as_template", kNoScope},
    {"plugin:tray|set_icon_with_as_template", kNoScope},
    {"plugin:tray|set_show_menu_on_left_click", kNoScope},
    // web view: reading state only, and the developer tools
    {"plugin:webview|get_all_webviews", kNoScope},
    {"plugin:webview|webview_position", kNoScope},
    {"plugin:webview|webview_size", kNoScope},
    {"plugin:webview|internal_toggle_devtools", kNoScope},
    // window: reading state only, and the maximise toggle
    {"plugin:window|get_all_windows", kNoScope},
    {"plugin:window|scale_factor", kNoScope},
    {"plugin:window|inner_position", kNoScope},
    {"plugin:window|outer_position", kNoScope},
    {"plugin:window|inner_size", kNoScope},
    {"plugin:window|outer_size", kNoScope},
    {"plugin:window|is_fullscreen", kNoScope},
    {"plugin:window|is_minimized", kNoScope},
    {"plugin:window|is_maximized", kNoScope},
    {"plugin:window|is_focused", kNoScope},
    {"plugin:window|is_decorated", kNoScope},
    {"plugin:window|is_resizable", kNoScope},
    {"plugin:window|is_maximizable", kNoScope},
    {"plugin:window|is_minimizable", kNoScope},
    {"plugin:window|is_closable", kNoScope},
    {"plugin:window|is_visible", kNoScope},
    {"plugin:window|is_enabled", kNoScope},
    {"plugin:window|is_always_on_top", kNoScope},
    {"plugin:window|title", kNoScope},
    {"plugin:window|current_monitor", kNoScope},
    {"plugin:window|primary_monitor", kNoScope},
    {"plugin:window|monitor_from_point", kNoScope},
    {"plugin:window|available_monitors", kNoScope},
    {"plugin:window|cursor_position", kNoScope},
    {"plugin:window|theme", kNoScope},
    {"plugin:window|activity_name", kNoScope},
    {"plugin:window|scene_identifier", kNoScope},
    {"plugin:window|internal_toggle_maximize", kNoScope},
    // dialogs
    {"plugin:dialog|message", kNoScope},
    {"plugin:dialog|open", kNoScope},
    {"plugin:dialog|save", kNoScope},
    // HTTP bridge: one command scope each, all holding the allow list
    {"plugin:http|fetch", 1},
    {"plugin:http|fetch_cancel", 2},
    {"plugin:http|fetch_send", 3},
    {"plugin:http|fetch_read_body", 4},
    {"plugin:http|fetch_cancel_body", 5},
    // notifications
    {"plugin:notification|is_permission_granted", kNoScope},
    {"plugin:notification|request_permission", kNoScope},
    {"plugin:notification|permission_state", kNoScope},
    {"plugin:notification|check_permissions", kNoScope},
    {"plugin:notification|notify", kNoScope},
    {"plugin:notification|show", kNoScope},
    {"plugin:notification|batch", kNoScope},
    {"plugin:notification|register_action_types", kNoScope},
    {"plugin:notification|register_listener", kNoScope},
    {"plugin:notification|remove_listener", kNoScope},
    {"plugin:notification|cancel", kNoScope},
    {"plugin:notification|get_pending", kNoScope},
    {"plugin:notification|get_active", kNoScope},
    {"plugin:notification|remove_active", kNoScope},
    {"plugin:notification|create_channel", kNoScope},
    {"plugin:notification|delete_channel", kNoScope},
    {"plugin:notification|list_channels", kNoScope},
    // opener: URLs (bounded by the opener's own scope) and showing an item in its folder
    {"plugin:opener|open_url", kNoScope},
    {"plugin:opener|reveal_item_in_dir", kNoScope},
    // process: restarting only
    {"plugin:process|restart", kNoScope},
    // installer updater
    {"plugin:updater|check", kNoScope},
    {"plugin:updater|download", kNoScope},
    {"plugin:updater|install", kNoScope},
    {"plugin:updater|download_and_install", kNoScope},
});
// Adding or removing a row breaks the build until this count is changed with it.
static_assert(kGrantTable.size() == 124);

// The providers' hosts the HTTP bridge may reach, in stored order ("*." marks the sub-domains
// of a domain, never the domain itself).
constexpr std::array<std::string_view, 28> kProviderHosts = {
    "api.fal.ai",                         // fal API
    "fal.ai",                             // fal web site (model schema documents)
    "queue.fal.run",                      // fal queue
    "fal.run",                            // fal direct runs
    "rest.fal.ai",                        // fal storage uploads
    "rest.alpha.fal.ai",                  // fal storage uploads, former host (stored addresses)
    "api.replicate.com",                  // Replicate API
    "api.elevenlabs.io",                  // ElevenLabs API
    "api.openai.com",                     // OpenAI API
    "generativelanguage.googleapis.com",  // Google generative models
    "*.googleusercontent.com",            // Google user content
    "api.minimax.io",                     // MiniMax API
    "cdn.hailuoai.video",                 // MiniMax CDN, second domain
    "cdn.minimax.io",                     // MiniMax CDN
    "api.cartesia.ai",                    // Cartesia API
    "api.deepgram.com",                   // Deepgram API
    "api.assemblyai.com",                 // AssemblyAI API
    "api.x.ai",                           // xAI API
    "*.x.ai",                             // xAI sub-domains
    "api.runware.ai",                     // Runware API
    "*.runware.ai",                       // Runware sub-domains
    "api.wavespeed.ai",                   // WaveSpeed API
    "*.wavespeed.ai",                     // WaveSpeed sub-domains
    "fal.media",                          // fal result files
    "*.fal.media",                        // fal result files, sub-domains
    "replicate.delivery",                 // Replicate result files
    "*.replicate.delivery",               // Replicate result files, sub-domains
    "storage.googleapis.com",             // Google cloud storage
};

constexpr std::array<std::string_view, 4> kOpenerPatterns = {"mailto:*", "tel:*", "http://*", "https://*"};

// A letter first, then letters, digits, '+', '-' or '.'. The empty test comes first because
// scheme[0] needs a character, and the unsigned char casts keep the ctype calls within their
// defined range.
bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// A DNS name or IPv4 address in plain characters: no empty labels, no escapes, no trailing dot.
bool valid_host(std::string_view host) {
  // The empty test must precede front() and back(). Brackets and colons fail the character test
  // below, so an IPv6 literal such as "[::1]" is refused.
  if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
}

// An empty answer also tells parse_url_for_scope that the scheme is not one of the two web
// schemes, so a scheme added here would then need an authority too.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return std::nullopt;
}

// Owns one curl URL handle for a scope, so each early return in parse_url_for_scope releases it.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    // Flags of 0 ask for parts as the URL gave them: a missing port comes back as nullopt, not as
    // the scheme's default. The string belongs to curl, so it is copied and then released with
    // curl_free.
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// Glob match over the whole label; '*' and '**' cross every character, separators included.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Remembers just the latest star: star_p is the pattern position after it, star_t the text
  // position where its match currently ends. On a mismatch the star takes one more character and
  // matching resumes from there. With "a*bc" against "abbc", the star first takes nothing, 'c'
  // fails against the second 'b', the star then takes the first 'b', and "bc" matches the rest.
  std::size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  auto match_one = [&](std::size_t& pi, char c) -> std::optional<bool> {
    // Answers whether the element at pi matches c and moves pi past it; nullopt for a '*'.
    const char pc = pattern[pi];
    if (pc == '*') return std::nullopt;
    if (pc == '?') {
      ++pi;
      return true;
    }
    // A character set, negated by a leading '!' or '^'. A ']' straight after the opening is an
    // ordinary member, so "[]a]" matches ']' or 'a'.
    if (pc == '[') {
      std::size_t i = pi + 1;
      bool negate = false;
      if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
        negate = true;
        ++i;
      }
      bool found = false;
      const std::size_t first = i;
      while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
        // A range needs an end character other than the closing bracket: "[a-c]" matches 'b',
        // while "[a-]" matches 'a' or '-'.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          if (pattern[i] <= c && c <= pattern[i + 2]) found = true;
          i += 3;
        } else {
          if (pattern[i] == c) found = true;
          ++i;
        }
      }
      if (i >= pattern.size()) {  // no closing bracket: a literal '['
        // Moves past the bracket alone, so the characters after it are matched as ordinary pattern
        // text: "[ab" matches the text "[ab".
        ++pi;
        return c == '[';
      }
      pi = i + 1;
      return found != negate;
    }
    ++pi;
    return pc == c;
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_t = t;
      continue;
    }
    // Works on a copy because match_one may advance its index even when the character does not
    // match; p must move only on success.
    std::size_t next = p;
    if (p < pattern.size() && match_one(next, text[t]).value_or(false)) {
      p = next;
      ++t;
      continue;
    }
    // With no star to widen, a mismatch or leftover text is final. Otherwise star_t grows on every
    // retry, which is what makes the loop end.
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so the pattern must be too, apart from trailing stars, which may match
  // nothing. An empty pattern thus matches only an empty label.
  return p == pattern.size();
}

CommandGrant local_main_grant(std::optional<std::uint64_t> scope_id) {
  CommandGrant grant;
  grant.origin.kind = CallerOrigin::Kind::Local;
  // Holds no glob characters, so it matches that exact label alone.
  grant.window_patterns.emplace_back("main");
  grant.scope_id = scope_id;
  return grant;
}

// Kinds must agree first. A local caller then needs no URL check, while a remote one must match
// the grant's URL pattern, and a remote grant without a pattern matches nobody. Grants from the
// table are all local, so a remote caller matches none of them.
bool origin_matches(const CommandGrant& grant, const CallerOrigin& caller) {
  if (grant.origin.kind != caller.kind) return false;
  if (caller.kind == CallerOrigin::Kind::Local) return true;
  return grant.origin.remote_pattern && UrlPattern(*grant.origin.remote_pattern).matches(caller.url);
}

// One hit in either list is enough: the webview label is held against the webview patterns, the
// window label against the window patterns. A grant with both lists empty matches nothing.
bool labels_match(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  for (const auto& pattern : grant.webview_patterns) {
    if (pattern.matches(webview_label)) return true;
  }
  for (const auto& pattern : grant.window_patterns) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

UrlScope http_scope() {
  UrlScope scope;
  for (const auto& pattern : http_allow_list()) scope.allow.emplace_back(pattern);
  return scope;
}

}  // namespace

// Case counts: the pattern "main" does not match the label "Main".
bool LabelPattern::matches(std::string_view label) const { return glob_match(text_, label); }

std::optional<ParsedUrl> parse_url_for_scope(std::string_view url) {
  // Characters that parsers disagree on never reach one.
  for (unsigned char c : url) {
    // Refuses spaces, control characters, backslashes and all non-ASCII bytes. International host
    // names must therefore arrive in their ASCII form, and other such characters percent-encoded.
    if (c <= 0x20 || c == 0x7f || c == '\\' || c >= 0x80) return std::nullopt;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !valid_scheme(url.substr(0, colon))) return std::nullopt;
  ParsedUrl parsed;
  parsed.scheme = ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    // The web schemes always carry an authority; "https:host" is not accepted in any form.
    if (default_port(parsed.scheme)) return std::nullopt;
    return parsed;
  }
  CurlUrl curl;
  const std::string text(url);
  // The flag lets curl parse schemes it has no transfer support for; without it, such URLs would
  // fail here. The copy in text supplies the terminating null that curl needs.
  if (curl_url_set(curl.handle, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl.part(CURLUPART_USER) || curl.part(CURLUPART_PASSWORD) || curl.part(CURLUPART_OPTIONS)) return std::nullopt;
  // The authority as written must hold no user information either (an empty "@" included).
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  // "https:///host" has no host to a strict reader, but curl and browsers skip the slash.
  if (authority.empty()) return std::nullopt;
  const auto host = curl.part(CURLUPART_HOST);
  if (!host) return std::nullopt;
  parsed.host = ascii_lower(*host);
  parsed.has_authority = true;
  if (!valid_host(parsed.host)) return std::nullopt;
  // Without a written port, default_port keeps its initial value. On https, ":443" sets it true
  // and ":8443" false; an explicit port on a scheme without a known default sets it false.
  if (const auto port = curl.part(CURLUPART_PORT)) {
    const auto expected = default_port(parsed.scheme);
    parsed.default_port = expected && *port == std::to_string(*expected);
  }
  return parsed;
}

UrlPattern::UrlPattern(std::string text) : text_(std::move(text)) {
  const auto colon = text_.find(':');
  scheme_ = text_.substr(0, colon);
  std::string_view rest = std::string_view(text_).substr(colon + 1);
  if (rest == "*" || rest == "//*") {
    any_host_ = true;
    return;
  }
  rest.remove_prefix(2);  // "//"
  if (rest.starts_with("*.")) {
    wildcard_ = true;
    rest.remove_prefix(2);
  }
  host_ = std::string(rest);
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parsed = parse_url_for_scope(url);
  if (!parsed || parsed->scheme != scheme_) return false;
  // Must come before the authority test, or "mailto:*" and "tel:*" would match nothing, as their
  // URLs have no authority.
  if (any_host_) return true;
  // A pattern naming a host covers the scheme's default port alone, and the path plays no part.
  if (!parsed->has_authority || !parsed->default_port) return false;
  if (!wildcard_) return parsed->host == host_;
  // Demands at least one character, then a dot, before the domain. For "fal.media" (9 characters),
  // "v3.fal.media" has 12, more than 10, and a dot at index 2, so it matches. "myfal.media" has
  // 'y' at index 1 and fails, as does "fal.media" itself. Deeper names such as "a.b.fal.media"
  // match too.
  return parsed->host.size() > host_.size() + 1 && parsed->host.ends_with(host_) &&
         parsed->host[parsed->host.size() - host_.size() - 1] == '.';
}

// A deny hit outweighs any allow hit, and an empty allow list admits nothing. A URL that fails to
// parse hits no pattern, so it is refused for want of an allow hit.
bool UrlScope::admits(std::string_view url) const {
  auto hit = [&](const UrlPattern& pattern) { return pattern.matches(url); };
  return std::any_of(allow.begin(), allow.end(), hit) && std::none_of(deny.begin(), deny.end(), hit);
}

PermissionAuthority::PermissionAuthority() {
  // Assignment replaces, so if two rows named the same operation the later one would win.
  for (const auto& row : kGrantTable) granted_[std::string(row.operation)] = {local_main_grant(row.scope_id)};
  // The ids match the scope numbers in the HTTP bridge rows, and each gets its own copy of the
  // same allow list. A new scope number in the table needs this bound raised as well.
  for (std::uint64_t id = 1; id <= 5; ++id) command_scopes_.emplace(id, http_scope());
  UrlScope opener;
  for (const auto& pattern : opener_url_scope()) opener.allow.emplace_back(pattern);
  service_scopes_.emplace(std::string(kOpenerService), std::move(opener));
}

const PermissionAuthority& PermissionAuthority::shared() {
  // Built on the first call; the language makes that initialisation safe across threads, and
  // callers get const access afterwards.
  static const PermissionAuthority authority;
  return authority;
}

// Answers the grants that admit the call, or nullopt for a refusal; a returned list is never
// empty. "plugin:http|fetch" from the local page in window "main" gives one grant with scope_id 1.
std::optional<std::vector<CommandGrant>> PermissionAuthority::admit_call(std::string_view operation,
                                                                         std::string_view window_label,
                                                                         std::string_view webview_label,
                                                                         const CallerOrigin& origin) const {
  if (auto denied = denied_.find(operation); denied != denied_.end()) {
    for (const auto& grant : denied->second) {
      // A denial looks at the origin alone: one match refuses the operation whatever the window or
      // webview, and it is tested before any grant.
      if (origin_matches(grant, origin)) return std::nullopt;
    }
  }
  const auto found = granted_.find(operation);
  // An operation with no entry is refused, so a new one stays closed until it gets a row in the
  // table.
  if (found == granted_.end()) return std::nullopt;
  std::vector<CommandGrant> admitted;
  for (const auto& grant : found->second) {
    if (origin_matches(grant, origin) && labels_match(grant, window_label, webview_label)) admitted.push_back(grant);
  }
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

// Null means that no scope has this id. The pointer leads into the authority's own map, so it must
// not outlive the authority; callers must test it before use.
const UrlScope* PermissionAuthority::command_scope(std::uint64_t scope_id) const {
  const auto found = command_scopes_.find(scope_id);
  return found == command_scopes_.end() ? nullptr : &found->second;
}

// Looks up by service name with the same null and lifetime rules as command_scope. The constructor
// registers one entry, under kOpenerService.
const UrlScope* PermissionAuthority::service_scope(std::string_view service) const {
  const auto found = service_scopes_.find(service);
  return found == service_scopes_.end() ? nullptr : &found->second;
}

// The operation's name leads the text, so "plugin:x|y" gives "plugin:x|y not allowed: ...".
std::string shell_refusal_text(std::string_view operation) {
  return std::string(operation) + " not allowed: no permission of this window grants it";
}

const std::vector<std::string>& http_allow_list() {
  static const std::vector<std::string> patterns = [] {
    std::vector<std::string> out;
    for (auto host : kProviderHosts) out.push_back("https://" + std::string(host));
    return out;
  }();
  return patterns;
}

const std::vector<std::string>& opener_url_scope() {
  static const std::vector<std::string> patterns(kOpenerPatterns.begin(), kOpenerPatterns.end());
  return patterns;
}

// The same hosts as http_allow_list in the same order, but without a scheme, so these entries are
// not valid text for UrlPattern. Wildcard entries keep their "*." prefix.
const std::vector<std::string>& upload_hosts() {
  static const std::vector<std::string> hosts(kProviderHosts.begin(), kProviderHosts.end());
  return hosts;
}

bool upload_host_admits(std::string_view url) {
  static const UrlScope scope = http_scope();
  return scope.admits(url);
}

}  // namespace talvo

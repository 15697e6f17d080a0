/*
 * Checks what the shared PermissionAuthority admits and which addresses its scopes let through.
 * Calls are judged by operation, window label and origin; addresses are judged by URL scopes,
 * found by number for a command and by name for a service. Labels are also matched on their own
 * through LabelPattern. The cases only read the authority, so they can run in any order. Counts
 * and lists are written out as literals, so a changed grant or allow list needs a matching change
 * here.
 */
#include <gtest/gtest.h>

#include "platform/permissions.hpp"

namespace talvo {
namespace {

const PermissionAuthority& authority() { return PermissionAuthority::shared(); }

TEST(PermissionAuthority, AdmitsEveryGrantedOperationOnlyFromTheLocalMainWindow) {
  // The pinned count makes an added or removed grant fail here, and it keeps the loop below from
  // passing on an empty list.
  const auto& granted = authority().granted_operations();
  ASSERT_EQ(granted.size(), 124u);
  // Only these five operations are expected to carry a scope number. The numbers 1 to 5 are the
  // ones command_scope() takes further down.
  const std::map<std::string, std::uint64_t> http_scopes = {{"plugin:http|fetch", 1},
                                                            {"plugin:http|fetch_cancel", 2},
                                                            {"plugin:http|fetch_send", 3},
                                                            {"plugin:http|fetch_read_body", 4},
                                                            {"plugin:http|fetch_cancel_body", 5}};
  for (const auto& [operation, grants] : granted) {
    auto admitted = authority().admit_call(operation, "main", "main", CallerOrigin::local());
    // Asserted, not expected, because the next lines dereference the result and take its front
    // element.
    ASSERT_TRUE(admitted) << operation;
    ASSERT_EQ(admitted->size(), 1u);
    const auto scope = http_scopes.find(operation);
    // An operation outside the map must carry no number at all, so a scope attached to an
    // unrelated grant is caught as well.
    if (scope == http_scopes.end()) {
      EXPECT_FALSE(admitted->front().scope_id) << operation;
    } else {
      EXPECT_EQ(admitted->front().scope_id, scope->second) << operation;
    }
    // Near misses of "main": other case, a trailing blank, a longer name, nothing at all. The star
    // must be read as a plain label here, not as a pattern that covers every window.
    for (const std::string label : {"Main", "main ", "main2", "", "settings", "*"}) {
      EXPECT_FALSE(authority().admit_call(operation, label, label, CallerOrigin::local())) << operation << " " << label;
    }
    for (const std::string page : {"https://api.fal.ai/", "http://127.0.0.1:8080/", "talvo://localhost"}) {
      EXPECT_FALSE(authority().admit_call(operation, "main", "main", CallerOrigin::remote(page))) << operation;
    }
  }
  // Byte-wise order of the identifiers.
  EXPECT_TRUE(
      std::is_sorted(granted.begin(), granted.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
}

TEST(PermissionAuthority, RefusesWhatIsNotGranted) {
  // Besides operations that are not granted, the list holds spellings that differ from a granted
  // one by a trailing blank or by case, the empty name, and a bare command name without the plugin
  // prefix.
  const std::string refused[] = {
      "plugin:fs|read_file",
      "plugin:fs|write_file",
      "plugin:fs|remove",
      "plugin:process|exit",
      "plugin:opener|open_path",
      "plugin:window|set_size",
      "plugin:window|close",
      "plugin:window|maximize",
      "plugin:window|set_title",
      "plugin:webview|create_webview",
      "plugin:webview|clear_all_browsing_data",
      "plugin:app|app_hide",
      "plugin:app|default_window_icon",
      "plugin:app|set_app_theme",
      "plugin:http|fetch ",
      "plugin:HTTP|fetch",
      "",
      "platform",
  };
  for (const auto& operation : refused) {
    EXPECT_FALSE(authority().admit_call(operation, "main", "main", CallerOrigin::local())) << operation;
  }
  // Each of these has a refused sibling above: restart beside exit, open_url beside open_path,
  // internal_toggle_maximize beside maximize. A grant therefore covers one operation and not its
  // whole plugin.
  for (const std::string granted :
       {"plugin:process|restart", "plugin:opener|open_url", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_TRUE(authority().admit_call(granted, "main", "main", CallerOrigin::local())) << granted;
  }
}

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A pattern must cover the whole label, so main matches neither main2 nor xmain. A star may
  // stand for nothing (a*b takes ab), crosses a slash and matches a leading dot. An exclamation
  // mark at the start of a bracket inverts it, so win-[!0-9] rejects win-7.
  const Case cases[] = {
      {"main", "main", true},       {"main", "Main", false},      {"main", "main2", false},
      {"main", "xmain", false},     {"m?in", "main", true},       {"m*", "main/sub", true},
      {"**", ".hidden", true},      {"win-[0-9]", "win-7", true}, {"win-[!0-9]", "win-7", false},
      {"win-[ab]", "win-c", false}, {"*.x", "a.b.x", true},       {"a*b", "ab", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " " << c.label;
}

TEST(UrlScopes, TheHttpScopesHoldTheAllowListAndTheOpenerItsSchemes) {
  const auto* first = authority().command_scope(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->allow.size(), 28u);
  EXPECT_TRUE(first->deny.empty());
  // Scopes 2 to 5 must repeat the patterns of scope 1 in the same order. The sizes are asserted
  // first so that the index stays within both lists.
  for (std::uint64_t id = 2; id <= 5; ++id) {
    const auto* scope = authority().command_scope(id);
    ASSERT_NE(scope, nullptr);
    ASSERT_EQ(scope->allow.size(), first->allow.size());
    for (std::size_t i = 0; i < first->allow.size(); ++i) EXPECT_EQ(scope->allow[i].text(), first->allow[i].text());
  }
  // The numbers on either side of the range give a null pointer, not an empty scope.
  EXPECT_EQ(authority().command_scope(6), nullptr);
  EXPECT_EQ(authority().command_scope(0), nullptr);
  EXPECT_EQ(authority().service_scope("http"), nullptr);
  const auto* opener = authority().service_scope("opener");
  ASSERT_NE(opener, nullptr);
  std::vector<std::string> patterns;
  for (const auto& p : opener->allow) patterns.push_back(p.text());
  EXPECT_EQ(patterns, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(UrlScopes, TheMatcherAdmitsOnlyWhatEachFormStandsFor) {
  const UrlScope& http = *authority().command_scope(1);
  const UrlScope& opener = *authority().service_scope("opener");
  struct Case {
    const char* url;
    bool http;
    bool opener;
  };
  const Case cases[] = {
      {"https://api.fal.ai/v1/models?category=image&page=2#x", true, true},
      {"http://api.fal.ai/v1/models", false, true},
      {"HTTPS://Api.Fal.AI/v1", true, true},
      {"https://x.y.replicate.delivery/out.png", true, true},
      {"https://replicate.delivery/out.png", true, true},
      {"https://rest.fal.ai/storage/upload/initiate?storage_type=fal-cdn-v3", true, true},
      {"https://rest.alpha.fal.ai/storage/upload/initiate", true, true},
      {"https://x.rest.fal.ai/", false, true},
      {"https://x.ai/", false, true},
      {"https://cdn.x.ai/", true, true},
      {"https://docs.fal.ai/", false, true},
      {"https://fal.ai/models/x/api", true, true},
      {"https://evilfal.media/", false, true},
      {"https://fal.media.evil.test/", false, true},
      {"https://user@api.fal.ai/", false, false},
      {"https://:@api.fal.ai/", false, false},
      {"https://api.fal.ai:443/", true, true},
      {"https://api.fal.ai:8443/", false, true},
      {"https://api.fal.ai:/", true, true},              // an empty port is the default one
      {"https://api.fal.ai%2eevil.test/", false, true},  // the host read is api.fal.ai.evil.test
      {"https://api.fal.ai /", false, false},
      {"mailto:support@talvo.app", false, true},
      {"tel:+4912345", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"talvo://localhost/index.html", false, false},
      {"//api.fal.ai/", false, false},
      {"https:///api.fal.ai/", false, false},  // an empty authority, to a strict reader
      {"https:////cdn.x.ai/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http.admits(c.url), c.http) << c.url;
    EXPECT_EQ(opener.admits(c.url), c.opener) << c.url;
  }
}

TEST(UrlScopes, UploadHostsAreTheAllowListWithoutTheScheme) {
  const UrlScope& http = *authority().command_scope(1);
  // The three lists are compared by position, so equal sizes come first. An entry added to one
  // list alone, or in another place, fails here.
  ASSERT_EQ(UPLOAD_HOSTS.size(), http.allow.size());
  ASSERT_EQ(HTTP_ALLOW_LIST.size(), http.allow.size());
  for (std::size_t i = 0; i < UPLOAD_HOSTS.size(); ++i) {
    EXPECT_EQ("https://" + UPLOAD_HOSTS[i], http.allow[i].text());
    EXPECT_EQ(HTTP_ALLOW_LIST[i], http.allow[i].text());
  }
  EXPECT_TRUE(upload_host_admits("https://api.openai.com/v1/files"));
  EXPECT_TRUE(upload_host_admits("https://v3.fal.media/files/a"));
  // The function takes a full address and insists on https, although UPLOAD_HOSTS holds no scheme.
  // The next line has an allowed host as the mere beginning of a longer name.
  EXPECT_FALSE(upload_host_admits("http://api.openai.com/v1/files"));
  EXPECT_FALSE(upload_host_admits("https://api.openai.com.evil.test/"));
}

}  // namespace
}  // namespace talvo

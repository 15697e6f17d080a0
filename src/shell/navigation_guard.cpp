/*
 * Decides for each navigation whether the view may follow it. on_decide_policy lets the app's own
 * addresses load in place and cancels the rest, passing address and user intent to the callback
 * given to guard_navigation. open_outside_link has the signature of such a callback and hands
 * accepted links to the desktop.
 */
#include "shell/navigation_guard.hpp"

#include "platform/opener.hpp"
#include "shell/app_scheme.hpp"
#include "platform/permissions.hpp"

namespace talvo {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Response decisions are left to WebKit; the cast below holds only for the two navigation types.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A new window is refused even for an address of the app itself.
  if (!new_window && stays_in_app(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  const bool user_asked = webkit_navigation_action_is_user_gesture(action) ||
                          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  (*static_cast<OutsideNavigation*>(data))(uri, user_asked);
  return TRUE;
}

}  // namespace

bool stays_in_app(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  // A blob address carries its creator's origin after the prefix, so the remainder is judged like
  // a page address.
  if (uri.starts_with("blob:")) uri.remove_prefix(5);
  const auto path = app_uri_path(uri);
  // Stored files are shown inside the app's pages, never as pages of their own.
  return path && !path->starts_with(kFilePathPrefix);
}

void guard_navigation(WebKitWebView* view, OutsideNavigation outside) {
  // The callback lives on the heap for as long as the signal connection, whose closure notifier
  // deletes it.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_decide_policy), new OutsideNavigation(std::move(outside)),
      [](gpointer data, GClosure*) { delete static_cast<OutsideNavigation*>(data); }, GConnectFlags{});
}

void open_outside_link(const std::string& uri, bool user_asked) {
  if (!user_asked) return;
  const UrlScope* scope = PermissionAuthority::shared().service_scope(kOpenerService);
  if (scope && scope->admits(uri)) (void)open_with_default_handler(uri);
}

}  // namespace talvo

#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace talvo {

// Told of a navigation that would leave the app: its address, and whether the user asked
// for it (a link clicked, a new window wanted).
using OutsideNavigation = std::function<void(const std::string& uri, bool user_asked)>;

// Whether a web view of the app may show this address: the app's own pages (and blobs they
// made) or an empty frame; not a stored file, nor anything outside.
bool stays_in_app(std::string_view uri);

// Keeps the view on the app's own pages: every navigation elsewhere, and every new window,
// is refused and handed to `outside` instead.
void guard_navigation(WebKitWebView* view, OutsideNavigation outside);

// What the window does with such a navigation: a link the user followed to an address the
// opener accepts goes to the system's default handler; anything else is dropped.
void open_outside_link(const std::string& uri, bool user_asked);

}  // namespace talvo

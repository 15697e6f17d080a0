#pragma once
#include <webkit2/webkit2.h>

namespace talvo {

// The page runs in a web process of its own. When that process ends under the window (a crash,
// or the memory limit), the window would stay blank with nothing to click: the end is logged
// with its reason and the page is loaded again. A page whose process ends again within a short
// while is left as it is, so a page that cannot run does not reload without end.
void reload_page_when_its_process_ends(WebKitWebView* view);

}  // namespace talvo

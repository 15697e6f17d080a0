#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace talvo {

// The page runs in a web process of its own. When that process ends under the window (a crash,
// or the memory limit), the window would stay blank with nothing to click: the end is logged with
// its reason and the page is loaded again. A page whose process ends again soon after it was
// loaded again, or that stops answering for several seconds, would leave a window that looks
// alive and does nothing: the window shows a notice in its place, with a button that ends the
// stuck process if need be and loads the page again. The page keeps its unsent draft in its
// session storage, which outlives its web process, so a load again loses nothing typed.
//
// Answers the widget to put in the window: the view, or the notice in its place.
GtkWidget* hold_page_process(WebKitWebView* view);

}  // namespace talvo

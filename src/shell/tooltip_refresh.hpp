#pragma once
#include <webkit2/webkit2.h>

namespace talvo {

// WebKit picks the tooltip of the element under the pointer only when the pointer moves, so a
// tooltip outlives its element when the page replaces that element under a resting pointer
// (Run plan giving way to an error and Retry). While the view offers a tooltip, its last pointer
// motion is repeated every quarter second, so the tooltip follows what is under the pointer now.
void refresh_tooltips_under_resting_pointer(WebKitWebView* view);

}  // namespace talvo

#pragma once
#include <gtk/gtk.h>

namespace talvo {

// WebKit blinks the caret of a focused text box for as long as it stays focused, and every blink
// repaints the page: a window left with its composer focused never came to rest (its web process
// and the window's vertical-blank thread each about 1 to 2 % of a core). GTK's own text boxes stop
// blinking after gtk-cursor-blink-timeout seconds without input; the web view follows GTK's
// blink time, so the blink is slowed to a standstill once the window has had no key or button
// input for that long, and given back at the next input.
void rest_caret_when_idle(GtkWidget* window);

}  // namespace talvo

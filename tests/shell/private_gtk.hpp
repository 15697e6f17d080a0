#pragma once
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/desktop_process.hpp"

namespace talvo::testing {

// GTK on a private Xvfb screen without a window manager. GTK opens one display per process, so
// a suite that comes after another finds it open already. Whether GTK is ready.
inline bool open_private_gtk() {
  if (gdk_display_get_default()) return true;
  static PrivateDisplay display;
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace talvo::testing

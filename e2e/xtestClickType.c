// Moves the pointer to a screen point, clicks the first button there and types a text at once,
// through the X server's XTEST extension, as a person's hand would reach the window.
// Usage: xtestClickType X Y TEXT   (TEXT of letters, digits, periods and tabs; X and Y as - - type
// where the focus is, with no click)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s X Y TEXT\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  if (argv[1][0] != '-') {
    XTestFakeMotionEvent(display, -1, atoi(argv[1]), atoi(argv[2]), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  }
  for (const char* c = argv[3]; *c; ++c) {
    char name[2] = {*c, 0};
    KeyCode code = XKeysymToKeycode(display, *c == '.' ? XK_period : *c == '\t' ? XK_Tab : XStringToKeysym(name));
    if (code == 0) {
      fprintf(stderr, "no key for %c\n", *c);
      return 1;
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}

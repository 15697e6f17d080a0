#include "shell/desktop_shell.hpp"

#include <cstdio>

namespace talvo {

int run_desktop(AppContext&, StateManager&, CommandChannel&) {
  std::fprintf(stderr, "talvo: the desktop window is not available in this build; use --serve\n");
  return 1;
}

}  // namespace talvo

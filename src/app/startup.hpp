#pragma once

namespace talvo {

// The program's entry: builds the configuration, installs the asset provider, runs the
// setup hook and hands the main thread to the window's event loop, or to the browser
// transport with --serve [--port N]. Answers the process exit code.
int run(int argc, char** argv);

}  // namespace talvo

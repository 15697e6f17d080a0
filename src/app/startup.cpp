#include "app/startup.hpp"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"
#include "base/async_runtime.hpp"
#include "base/dispatcher.hpp"
#include "app/command_table.hpp"
#include "account/loopback.hpp"
#include "app/setup.hpp"
#include "ota/ota_state.hpp"
#include "platform/private_files.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/file_scope.hpp"
#include "shell/serve_transport.hpp"
#include "shell/shell_services.hpp"

namespace talvo {

namespace {

constexpr int kFatalExitCode = 101;

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      const std::string value = argv[++i];
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// The web engine's libraries start threads while the program loads, before any mask can be
// set; a stop signal that lands on one blocks itself there for good and goes back to the
// process, so the transport's waiter still receives it.
void redirect_stop_signal(int signal, siginfo_t*, void* context) {
  auto* interrupted = static_cast<ucontext_t*>(context);
  sigaddset(&interrupted->uc_sigmask, SIGINT);
  sigaddset(&interrupted->uc_sigmask, SIGTERM);
  kill(getpid(), signal);
}

void* context_thread_main(void* out) {
  auto* slot = static_cast<std::optional<AppContext>*>(out);
  try {
    slot->emplace(build_app_context());
  } catch (...) {
    slot->reset();
  }
  return nullptr;
}

// Builds the configuration on a thread with an 8 MiB stack, as the window toolkit's own
// start-up code expects of the thread that builds it.
std::optional<AppContext> build_context_on_own_thread() {
  std::optional<AppContext> context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_main, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
    std::exit(kFatalExitCode);
  }
  pthread_setname_np(thread, "talvo-config");
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace

int run(int argc, char** argv) {
  // A closed standard output or socket must end a write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything writes to the data folder or starts the web view's helper processes.
  keep_new_files_private();
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: talvo [--serve [--port N]]\n");
    return 2;
  }
  if (options->serve) {
    // Stop signals go to the transport's waiter; block them before any thread exists.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    struct sigaction redirect {};
    redirect.sa_sigaction = redirect_stop_signal;
    redirect.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&redirect.sa_mask);
    sigaction(SIGINT, &redirect, nullptr);
    sigaction(SIGTERM, &redirect, nullptr);
  }

  auto context = build_context_on_own_thread();
  if (!context) {
    std::fprintf(stderr, "talvo: building the application configuration failed\n");
    return kFatalExitCode;
  }

  // Read the embedded build number with a placeholder in the context, then put the
  // live-update-aware provider in front of the embedded files.
  auto record = std::make_shared<OtaAssetState>();
  record->embedded = std::exchange(context->assets, std::make_unique<EmptyAssets>());
  record->embedded_build = embedded_build_from(record->embedded->get("ota.json"));
  set_ota_asset_state(record);
  context->assets = std::make_unique<OtaAssetProvider>(record);

  StateManager states;
  Dispatcher dispatcher(states, AsyncRuntime::shared(), command_table());
  CommandChannel channel(dispatcher);
  install_shell_services(channel);
  if (!options->serve) return run_desktop(*context, states, channel, setup_app);

  auto state = setup_app(*context);
  if (!state) {
    std::fprintf(stderr, "talvo: setting up the application failed: %s\n", state.error().c_str());
    return kFatalExitCode;
  }
  auto scope = file_protocol_folder(context->config.security.file_protocol_scope, (*state)->data_dir);
  auto data_folder = (*state)->data_dir;
  states.manage(std::move(*state));
  // The browser sign-in listens on fixed ports: the page's port is never one of them.
  const std::set<int> sign_in_ports(kLoopbackPorts.begin(), kLoopbackPorts.end());
  return serve(ServeOptions{options->port, std::move(scope), std::move(data_folder), sign_in_ports}, channel,
               *context->assets);
}

}  // namespace talvo

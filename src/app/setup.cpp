#include "app/setup.hpp"

#include <system_error>

#include "base/async_runtime.hpp"
#include "account/service_base.hpp"
#include "artifacts/exports_in_flight.hpp"
#include "base/service_config.hpp"
#include "base/durable_file.hpp"
#include "ota/installer_update.hpp"
#include "ota/ota_lifecycle.hpp"
#include "platform/private_files.hpp"

namespace talvo {

namespace {

// The shell's installer updater with the built-in settings, reached by the start-up task and
// the page's updater operations.
std::expected<void, std::string> register_updater(const AppContext& context) {
  const auto found = context.config.services.find("updater");
  if (found == context.config.services.end()) return std::unexpected("the installer updater has no settings");
  auto settings = installer_updater_settings(found->second, context.config.version);
  if (!settings) return std::unexpected(settings.error().display_text());
  // The same service every other call of this run uses: config.json's, when it names one.
  // Only read here; the data folder is made later.
  if (const auto data_dir = resolve_data_dir(context.config.identifier)) {
    settings->endpoint = endpoint_for_service(settings->endpoint, kBuiltInApiBase, load_api_base(*data_dir));
  }
  auto client = HttpClient::build(HttpClient::Settings{std::string(kUserAgent), std::chrono::seconds(900)});
  if (!client) return std::unexpected(client.error().display_text());
  register_installer_updater(
      std::make_shared<InstallerUpdater>(std::move(*settings), std::move(*client), system_installer_launcher()));
  return {};
}

}  // namespace

std::expected<std::shared_ptr<AppState>, std::string> setup_app(const AppContext& context) {
  if (auto registered = register_updater(context); !registered) return std::unexpected(registered.error());
  auto data_dir = resolve_data_dir(context.config.identifier);
  if (!data_dir) return std::unexpected(data_dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  if (ec || !std::filesystem::is_directory(*data_dir)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    // The system's message alone, as the folder step reports it.
    return std::unexpected(IoFailure::from_error_code(ec).text());
  }
  // Installs that began before the folder was kept private are tightened here.
  make_folder_private(*data_dir);

  auto db = open_database(*data_dir);
  if (!db) return std::unexpected(db.error().display_text());
  // Pending files of a run that ended mid-store; those of this run are newer than its start.
  remove_leftover_pending_files(*data_dir, process_start_file_time());
  // Hidden copies in the user's folders that a run killed mid-export left behind.
  remove_abandoned_exports(*data_dir);

  auto client = HttpClient::build(HttpClient::Settings{std::string(kUserAgent), std::chrono::seconds(900)});
  if (!client) {
    const auto* failure = client.error().cause<HttpFailure>();
    return std::unexpected(failure ? failure->text() : client.error().display_text());
  }

  auto state = std::make_shared<AppState>();
  state->data_dir = *data_dir;
  state->api_base = load_api_base(*data_dir);
  // Before the window exists, so the first page already comes from this run's bundle.
  load_ota_state(*data_dir);
  state->http_client = std::move(*client);
  state->db = std::move(*db);
  // Not waited for: it runs beside the window's start and reports only through its phase.
  // Started once the set-up can no longer fail, so a failed start never ends the process
  // while the task's request is still in flight.
  AsyncRuntime::shared().spawn(run_update_check);
  return state;
}

}  // namespace talvo

#include "ota/ota_commands.hpp"

#include <mutex>

#include "state/app_state.hpp"
#include "ota/ota_check.hpp"
#include "ota/ota_lifecycle.hpp"
#include "ota/ota_records.hpp"
#include "ota/ota_state.hpp"

namespace talvo {

namespace {

Outcome summary_reply(const std::optional<BundleSummary>& summary) {
  if (!summary) return Reply::null();
  OrderedJson answer;
  answer["build"] = summary->build;
  answer["version"] = summary->version;
  answer["notes"] = summary->notes;
  return Reply::json(answer);
}

}  // namespace

Outcome cmd_ota_check(CommandContext& context) {
  auto record = ota_asset_state();
  if (!record) return reject(AppError::msg("Live updates are off in this build."));
  std::optional<std::filesystem::path> folder;
  {
    std::shared_lock lock(record->lock);
    folder = record->folder;
  }
  if (!folder) return reject(AppError::msg("Live updates have not started."));
  const auto& state = *context.state;
  if (state.api_base.empty()) return Reply::null();
  // One check at a time; a call meanwhile answers what is staged so far.
  if (record->check_running.exchange(true)) return summary_reply(staged_summary(*record));
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{record->check_running};
  auto result = run_ota_check(*folder, state.api_base, *record, *state.http_client);
  if (!result) return reject(result.error());
  return summary_reply(*result);
}

// Promotes the staged bundle to active, on trial. Never fails.
Outcome cmd_ota_apply(CommandContext&) {
  auto record = ota_asset_state();
  if (!record) return Reply::json(Json(false));
  std::unique_lock lock(record->lock);
  auto& state = record->state;
  const bool promoted = state.staged.has_value();
  if (promoted) promote_staged(state);
  if (record->folder) save_ota_state(*record->folder, state);
  return Reply::json(Json(promoted));
}

// Ends the trial of the active bundle. Never fails.
Outcome cmd_ota_confirm(CommandContext&) {
  auto record = ota_asset_state();
  if (!record) return Reply::null();
  {
    std::shared_lock look(record->lock);
    if (!record->state.trial) return Reply::null();
  }
  std::unique_lock lock(record->lock);
  record->state.trial = record->state.tried = false;
  if (record->folder) save_ota_state(*record->folder, record->state);
  return Reply::null();
}

}  // namespace talvo

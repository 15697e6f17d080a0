#include <map>
#include <mutex>
#include <thread>

#include "ota/installer_update.hpp"
#include "shell/services/operation_table.hpp"

namespace talvo {

namespace {

// One offer the page was given, and its download once the page asked for it. The shell sends
// the page no events, so the page polls the download's progress.
struct OfferedUpdate {
  InstallerOffer offer;
  std::mutex mutex;
  bool downloading = false;
  bool headed = false;  // the answer's head has arrived
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::optional<std::filesystem::path> installer;  // verified, once done
  std::optional<std::string> failure;
};

class OfferedUpdates {
 public:
  OfferedUpdates() = default;
  OfferedUpdates(const OfferedUpdates&) = delete;
  OfferedUpdates& operator=(const OfferedUpdates&) = delete;
  // At a normal exit no downloaded installer outlives the program that never started it.
  ~OfferedUpdates() {
    for (auto& [rid, entry] : entries_) {
      std::lock_guard lock(entry->mutex);
      if (entry->installer) discard_installer(*entry->installer);
    }
  }
  std::uint64_t add(InstallerOffer offer) {
    auto entry = std::make_shared<OfferedUpdate>();
    entry->offer = std::move(offer);
    std::lock_guard lock(mutex_);
    entries_.emplace(next_, std::move(entry));
    return next_++;
  }
  std::shared_ptr<OfferedUpdate> find(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(rid);
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::shared_ptr<OfferedUpdate>> entries_;
};

OfferedUpdates& offered() {
  static OfferedUpdates updates;
  return updates;
}

std::expected<std::shared_ptr<InstallerUpdater>, Rejection> updater() {
  if (auto found = installer_updater()) return found;
  return std::unexpected(Rejection{"The installer updater is not ready."});
}

std::expected<std::shared_ptr<OfferedUpdate>, Rejection> offered_by(const ShellCall& call) {
  auto rid = TRY(call.handle("rid"));
  if (auto entry = offered().find(rid)) return entry;
  return std::unexpected(Rejection{"The update is no longer available."});
}

// Runs the download and records its progress and outcome in the entry.
void download_into(InstallerUpdater& updater, OfferedUpdate& entry) {
  DownloadObserver observer;
  observer.started = [&entry](std::optional<std::uint64_t> total) {
    std::lock_guard lock(entry.mutex);
    entry.headed = true;
    entry.total = total;
  };
  observer.progress = [&entry](std::uint64_t chunk) {
    std::lock_guard lock(entry.mutex);
    entry.received += chunk;
  };
  auto installer = updater.download(entry.offer, observer);
  std::lock_guard lock(entry.mutex);
  if (installer) {
    entry.installer = std::move(*installer);
  } else {
    entry.failure = installer.error().display_text();
  }
}

Outcome progress_answer(OfferedUpdate& entry) {
  std::lock_guard lock(entry.mutex);
  if (entry.failure) return std::unexpected(Rejection{*entry.failure});
  OrderedJson answer;
  answer["started"] = entry.headed;
  answer["contentLength"] = entry.total ? OrderedJson(*entry.total) : OrderedJson(nullptr);
  answer["received"] = entry.received;
  answer["done"] = entry.installer.has_value();
  return Reply::json(answer);
}

Outcome install_downloaded(InstallerUpdater& updater, OfferedUpdate& entry) {
  std::optional<std::filesystem::path> installer;
  {
    std::lock_guard lock(entry.mutex);
    if (entry.failure) return std::unexpected(Rejection{*entry.failure});
    installer = entry.installer;
  }
  // Only a file whose download verified is ever started.
  if (!installer) return std::unexpected(Rejection{"The update has not been downloaded yet."});
  if (auto installed = updater.install(*installer); !installed) {
    // install() has removed the file; a later call answers this failure.
    std::lock_guard lock(entry.mutex);
    entry.installer.reset();
    entry.failure = installed.error().display_text();
    return reject(installed.error());
  }
  return Reply::null();
}

}  // namespace

void add_updater_operations(OperationTable& t) {
  t.add("plugin:updater|check", Runs::OwnThread, [](const ShellCall&) -> Outcome {
    auto found = TRY(updater());
    auto offer = found->check();
    if (!offer) return reject(offer.error());
    if (!*offer) return Reply::null();
    OrderedJson answer;
    answer["version"] = (*offer)->version;
    answer["body"] = (*offer)->notes;
    answer["rid"] = offered().add(std::move(**offer));
    return Reply::json(answer);
  });
  // Starts the download on first call and answers its progress so far.
  t.add("plugin:updater|download", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto found = TRY(updater());
    auto entry = TRY(offered_by(call));
    bool start = false;
    {
      std::lock_guard lock(entry->mutex);
      start = !std::exchange(entry->downloading, true);
    }
    if (start) std::thread([updater = found, entry] { download_into(*updater, *entry); }).detach();
    return progress_answer(*entry);
  });
  t.add("plugin:updater|install", Runs::InPlace, [](const ShellCall& call) -> Outcome {
    auto found = TRY(updater());
    auto entry = TRY(offered_by(call));
    return install_downloaded(*found, *entry);
  });
  t.add("plugin:updater|download_and_install", Runs::OwnThread, [](const ShellCall& call) -> Outcome {
    auto found = TRY(updater());
    auto entry = TRY(offered_by(call));
    {
      std::lock_guard lock(entry->mutex);
      if (entry->failure) return std::unexpected(Rejection{*entry->failure});
      if (std::exchange(entry->downloading, true)) {
        return std::unexpected(Rejection{"The update is already being downloaded."});
      }
    }
    download_into(*found, *entry);
    return install_downloaded(*found, *entry);
  });
}

}  // namespace talvo

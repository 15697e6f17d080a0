#pragma once
#include <filesystem>

#include "base/app_error.hpp"

namespace talvo {

// Talvo's own record, in the data folder, of one hidden copy it is writing into a folder of the
// user's. The record is held locked by the process writing the copy and removed when the copy
// is renamed into place or dropped; one left behind by a process that was killed names exactly
// the file to remove at the next start, so nothing of the user's is ever guessed at.
class ExportInFlight {
 public:
  // A new, empty record of this process.
  static Result<ExportInFlight> begin(const std::filesystem::path& data_dir);
  ExportInFlight(ExportInFlight&& other) noexcept;
  ExportInFlight& operator=(ExportInFlight&&) = delete;
  ExportInFlight(const ExportInFlight&) = delete;
  ~ExportInFlight();

  // Records the hidden file just created at `part` (open as `part_fd`) by where it is and which
  // file it is, before anything is written to it.
  Result<void> note(const std::filesystem::path& part, int part_fd);

 private:
  ExportInFlight(std::filesystem::path record, int fd) : record_(std::move(record)), fd_(fd) {}
  std::filesystem::path record_;
  int fd_ = -1;
};

// At start-up: for each record whose process has ended, removes the hidden file it names when
// that is still the very file the record noted, then the record. A record whose folder cannot
// be reached now is kept for a later start.
void remove_abandoned_exports(const std::filesystem::path& data_dir);

}  // namespace talvo

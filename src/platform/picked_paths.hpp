#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace talvo {

// What a dialog's choice lets the page do: read a file picked in the open dialog, or write
// where the user chose in the save dialog.
enum class PickedFor { Reading, Writing };

// The entries the native open and save dialogs handed to the page during this run, kept by
// identity rather than by spelling: a later request counts only when it resolves, now, to the
// very entry that was chosen, so a link or ".." of the request's own leads nowhere else.
class PickedPaths {
 public:
  static PickedPaths& shared();

  void remember(const std::filesystem::path& path, PickedFor use);

  // Whether the request names, now, an entry chosen for this use.
  bool grants(const std::filesystem::path& requested, PickedFor use) const;
  // Whether the dialog handed out exactly this text (for telling "gone since it was picked"
  // from "never picked" once the entry no longer resolves).
  bool handed_out(const std::filesystem::path& requested, PickedFor use) const;

 private:
  struct Grant {
    PickedFor use;
    std::string identity;
    auto operator<=>(const Grant&) const = default;
  };

  mutable std::mutex mutex_;
  std::set<Grant> identities_;
  std::set<Grant> handed_out_;
};

// The identity of an entry for a use, resolved now. Reading: the real path of the file
// (links followed, as the dialog showed them). Writing: the real path of the folder joined
// with the last name, so the destination may not exist yet and a link in that place is not
// followed. Nothing when it does not resolve.
std::optional<std::string> picked_identity(const std::filesystem::path& path, PickedFor use);

}  // namespace talvo

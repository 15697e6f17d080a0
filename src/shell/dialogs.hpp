#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace talvo {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
  // The folder the dialog opens in when default_path names no folder of its own.
  std::optional<std::string> start_folder;
};

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

// The window the dialogs belong to (kept above it, centred on it); null for none. Set and read
// on the GTK thread; forgotten when that window is destroyed.
void set_dialog_parent(GtkWindow* window);

// The native dialogs. Open and save answer absolute paths (nullopt when cancelled); a message
// answers the button chosen: "Ok", "Cancel", "Yes" or "No".
Result<std::optional<std::vector<std::string>>> show_open_dialog(const OpenDialogOptions& options);
Result<std::optional<std::string>> show_save_dialog(const SaveDialogOptions& options);
Result<std::string> show_message_dialog(const MessageDialogOptions& options);

}  // namespace talvo

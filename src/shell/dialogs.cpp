#include "shell/dialogs.hpp"

#include <filesystem>

#include <gtk/gtk.h>

#include "base/json_text.hpp"
#include "shell/gtk_thread.hpp"
#include "platform/test_seams.hpp"

namespace talvo {

namespace {

GtkWindow* dialog_parent = nullptr;

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      const std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

OrderedJson filters_json(const std::vector<FileFilter>& filters) {
  OrderedJson list = OrderedJson::array();
  for (const auto& f : filters) list.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return list;
}

// A scripted answer, when the test seams are built in and a script is set.
std::optional<Json> scripted(const char* dialog, OrderedJson options) {
  auto line = seams::next_dialog_answer();
  if (!line) return std::nullopt;
  options["dialog"] = dialog;
  seams::record("dialogs.jsonl", to_json_text(options));
  auto parsed = parse_json(*line);
  // "show" opens the real dialog, for a test that answers it with keys as a person does.
  if (parsed && parsed->is_string() && parsed->get<std::string>() == "show") return std::nullopt;
  return parsed ? *parsed : Json(nullptr);
}

std::vector<std::string> absolute_only(const Json& answer) {
  std::vector<std::string> paths;
  auto take = [&](const Json& p) {
    if (p.is_string() && std::filesystem::path(p.get<std::string>()).is_absolute())
      paths.push_back(p.get<std::string>());
  };
  if (answer.is_array()) {
    for (const auto& p : answer) take(p);
  } else {
    take(answer);
  }
  return paths;
}

}  // namespace

void set_dialog_parent(GtkWindow* window) {
  if (dialog_parent) g_object_remove_weak_pointer(G_OBJECT(dialog_parent), reinterpret_cast<gpointer*>(&dialog_parent));
  dialog_parent = window;
  if (dialog_parent) g_object_add_weak_pointer(G_OBJECT(dialog_parent), reinterpret_cast<gpointer*>(&dialog_parent));
}

Result<std::optional<std::vector<std::string>>> show_open_dialog(const OpenDialogOptions& options) {
  OrderedJson recorded;
  recorded["multiple"] = options.multiple;
  recorded["directory"] = options.directory;
  recorded["filters"] = filters_json(options.filters);
  if (auto answer = scripted("open", std::move(recorded))) {
    auto paths = absolute_only(*answer);
    if (paths.empty()) return std::nullopt;
    return paths;
  }
  std::optional<std::vector<std::string>> chosen;
  auto ran = run_on_gtk_thread([&] {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const std::string title = options.title.value_or(options.directory ? "Open Folder" : "Open File");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), dialog_parent, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    add_filters(chooser, options.filters);
    if (options.default_path) gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        paths.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      if (!paths.empty()) chosen = std::move(paths);
    }
    g_object_unref(dialog);
  });
  if (!ran) return std::unexpected(ran.error());
  return chosen;
}

Result<std::optional<std::string>> show_save_dialog(const SaveDialogOptions& options) {
  OrderedJson recorded;
  recorded["filters"] = filters_json(options.filters);
  recorded["defaultPath"] = options.default_path ? OrderedJson(*options.default_path) : OrderedJson(nullptr);
  recorded["startFolder"] = options.start_folder ? OrderedJson(*options.start_folder) : OrderedJson(nullptr);
  if (auto answer = scripted("save", std::move(recorded))) {
    auto paths = absolute_only(*answer);
    if (paths.empty()) return std::nullopt;
    return paths.front();
  }
  std::optional<std::string> chosen;
  auto ran = run_on_gtk_thread([&] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.value_or("Save File").c_str(), dialog_parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.start_folder) gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
    if (options.default_path) {
      const std::filesystem::path given(*options.default_path);
      if (given.has_parent_path() && given.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = std::string(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
  });
  if (!ran) return std::unexpected(ran.error());
  return chosen;
}

Result<std::string> show_message_dialog(const MessageDialogOptions& options) {
  OrderedJson recorded;
  recorded["message"] = options.message;
  if (auto answer = scripted("message", std::move(recorded))) {
    return answer->is_string() ? answer->get<std::string>() : std::string("Cancel");
  }
  std::string chosen = "Cancel";
  auto ran = run_on_gtk_thread([&] {
    const GtkMessageType type = options.kind == MessageKind::Error      ? GTK_MESSAGE_ERROR
                                : options.kind == MessageKind::Warning  ? GTK_MESSAGE_WARNING
                                : options.buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO
                                                                        : GTK_MESSAGE_QUESTION;
    GtkWidget* dialog =
        gtk_message_dialog_new(dialog_parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    auto* d = GTK_DIALOG(dialog);
    switch (options.buttons) {
      case MessageButtons::Ok:
        gtk_dialog_add_button(d, "OK", GTK_RESPONSE_OK);
        break;
      case MessageButtons::OkCancel:
        gtk_dialog_add_buttons(d, "Cancel", GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
        break;
      case MessageButtons::YesNo:
        gtk_dialog_add_buttons(d, "No", GTK_RESPONSE_NO, "Yes", GTK_RESPONSE_YES, nullptr);
        break;
      case MessageButtons::YesNoCancel:
        gtk_dialog_add_buttons(d, "Cancel", GTK_RESPONSE_CANCEL, "No", GTK_RESPONSE_NO, "Yes", GTK_RESPONSE_YES,
                               nullptr);
        break;
    }
    switch (gtk_dialog_run(d)) {
      case GTK_RESPONSE_OK:
        chosen = "Ok";
        break;
      case GTK_RESPONSE_YES:
        chosen = "Yes";
        break;
      case GTK_RESPONSE_NO:
        chosen = "No";
        break;
      default:
        chosen = "Cancel";
        break;
    }
    gtk_widget_destroy(dialog);
  });
  if (!ran) return std::unexpected(ran.error());
  return chosen;
}

}  // namespace talvo

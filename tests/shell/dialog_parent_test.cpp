#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <vector>

#include "shell/dialogs.hpp"
#include "shell/desktop_process.hpp"

namespace talvo {
namespace {

// Answers Cancel to every dialog as soon as it is on screen, noting the window it belongs to.
struct DialogWatcher {
  std::vector<GtkWindow*> owners;
  guint source = 0;

  DialogWatcher() {
    source = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<DialogWatcher*>(data);
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next) {
            if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
            if (g_object_get_data(G_OBJECT(w->data), "answered")) continue;
            g_object_set_data(G_OBJECT(w->data), "answered", self);
            self->owners.push_back(gtk_window_get_transient_for(GTK_WINDOW(w->data)));
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~DialogWatcher() { g_source_remove(source); }
};

TEST(Dialogs, BelongToTheMainWindowWhileItLives) {
  // The real dialogs, not the scripted answers of the test seams.
  unsetenv("TALVO_TEST_DIALOG_ANSWERS");
  static testing::PrivateDisplay display;
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GTK_USE_PORTAL", "0", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // This thread runs GTK, so the dialogs run here, inside their own loops.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(main_window);
  set_dialog_parent(GTK_WINDOW(main_window));
  const auto open_each = [] {
    DialogWatcher watcher;
    EXPECT_EQ(show_open_dialog({}).value(), std::nullopt);
    EXPECT_EQ(
        show_save_dialog({.title = {}, .filters = {}, .default_path = "clip.mp4", .start_folder = "/tmp"}).value(),
        std::nullopt);
    EXPECT_EQ(show_message_dialog(
                  {.message = "Replace?", .title = {}, .kind = MessageKind::Warning, .buttons = MessageButtons::YesNo})
                  .value(),
              "Cancel");
    return watcher.owners;
  };
  const GtkWindow* owner = GTK_WINDOW(main_window);
  EXPECT_EQ(open_each(), (std::vector<GtkWindow*>{const_cast<GtkWindow*>(owner), const_cast<GtkWindow*>(owner),
                                                  const_cast<GtkWindow*>(owner)}));

  // Once the window is gone the dialogs stand alone rather than naming a dead window.
  gtk_widget_destroy(main_window);
  EXPECT_EQ(open_each(), (std::vector<GtkWindow*>{nullptr, nullptr, nullptr}));
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace talvo

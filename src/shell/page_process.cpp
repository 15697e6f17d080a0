#include "shell/page_process.hpp"

#include <chrono>
#include <cstdio>

namespace talvo {

namespace {

// A page that ends again within this long of being loaded again is not loaded again by itself:
// a page that cannot run would reload without end.
constexpr auto kReloadAgainAfter = std::chrono::seconds(30);
// WebKit reports a web process as not answering once it has left a message unanswered for a few
// seconds; the notice comes if it still has not answered this much later, so a page busy for a
// moment on a loaded machine is left alone.
constexpr guint kNotAnsweringNoticeMs = 3000;
// WebKit holds a click back, unsent, until the page has taken the pointer's last move, and only
// watches for an answer once the click is sent: a person clicking a page whose process stands
// still would wait minutes before WebKit saw it, and one who only waits (for the agent, say) would
// never see it. So while the window is shown the page is asked for a trivial answer of its own
// this often, and on each click, key or scroll too; the answer must come within this long. The
// question is whether Copy could run: its answer comes from the page's main thread and, unlike a
// script's, needs no script engine in this process to read (a script's cost this process a few
// tenths of a percent of a core at rest).
constexpr guint kProbeEveryMs = 5000;
constexpr guint kProbeAnswerMs = 6000;

// The notice covers the page rather than takes the view out of the window: WebKit would take a
// view gone from the screen for a page hidden, and change what it runs and reports for it.
constexpr const char* kNoticeStyle = "#page-notice { background-color: @theme_bg_color; }";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went past its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "unknown";
}

enum class Shown { page, ended, not_answering };

struct PageWatch {
  WebKitWebView* view = nullptr;
  GtkWidget* notice = nullptr;
  GtkLabel* heading = nullptr;
  GtkLabel* detail = nullptr;
  GtkWidget* button = nullptr;
  Shown shown = Shown::page;
  // When the window last loaded the page again itself (after an end, or from the notice).
  std::chrono::steady_clock::time_point reloaded_at{};
  bool reloaded = false;
  guint not_answering_timer = 0;
  // A probe sent on the person's input and not answered yet; the timer marks it overdue.
  bool probe_pending = false;
  unsigned probes_sent = 0;
  // The probes sent before the notice came: an answer to one of them, however late it arrives,
  // says nothing of the page now.
  unsigned probes_before_notice = 0;
  guint probe_timer = 0;
  guint probe_ticker = 0;
  GCancellable* probes = g_cancellable_new();
#ifdef TALVO_TEST_SEAMS
  // The notice's button has not been drawn since the notice came.
  bool button_unannounced = false;
#endif

  ~PageWatch() {
    if (not_answering_timer) g_source_remove(not_answering_timer);
    if (probe_timer) g_source_remove(probe_timer);
    if (probe_ticker) g_source_remove(probe_ticker);
    // A probe's answer that comes after this finds it cancelled and touches nothing.
    g_cancellable_cancel(probes);
    g_object_unref(probes);
  }
};

void reload(PageWatch& watch) {
  watch.reloaded_at = std::chrono::steady_clock::now();
  watch.reloaded = true;
  webkit_web_view_reload(watch.view);
}

void show_page(PageWatch& watch) {
  watch.shown = Shown::page;
  // The notice took the focus from the page when it came: the page gets it back.
  const bool notice_held_focus = gtk_widget_is_focus(watch.button);
  gtk_widget_hide(watch.notice);
  gtk_widget_set_sensitive(GTK_WIDGET(watch.view), TRUE);
  if (notice_held_focus) gtk_widget_grab_focus(GTK_WIDGET(watch.view));
}

void show_notice(PageWatch& watch, Shown why) {
  watch.shown = why;
  if (why == Shown::ended) {
    gtk_label_set_text(watch.heading, "Talvo's page stopped working.");
    gtk_label_set_text(watch.detail,
                       "It stopped again soon after it was loaded again. What you typed and did not send is "
                       "kept: load the page again to go on.");
  } else {
    gtk_label_set_text(watch.heading, "Talvo's page is not responding.");
    gtk_label_set_text(watch.detail,
                       "It has not answered for several seconds. It may still come back by itself; loading it "
                       "again ends what it was doing. What you typed before it stopped answering and did not "
                       "send is kept.");
  }
  // Keys and clicks go to the notice alone, none to the page under it.
  gtk_widget_set_sensitive(GTK_WIDGET(watch.view), FALSE);
  gtk_widget_show(watch.notice);
  gtk_widget_grab_focus(watch.button);
#ifdef TALVO_TEST_SEAMS
  watch.button_unannounced = true;
  gtk_widget_queue_draw(watch.button);
#endif
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  // Whatever was awaited of the process that ended is not awaited of the next one.
  for (guint* timer : {&watch.not_answering_timer, &watch.probe_timer}) {
    if (*timer) g_source_remove(*timer);
    *timer = 0;
  }
  watch.probe_pending = false;
  ++watch.probes_sent;
  // Ended by the window itself, from the notice, which loads the page again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::fprintf(stderr, "talvo: the page's web process ended (%s)\n", reason_text(reason));
    return;
  }
  const bool again = watch.reloaded && std::chrono::steady_clock::now() - watch.reloaded_at < kReloadAgainAfter;
  std::fprintf(stderr, "talvo: the page's web process ended (%s)%s\n", reason_text(reason),
               again ? ", again soon after it was loaded again: the window shows a notice in its place"
                     : "; loading the page again");
  if (again) {
    show_notice(watch, Shown::ended);
  } else {
    show_page(watch);
    reload(watch);
  }
}

void show_not_answering(PageWatch& watch) {
  if (watch.shown != Shown::page) return;
  std::fprintf(stderr, "talvo: the page's web process is not answering: the window shows a notice in its place\n");
  watch.probes_before_notice = watch.probes_sent;
  watch.probe_pending = false;
  if (watch.probe_timer) {
    g_source_remove(watch.probe_timer);
    watch.probe_timer = 0;
  }
  show_notice(watch, Shown::not_answering);
}

void show_answering(PageWatch& watch) {
  if (watch.shown != Shown::not_answering) return;
  std::fprintf(stderr, "talvo: the page's web process answers again\n");
  show_page(watch);
}

gboolean on_still_not_answering(gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  watch.not_answering_timer = 0;
  if (!webkit_web_view_get_is_web_process_responsive(watch.view)) show_not_answering(watch);
  return G_SOURCE_REMOVE;
}

void send_probe(PageWatch& watch);

void on_responsiveness(GObject*, GParamSpec*, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  if (!webkit_web_view_get_is_web_process_responsive(watch.view)) {
    if (!watch.not_answering_timer)
      watch.not_answering_timer = g_timeout_add(kNotAnsweringNoticeMs, on_still_not_answering, &watch);
    return;
  }
  if (watch.not_answering_timer) {
    g_source_remove(watch.not_answering_timer);
    watch.not_answering_timer = 0;
  }
  // Only an answer to a question asked now shows that the page answers again: a hung page can be
  // reported responsive when the view under the notice changes state.
  send_probe(watch);
}

// One probe on its way; only the newest one's answer counts.
struct Probe {
  PageWatch* watch;
  unsigned number;
};

void on_probe_answer(GObject* view, GAsyncResult* result, gpointer data) {
  const Probe probe = *static_cast<Probe*>(data);
  delete static_cast<Probe*>(data);
  GError* error = nullptr;
  webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (cancelled) return;
  auto& watch = *probe.watch;
  if (probe.number != watch.probes_sent || probe.number <= watch.probes_before_notice) return;
  // Any answer, an error from a page that is going included: the process is not stuck.
  watch.probe_pending = false;
  if (watch.probe_timer) {
    g_source_remove(watch.probe_timer);
    watch.probe_timer = 0;
  }
  show_answering(watch);
}

gboolean on_probe_overdue(gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  watch.probe_timer = 0;
  // Under the notice the page is asked again at the next tick.
  if (watch.shown == Shown::not_answering) watch.probe_pending = false;
  show_not_answering(watch);
  return G_SOURCE_REMOVE;
}

// Asks the page for an answer unless one is awaited already. Under the notice of a page that does
// not answer it is asked on, so the notice goes once it answers again; under the notice of a
// process that ended there is nothing to ask.
void send_probe(PageWatch& watch) {
  if (watch.probe_pending || watch.shown == Shown::ended) return;
  watch.probe_pending = true;
  webkit_web_view_can_execute_editing_command(watch.view, WEBKIT_EDITING_COMMAND_COPY, watch.probes, on_probe_answer,
                                              new Probe{&watch, ++watch.probes_sent});
  watch.probe_timer = g_timeout_add(kProbeAnswerMs, on_probe_overdue, &watch);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
  send_probe(*static_cast<PageWatch*>(data));
  return FALSE;
}

// A window that is hidden or minimised shows nothing to wait for: it is asked again once shown.
bool window_shown(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!gtk_widget_is_toplevel(top) || !gtk_widget_get_mapped(top)) return false;
  GdkWindow* window = gtk_widget_get_window(top);
  return window && !(gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
}

gboolean on_probe_tick(gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  if (window_shown(watch.view)) send_probe(watch);
  return G_SOURCE_CONTINUE;
}

void on_load_again(GtkButton*, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  std::fprintf(stderr, "talvo: loading the page again from the notice\n");
  const bool stuck = watch.shown == Shown::not_answering;
  show_page(watch);
  // A process that is still there is stuck: it is ended first, or the page would load into it.
  if (stuck) webkit_web_view_terminate_web_process(watch.view);
  reload(watch);
  gtk_widget_grab_focus(GTK_WIDGET(watch.view));
}

#ifdef TALVO_TEST_SEAMS
// A test finds the notice's button on the screen by this line, to click it as a hand would.
gboolean announce_button(GtkWidget* button, cairo_t*, gpointer data) {
  auto& watch = *static_cast<PageWatch*>(data);
  if (!watch.button_unannounced) return FALSE;
  watch.button_unannounced = false;
  GtkWidget* top = gtk_widget_get_toplevel(button);
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  const int width = gtk_widget_get_allocated_width(button), height = gtk_widget_get_allocated_height(button);
  if (gtk_widget_translate_coordinates(button, top, width / 2, height / 2, &x, &y)) {
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    std::fprintf(stderr, "talvo: test: the notice's button is at %d,%d\n", origin_x + x, origin_y + y);
  }
  return FALSE;
}
#endif

GtkWidget* centred_label() {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  return label;
}

}  // namespace

GtkWidget* hold_page_process(WebKitWebView* view) {
  auto* watch = new PageWatch{};
  watch->view = view;
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));

  GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(notice, "page-notice");
  GtkCssProvider* style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kNoticeStyle, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(notice), GTK_STYLE_PROVIDER(style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(style);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(content, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(content, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(content, TRUE);
  GtkWidget* heading = centred_label();
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  pango_attr_list_insert(bold, pango_attr_scale_new(1.3));
  gtk_label_set_attributes(GTK_LABEL(heading), bold);
  pango_attr_list_unref(bold);
  GtkWidget* detail = centred_label();
  GtkWidget* button = gtk_button_new_with_label("Load the page again");
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(content), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), detail, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), button, FALSE, FALSE, 6);
  gtk_box_pack_start(GTK_BOX(notice), content, TRUE, TRUE, 0);
  gtk_widget_show_all(notice);
  // Shown only when the page cannot be: showing the window leaves it as it is.
  gtk_widget_set_no_show_all(notice, TRUE);
  gtk_widget_hide(notice);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice);
  watch->notice = notice;
  watch->heading = GTK_LABEL(heading);
  watch->detail = GTK_LABEL(detail);
  watch->button = button;

  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), watch);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness), watch);
  for (const char* input : {"button-press-event", "key-press-event", "scroll-event"})
    g_signal_connect(view, input, G_CALLBACK(on_input), watch);
  g_signal_connect(button, "clicked", G_CALLBACK(on_load_again), watch);
  watch->probe_ticker = g_timeout_add(kProbeEveryMs, on_probe_tick, watch);
#ifdef TALVO_TEST_SEAMS
  g_signal_connect_after(button, "draw", G_CALLBACK(announce_button), watch);
#endif
  // The view may outlive the overlay for a moment as the window goes: its handlers go first.
  g_signal_connect(overlay, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* w = static_cast<PageWatch*>(data);
                     g_signal_handlers_disconnect_by_data(w->view, w);
                   }),
                   watch);
  g_object_set_data_full(
      G_OBJECT(overlay), "talvo-page-watch", watch, +[](gpointer data) { delete static_cast<PageWatch*>(data); });
  return overlay;
}

}  // namespace talvo

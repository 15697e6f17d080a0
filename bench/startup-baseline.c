// The baseline of bench/startup: a bare WebKitGTK window of the main window's size showing a
// small static page, with the library's defaults (default web context, XDG folders).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Baseline</title><style>"
    "body{margin:0;font:13.5px/1.45 system-ui,sans-serif;background:#f6f6f7;color:#16161a}"
    "main{display:grid;grid-template-columns:1fr 1fr;min-height:100vh}"
    "aside{background:linear-gradient(145deg,#ff7a2f,#e8480a);color:#fff;padding:32px}"
    "section{padding:48px;max-width:380px}h1{font-size:26px}"
    "input,button{display:block;width:100%;height:42px;margin:10px 0;border-radius:12px;border:1px solid #d2d2d8;"
    "font:inherit}button{background:#ff6a1a;color:#fff;border:0}"
    "</style></head><body><main><aside><h2>Videos, images and voiceovers from one request.</h2>"
    "<p>Describe it once. A static page with a few lines of text.</p></aside><section><h1>Sign in</h1>"
    "<p>New here? The same steps create your account.</p><label>Email<input placeholder=you@example.com></label>"
    "<button>Continue with email</button><p>By continuing you agree to the Terms and Privacy Policy.</p>"
    "</section></main></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

/* The anchor of the window benchmarks: the smallest WebKitGTK program that a window like
 * ours could be. One GTK 3 window of the same size with one WebKitGTK 4.1 view, whose page
 * posts one message to the program as soon as its script runs; the program writes
 * "[ipc] app_ping ok" to standard error when it arrives (the line bench/window_start.py
 * waits for). A second message follows once the page's first frame has been drawn: the
 * program writes "[bench] first screen N ms into the page" for it (N counted from the
 * page's navigation start). Nothing else: no custom scheme, no store,
 * no tray, no hotkey.
 *
 *   minimal-window        runs until SIGTERM or the window is closed
 */
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Marnet</title></head>"
    "<body><div id=\"root\"></div><script>"
    "window.webkit.messageHandlers.bench.postMessage('ping');"
    "requestAnimationFrame(() => setTimeout(() =>"
    " window.webkit.messageHandlers.bench.postMessage('shown ' + performance.now().toFixed(1))));"
    "</script></body></html>";

static void on_message(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer d) {
  (void)m;
  (void)d;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  if (g_str_has_prefix(text, "shown "))
    fprintf(stderr, "[bench] first screen %s ms into the page\n", text + 6);
  else
    fprintf(stderr, "[ipc] app_ping ok\n");
  fflush(stderr);
  g_free(text);
}

static gboolean on_term(gpointer d) {
  (void)d;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Marnet");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

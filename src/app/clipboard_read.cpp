// Clipboard reads with a limit on the owner's answer: see clipboard_read.h.
#include "app/clipboard_read.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "app/gobject_ptr.h"

namespace pelko::app {
namespace {

// One read, from the request until the toolkit reports its end (which it always does: with
// the text, or with none once it gave the owner up).
struct Read {
  std::function<void(std::optional<std::string>)> done;
  ::Atom selection = None;  // watched for the owner's answer; None off X11
  MainLoopSource limit;
  bool answered_caller = false;

  void answer(std::optional<std::string> text) {
    if (answered_caller) return;
    answered_caller = true;
    done(std::move(text));
  }
};

// The owner's first answer to a request for the selection is a SelectionNotify: the text
// itself, the start of a transfer in parts, or a refusal. Once it has come the limit is off.
GdkFilterReturn watch_answer(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* read = static_cast<Read*>(data);
  const auto* e = static_cast<const XEvent*>(xevent);
  if (e->type == SelectionNotify && e->xselection.selection == read->selection) read->limit.cancel();
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void read_clipboard_text(GtkClipboard* clipboard, std::optional<unsigned> answer_ms,
                         std::function<void(std::optional<std::string>)> done) {
  auto* read = new Read;
  read->done = std::move(done);
  if (answer_ms) {
    if (GDK_IS_X11_DISPLAY(gtk_clipboard_get_display(clipboard))) {
      read->selection = gdk_x11_atom_to_xatom_for_display(gtk_clipboard_get_display(clipboard),
                                                         gtk_clipboard_get_selection(clipboard));
      gdk_window_add_filter(nullptr, &watch_answer, read);
    }
    read->limit.set(g_timeout_add(*answer_ms, [](gpointer data) -> gboolean {
      auto* r = static_cast<Read*>(data);
      r->limit.ran();
      r->answer(std::nullopt);
      return G_SOURCE_REMOVE;
    }, read));
  }
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Read> r(static_cast<Read*>(data));
        if (r->selection != None) gdk_window_remove_filter(nullptr, &watch_answer, r.get());
        r->limit.cancel();
        std::string t = text ? text : "";
        if (!g_utf8_validate(t.c_str(), static_cast<gssize>(t.size()), nullptr)) t.clear();
        r->answer(std::move(t));
      },
      read);
}

}  // namespace pelko::app

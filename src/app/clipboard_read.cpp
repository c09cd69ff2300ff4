// Clipboard reads with a limit on the owner's answer and a bound on the text: see
// clipboard_read.h.
#include "app/clipboard_read.h"

#include <memory>
#include <utility>

#include "app/gobject_ptr.h"
#include "app/x11_selection_read.h"

namespace pelko::app {
namespace {

// A read through the toolkit (off X11), from the request until the toolkit reports its end
// (which it always does: with the text, or with none once it gave the owner up).
struct ToolkitRead {
  std::function<void(ClipboardText)> done;
  MainLoopSource limit;
  bool answered_caller = false;

  void answer(ClipboardText result) {
    if (answered_caller) return;
    answered_caller = true;
    done(std::move(result));
  }
};

void read_through_toolkit(GtkClipboard* clipboard, std::optional<unsigned> answer_ms,
                          std::function<void(ClipboardText)> done) {
  auto* read = new ToolkitRead;
  read->done = std::move(done);
  if (answer_ms) {
    read->limit.set(g_timeout_add(*answer_ms, [](gpointer data) -> gboolean {
      auto* r = static_cast<ToolkitRead*>(data);
      r->limit.ran();
      r->answer({ReadEnd::late, {}});
      return G_SOURCE_REMOVE;
    }, read));
  }
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<ToolkitRead> r(static_cast<ToolkitRead*>(data));
        r->limit.cancel();
        std::string t = text ? text : "";
        if (t.size() > kClipboardTextMax) return r->answer({ReadEnd::too_large, {}});
        if (!g_utf8_validate(t.c_str(), static_cast<gssize>(t.size()), nullptr)) t.clear();
        r->answer({ReadEnd::text, std::move(t)});
      },
      read);
}

}  // namespace

void read_clipboard_text(GtkClipboard* clipboard, std::optional<unsigned> answer_ms,
                         std::function<void(ClipboardText)> done) {
  GdkDisplay* display = gtk_clipboard_get_display(clipboard);
  if (x11_selection_reads(display)) {
    return read_x11_selection(display, gtk_clipboard_get_selection(clipboard), answer_ms, std::move(done));
  }
  read_through_toolkit(clipboard, answer_ms, std::move(done));
}

}  // namespace pelko::app

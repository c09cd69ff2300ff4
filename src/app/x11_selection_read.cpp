// Reading a selection's text straight from the X server: see x11_selection_read.h.
#include "app/x11_selection_read.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <malloc.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/gobject_ptr.h"

namespace pelko::app {
namespace {

// An owner that has begun and then stops sending (its next part, its answer to the next
// form) is given up after this long, as the toolkit does.
constexpr unsigned kStallMs = 30000;

// A buffer that grew past this is given back to the system when the read ends.
constexpr std::size_t kTrimAbove = std::size_t{1} << 20;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreer {
  void operator()(unsigned char* p) const { XFree(p); }
};

class Read;

// The program's own connection for selection reads, opened at the first read and kept.
struct Connection {
  std::unique_ptr<Display, DisplayCloser> display;
  ::Atom property = None;  // where owners put their answers, on each read's window
  ::Atom incr = None;
  ::Atom utf8 = None, text_plain = None, compound = None;
  std::array<::Atom, 4> forms{};  // asked for in this order
  std::unordered_map<::Window, Read*> reads;
};

Connection* connection = nullptr;  // opened once; kept for the program's life

// Hands the events that came to the reads they are for (see below).
void settle();

// One property of a read's window as the server holds it.
struct Property {
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;  // bytes not fetched
  std::unique_ptr<unsigned char, XFreer> data;
};

// Fetches `length` bytes (rounded up to whole 32-bit units) of the property from its start;
// with `del`, the server deletes it once it has been fetched whole. `after` tells how many
// bytes were left out.
Property fetch(Display* d, ::Window w, ::Atom property, unsigned long length, bool del) {
  Property p;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, static_cast<long>((length + 3) / 4), del ? True : False,
                         AnyPropertyType, &p.type, &p.format, &p.items, &p.after, &data) != Success) {
    return Property{};
  }
  p.data.reset(data);
  return p;
}

std::string cut_at_nul(std::string s) {
  if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  return s;
}

class Read {
 public:
  Read(GdkDisplay* display, ::Atom selection, std::function<void(ClipboardText)> done)
      : display_(display), selection_(selection), done_(std::move(done)) {}

  void start(std::optional<unsigned> begin_ms) {
    Display* d = connection->display.get();
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    connection->reads[window_] = this;
    if (begin_ms) late_after<&Read::begin_>(*begin_ms);
    ask();
  }

  void on_event(const XEvent& e) {
    if (e.type == SelectionNotify && e.xselection.selection == selection_ &&
        e.xselection.target == connection->forms[form_]) {
      on_answer(e.xselection.property);
    } else if (e.type == PropertyNotify && in_parts_ && e.xproperty.atom == connection->property &&
               e.xproperty.state == PropertyNewValue) {
      on_part();
    }
  }

 private:
  // Asks the owner for the current form of the text.
  void ask() {
    waiting();
    XConvertSelection(connection->display.get(), selection_, connection->forms[form_], connection->property,
                      window_, CurrentTime);
    XFlush(connection->display.get());
  }

  // The owner refused the form asked for or had nothing in it: the next one, if any.
  void next_form() {
    if (++form_ == connection->forms.size()) return end(ReadEnd::text);
    ask();
  }

  void on_answer(::Atom property) {
    if (property == None) return next_form();  // a refusal
    Property p = take_property();
    if (p.type == connection->incr) {
      // A transfer in parts: the value is at least the size to come. Taking it (it is
      // deleted) asks for the first part.
      unsigned long announced =
          p.format == 32 && p.items >= 1 ? reinterpret_cast<const unsigned long*>(p.data.get())[0] : 0;
      if (announced > kClipboardTextMax) return end(ReadEnd::too_large);
      in_parts_ = true;
      XFlush(connection->display.get());
      waiting();
      return;
    }
    if (too_large(p)) return end(ReadEnd::too_large);
    if (!is_text(p) || p.items == 0) return next_form();  // no text in this form
    append(p);
    end(ReadEnd::text);
  }

  // A part of a transfer in parts has come; an empty one ends it.
  void on_part() {
    Property p = take_property();
    if (p.type == None) return;  // nothing there (already taken)
    if (too_large(p)) return end(ReadEnd::too_large);
    if (p.items == 0) {  // the end
      in_parts_ = false;
      return text_.empty() ? next_form() : end(ReadEnd::text);
    }
    if (!is_text(p)) {  // not text after all: the next form, from nothing
      in_parts_ = false;
      std::string().swap(text_);
      return next_form();
    }
    append(p);
    XFlush(connection->display.get());  // the deletion asks for the next part
    waiting();
  }

  // Fetches the answer's property whole, which deletes it, as long as it holds no more than
  // the read may still take: a larger one is left where it is (its first bytes come, and
  // `too_large` says so).
  Property take_property() {
    return fetch(connection->display.get(), window_, connection->property,
                 kClipboardTextMax - text_.size() + 1, true);
  }

  bool too_large(const Property& p) const {
    return p.after > 0 || (p.format == 8 && p.items > kClipboardTextMax - text_.size());
  }

  static bool is_text(const Property& p) {
    return p.format == 8 && (p.type == connection->utf8 || p.type == connection->text_plain ||
                             p.type == connection->compound || p.type == XA_STRING);
  }

  // Keeps the bytes of a part (or of the whole answer): the text has begun to come.
  void append(const Property& p) {
    type_ = p.type;
    text_.append(reinterpret_cast<const char*>(p.data.get()), p.items);
    begin_.cancel();
  }

  // Restarts the wait for the owner's next word.
  void waiting() { late_after<&Read::stall_>(kStallMs); }

  // Ends the read as late after `ms`, unless the timer is cancelled or set again first.
  template <MainLoopSource Read::*Timer>
  void late_after(unsigned ms) {
    (this->*Timer).set(g_timeout_add(ms, [](gpointer data) -> gboolean {
      auto* r = static_cast<Read*>(data);
      (r->*Timer).ran();
      r->end(ReadEnd::late);
      settle();
      return G_SOURCE_REMOVE;
    }, this));
  }

  std::string as_utf8() {
    if (type_ == connection->compound) {
      gchar** list = nullptr;
      gint n = gdk_text_property_to_utf8_list_for_display(
          display_, gdk_atom_intern_static_string("COMPOUND_TEXT"), 8,
          reinterpret_cast<const guchar*>(text_.data()), static_cast<gint>(text_.size()), &list);
      GStrv owned(list);
      return n > 0 ? std::string(list[0]) : std::string();
    }
    std::string s = cut_at_nul(std::move(text_));
    if (type_ == XA_STRING) {  // Latin-1
      GChars utf8(g_convert(s.data(), static_cast<gssize>(s.size()), "UTF-8", "ISO-8859-1", nullptr, nullptr,
                            nullptr));
      return utf8 ? std::string(utf8.get()) : std::string();
    }
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return {};
    return s;
  }

  // Ends the read: its window goes (and with it whatever the owner still sends), the caller
  // hears how it ended, and the text's memory is given back.
  void end(ReadEnd how) {
    Display* d = connection->display.get();
    connection->reads.erase(window_);
    XDestroyWindow(d, window_);
    XFlush(d);
    begin_.cancel();
    stall_.cancel();
    bool large = text_.capacity() > kTrimAbove;
    ClipboardText result{how, {}};
    if (how == ReadEnd::text) result.text = as_utf8();
    std::string().swap(text_);
    auto done = std::move(done_);
    delete this;
    done(std::move(result));
    if (large) malloc_trim(0);
  }

  GdkDisplay* display_;
  ::Atom selection_;
  std::function<void(ClipboardText)> done_;
  ::Window window_ = None;
  std::size_t form_ = 0;
  bool in_parts_ = false;
  ::Atom type_ = None;
  std::string text_;
  MainLoopSource begin_;
  MainLoopSource stall_;
};

bool dispatching = false;

// Hands every event that came to the read whose window it is for, until none is left,
// including those Xlib queued while it waited for a reply (which the connection's socket no
// longer announces). Each place that talks to the server outside of this calls it after.
void settle() {
  if (dispatching) return;
  dispatching = true;
  Display* d = connection->display.get();
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
    auto it = connection->reads.find(e.xany.window);
    if (it != connection->reads.end()) it->second->on_event(e);
  }
  dispatching = false;
}

gboolean on_readable(gint, GIOCondition, gpointer) {
  settle();
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool x11_selection_reads(GdkDisplay* display) {
  if (connection) return true;
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  std::unique_ptr<Display, DisplayCloser> d(
      XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(display))));
  if (!d) return false;
  auto* c = new Connection;
  c->property = XInternAtom(d.get(), "PELKO_SELECTION", False);
  c->incr = XInternAtom(d.get(), "INCR", False);
  c->utf8 = XInternAtom(d.get(), "UTF8_STRING", False);
  c->text_plain = XInternAtom(d.get(), "text/plain;charset=utf-8", False);
  c->compound = XInternAtom(d.get(), "COMPOUND_TEXT", False);
  c->forms = {c->utf8, c->text_plain, c->compound, XA_STRING};
  g_unix_fd_add(ConnectionNumber(d.get()), G_IO_IN, &on_readable, nullptr);
  c->display = std::move(d);
  connection = c;
  return true;
}

void read_x11_selection(GdkDisplay* display, GdkAtom selection, std::optional<unsigned> begin_ms,
                        std::function<void(ClipboardText)> done) {
  auto* read = new Read(display, gdk_x11_atom_to_xatom_for_display(display, selection), std::move(done));
  read->start(begin_ms);
  settle();
}

}  // namespace pelko::app

// Stopping the idle caret's blink: see caret_blink.h.
#include "app/caret_blink.h"

#include <climits>

namespace pelko::app {

CaretBlink::CaretBlink(GtkWidget* widget) : widget_(widget) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean blink = FALSE;
  gint timeout = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &timeout,
               "gtk-cursor-blink-time", &blink_time_, nullptr);
  // INT_MAX is GTK's "never stop".
  if (!blink || timeout <= 0 || timeout == INT_MAX) return;
  settings_ = retain(settings);
  timeout_s_ = static_cast<guint>(timeout);
  g_signal_connect(widget_, "key-press-event", G_CALLBACK(&CaretBlink::on_input), this);
  g_signal_connect(widget_, "button-press-event", G_CALLBACK(&CaretBlink::on_input), this);
  arm();
}

CaretBlink::~CaretBlink() {
  if (settings_) g_signal_handlers_disconnect_by_data(widget_, this);
}

gboolean CaretBlink::on_input(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<CaretBlink*>(self)->input();
  return FALSE;  // the page gets the press as usual
}

void CaretBlink::input() {
  if (!stop_.pending()) g_object_set(settings_.get(), "gtk-cursor-blink-time", blink_time_, nullptr);
  arm();
}

// (Re)starts the wait after which the caret stays steady.
void CaretBlink::arm() {
  stop_.set(g_timeout_add_seconds(
      timeout_s_,
      [](gpointer p) -> gboolean {
        auto* self = static_cast<CaretBlink*>(p);
        self->stop_.ran();
        // A blink period of years rather than "no blink": the engine then keeps asking for
        // frames that change nothing, where a period it never reaches costs nothing.
        g_object_set(self->settings_.get(), "gtk-cursor-blink-time", INT_MAX, nullptr);
        return G_SOURCE_REMOVE;
      },
      this));
}

}  // namespace pelko::app

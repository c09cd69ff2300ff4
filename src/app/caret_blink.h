// Stops the text caret's blinking in the page once the user has left the window alone for
// a while, as GTK's own text fields do (the desktop's "gtk-cursor-blink-timeout", 10 s by
// default); after the next key or button press it blinks again from the caret's next move. The web engine blinks the caret
// of the focused text field for as long as it has focus, and the terminal keeps an input
// field focused while it is shown (the terminal draws its own cursor over it), so an idle
// window would otherwise repaint twice a second forever.
//
// Made by MainWindow for its view; main thread only. Does nothing when the desktop's
// setting does not blink the caret at all.
#pragma once

#include <gtk/gtk.h>

#include "app/gobject_ptr.h"

namespace pelko::app {

class CaretBlink {
 public:
  // Watches the key and button presses of `widget`, which must outlive this object.
  explicit CaretBlink(GtkWidget* widget);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

 private:
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
  void input();
  void arm();

  GtkWidget* widget_;
  GObjectPtr<GtkSettings> settings_;
  guint timeout_s_ = 0;  // 0: the desktop does not blink the caret; nothing to do
  gint blink_time_ = 0;  // the desktop's blink period, ms
  MainLoopSource stop_;
};

}  // namespace pelko::app

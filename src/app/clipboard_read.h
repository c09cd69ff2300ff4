// Reading the text of one of the desktop's clipboards (the system clipboard or the X primary
// selection) for the page.
//
// The text belongs to another program, which hands it over when asked. A large text comes in
// parts (several MB take seconds, more on a busy machine), and the toolkit gives up a transfer
// whose parts stop coming for half a minute. What a caller may limit is the owner's first
// answer: an owner that has not begun to answer within the limit is given up at once, and one
// that has begun is waited for however long its text takes. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace pelko::app {

// Calls `done` once with the clipboard's text ("" when it holds none or no valid UTF-8), or
// with nothing when `answer_ms` is given and the owner has not begun to answer within it (off
// X11, where the answer cannot be seen, when the whole text has not come within it). A text
// that comes after that is dropped.
void read_clipboard_text(GtkClipboard* clipboard, std::optional<unsigned> answer_ms,
                         std::function<void(std::optional<std::string>)> done);

}  // namespace pelko::app

// Reading the text of one of the desktop's clipboards (the system clipboard or the X primary
// selection) for the page.
//
// The text belongs to another program, which hands it over when asked. A large text comes in
// parts (several MB take seconds, more on a busy machine). What a caller may limit is the
// time until the owner's text begins to come: an owner that has not handed over the first
// bytes of its text within the limit is given up at once (a refusal of one form of the text,
// or an empty answer, is no beginning), and one that has begun is waited for however long its
// text takes, as long as its parts keep coming. A text larger than `kClipboardTextMax` is not
// taken: the read stops there and lets go of what it held. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace pelko::app {

// The most text a read takes in (16 MiB).
inline constexpr std::size_t kClipboardTextMax = std::size_t{16} << 20;

// How a read ended: with the text ("" when the clipboard holds none or no valid UTF-8); given
// up because the owner did not begin to answer in time, or stopped sending; or stopped because
// the text is larger than `kClipboardTextMax`.
enum class ReadEnd { text, late, too_large };

struct ClipboardText {
  ReadEnd end = ReadEnd::text;
  std::string text;  // only with ReadEnd::text
};

// Calls `done` once with how the read of the clipboard's text ended. `answer_ms`, when given,
// is the limit on the beginning of the owner's text (off X11, where the transfer cannot be
// seen, it is a limit on the whole text). A text that comes after the read ended is dropped.
void read_clipboard_text(GtkClipboard* clipboard, std::optional<unsigned> answer_ms,
                         std::function<void(ClipboardText)> done);

}  // namespace pelko::app

// Reading a selection's text straight from the X server, on a connection of its own, so that
// what the owner says is seen as it comes: each refusal, the start of a transfer in parts, the
// size of every part. The toolkit's clipboard reports none of this and cannot stop a transfer
// whose parts come without end; this read stops at `kClipboardTextMax`.
//
// The forms of text are asked for in turn (UTF8_STRING first, then text/plain;charset=utf-8,
// COMPOUND_TEXT and STRING) until the owner hands one over; a refusal or an empty answer moves
// on to the next. Every read has a requestor window of its own, destroyed when the read ends:
// the server then drops what the owner still sends for it. Main thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <optional>

#include "app/clipboard_read.h"

namespace pelko::app {

// Whether selections of `display` can be read this way (an X display whose server the
// program could open a connection of its own to).
bool x11_selection_reads(GdkDisplay* display);

// Reads the text of `selection` (see clipboard_read.h for `begin_ms` and `done`); only where
// x11_selection_reads() said yes.
void read_x11_selection(GdkDisplay* display, GdkAtom selection, std::optional<unsigned> begin_ms,
                        std::function<void(ClipboardText)> done);

}  // namespace pelko::app

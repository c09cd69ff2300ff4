// Accelerator text of the global hotkey ("Ctrl+Alt+T") parsed into modifiers and one key.
//
// Pure text handling, no display needed: the window registers the result with X11,
// pelko-cmdhost uses it to report bad input the same way the window does. Any thread.
//
// Grammar: the text is split at every "+". A single part is the key, matched as is.
// With several parts each is trimmed; modifier names add a modifier (repeats are
// harmless), the first other part is the key, and nothing may follow the key.
// Names are compared without regard to letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace pelko {

enum AcceleratorModifier : uint8_t {
  kModAlt = 1,
  kModControl = 2,
  kModShift = 4,
  kModSuper = 8,
};

struct Accelerator {
  uint8_t modifiers = 0;  // bit set of AcceleratorModifier
  // The key as a keyboard code name: "KeyT", "Digit5", "F12", "Backquote", "ArrowUp",
  // "Numpad0", "NumpadAdd", "AudioVolumeUp", "MediaPlayPause", ...
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator text. On failure error() is the parser's reason (English),
// e.g. "Found empty token while parsing hotkey: Ctrl++T".
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace pelko

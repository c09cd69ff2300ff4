// Accelerator parser: see accelerator.h for the grammar.
#include "platform/accelerator.h"

#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/text.h"

namespace pelko {
namespace {

// Where the unrecognised-key message asks people to report a key we should know.
constexpr std::string_view kReportAddress = "https://github.com/marnet-soft/pelko/issues";

// Unicode White_Space characters, as UTF-8, beyond ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Alternates between dropping one ASCII whitespace byte and one whole multi-byte sequence from
// kWideSpaces until neither starts the view, then does the same at the end; e.g. "\t  Ctrl "
// becomes "Ctrl". The result is a view into the caller's text, not a copy.
std::string_view trim(std::string_view s) {
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    if (is_ascii_space(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    // The wide spaces are matched as whole byte sequences, so a partial sequence at the edge is
    // never cut and stays in the part.
    for (auto w : kWideSpaces) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
    }
  }
  // changed is reset because the first loop may have ended with it false; without this the second
  // loop would never run.
  changed = true;
  while (changed && !s.empty()) {
    changed = false;
    if (is_ascii_space(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

// Upper-cases for name matching. Only ASCII letters can match a name; the two
// non-ASCII letters whose capital form is ASCII (dotless i, long s) map too.
std::string upper(std::string_view s) {
  // Works byte by byte: any other non-ASCII byte is copied unchanged and so can never match a
  // table entry, because every name in both tables is ASCII.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out += 'I';  // U+0131
      ++i;
    } else if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out += 'S';  // U+017F
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Expects an already upper-cased name; "CmdOrCtrl" only matches after upper() turns it into
// "CMDORCTRL", which maps to Control here.
std::optional<uint8_t> modifier_of(const std::string& name) {
  static const std::unordered_map<std::string, uint8_t> kMods = {
      {"ALT", kModAlt},
      {"OPTION", kModAlt},
      {"CTRL", kModControl},
      {"CONTROL", kModControl},
      {"CMDORCTRL", kModControl},
      {"CMDORCONTROL", kModControl},
      {"COMMANDORCTRL", kModControl},
      {"COMMANDORCONTROL", kModControl},
      {"SHIFT", kModShift},
      {"SUPER", kModSuper},
      {"CMD", kModSuper},
      {"COMMAND", kModSuper},
  };
  // A name missing from the map is not an error here: parse_accelerator then tries the part as the
  // main key.
  auto it = kMods.find(name);
  if (it == kMods.end()) return std::nullopt;
  return it->second;
}

const std::unordered_map<std::string, std::string>& key_table() {
  // Built once, on first use, by an immediately called lambda; C++ guarantees that initialisation
  // of a function-local static happens exactly once even when several threads call at the same
  // time.
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    // Each letter is reachable two ways, e.g. "T" and "KEYT" both give "KeyT".
    for (char c = 'A'; c <= 'Z'; ++c) {
      std::string code = std::string("Key") + c;
      t[std::string(1, c)] = code;
      t[std::string("KEY") + c] = code;
    }
    // Each digit gets four names: "5" and "DIGIT5" give "Digit5", while "NUM5" and "NUMPAD5" give
    // "Numpad5".
    for (char c = '0'; c <= '9'; ++c) {
      std::string code = std::string("Digit") + c;
      t[std::string(1, c)] = code;
      t[std::string("DIGIT") + c] = code;
      t[std::string("NUM") + c] = std::string("Numpad") + c;
      t[std::string("NUMPAD") + c] = std::string("Numpad") + c;
    }
    // Function keys F1 to F24 use the same text as name and code, e.g. "F12" maps to "F12".
    for (int i = 1; i <= 24; ++i) t["F" + std::to_string(i)] = "F" + std::to_string(i);
    const std::pair<const char*, const char*> named[] = {
        {"`", "Backquote"},
        {"BACKQUOTE", "Backquote"},
        {"\\", "Backslash"},
        {"BACKSLASH", "Backslash"},
        {"[", "BracketLeft"},
        {"BRACKETLEFT", "BracketLeft"},
        {"]", "BracketRight"},
        {"BRACKETRIGHT", "BracketRight"},
        {",", "Comma"},
        {"COMMA", "Comma"},
        {"=", "Equal"},
        {"EQUAL", "Equal"},
        {"-", "Minus"},
        {"MINUS", "Minus"},
        {".", "Period"},
        {"PERIOD", "Period"},
        {"'", "Quote"},
        {"QUOTE", "Quote"},
        {";", "Semicolon"},
        {"SEMICOLON", "Semicolon"},
        {"/", "Slash"},
        {"SLASH", "Slash"},
        {"BACKSPACE", "Backspace"},
        {"CAPSLOCK", "CapsLock"},
        {"ENTER", "Enter"},
        {"SPACE", "Space"},
        {"TAB", "Tab"},
        {"DELETE", "Delete"},
        {"END", "End"},
        {"HOME", "Home"},
        {"INSERT", "Insert"},
        {"PAGEDOWN", "PageDown"},
        {"PAGEUP", "PageUp"},
        {"PRINTSCREEN", "PrintScreen"},
        {"SCROLLLOCK", "ScrollLock"},
        {"NUMLOCK", "NumLock"},
        {"ESC", "Escape"},
        {"ESCAPE", "Escape"},
        {"PAUSE", "Pause"},
        {"PAUSEBREAK", "Pause"},
        {"UP", "ArrowUp"},
        {"ARROWUP", "ArrowUp"},
        {"DOWN", "ArrowDown"},
        {"ARROWDOWN", "ArrowDown"},
        {"LEFT", "ArrowLeft"},
        {"ARROWLEFT", "ArrowLeft"},
        {"RIGHT", "ArrowRight"},
        {"ARROWRIGHT", "ArrowRight"},
        {"NUMADD", "NumpadAdd"},
        {"NUMPLUS", "NumpadAdd"},
        {"NUMPADADD", "NumpadAdd"},
        {"NUMPADPLUS", "NumpadAdd"},
        {"NUMDECIMAL", "NumpadDecimal"},
        {"NUMPADDECIMAL", "NumpadDecimal"},
        {"NUMDIVIDE", "NumpadDivide"},
        {"NUMPADDIVIDE", "NumpadDivide"},
        {"NUMENTER", "NumpadEnter"},
        {"NUMPADENTER", "NumpadEnter"},
        {"NUMEQUAL", "NumpadEqual"},
        {"NUMPADEQUAL", "NumpadEqual"},
        {"NUMMULTIPLY", "NumpadMultiply"},
        {"NUMPADMULTIPLY", "NumpadMultiply"},
        {"NUMSUBTRACT", "NumpadSubtract"},
        {"NUMPADSUBTRACT", "NumpadSubtract"},
        {"VOLUMEDOWN", "AudioVolumeDown"},
        {"AUDIOVOLUMEDOWN", "AudioVolumeDown"},
        {"VOLUMEUP", "AudioVolumeUp"},
        {"AUDIOVOLUMEUP", "AudioVolumeUp"},
        {"VOLUMEMUTE", "AudioVolumeMute"},
        {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
        {"MEDIAPLAY", "MediaPlay"},
        {"MEDIAPAUSE", "MediaPause"},
        {"MEDIAPLAYPAUSE", "MediaPlayPause"},
        {"MEDIASTOP", "MediaStop"},
        {"MEDIATRACKNEXT", "MediaTrackNext"},
        {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
    };
    // Names that never appear twice across the tables; a repeated name here would simply overwrite
    // the earlier entry.
    for (const auto& [name, code] : named) t[name] = code;
    return t;
  }();
  return table;
}

Result<std::string> parse_key(std::string_view part) {
  const auto& table = key_table();
  // The lookup uses the upper-cased part, but the error message below quotes the part exactly as
  // the user typed it.
  auto it = table.find(upper(part));
  if (it == table.end()) {
    return Err(fill("Couldn't recognize \"{}\" as a valid key for hotkey, if you feel like it "
                    "should be, please report this to {}",
                    part, kReportAddress));
  }
  return it->second;
}

std::string format_error(std::string_view text) {
  return fill(
      "Invalid hotkey format: \"{}\", an hotkey should have the modifiers first and only one "
      "main key, for example: \"Shift + Alt + K\"",
      text);
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Text without any "+" is looked up as a key as it stands: it is not trimmed and gets no
  // modifiers, so " T" fails while "t" gives KeyT.
  if (text.find('+') == std::string_view::npos) {
    auto key = parse_key(text);
    if (!key.ok()) return std::move(key).take_error();
    return Accelerator{0, std::move(key).value()};
  }

  Accelerator acc;
  bool have_key = false;
  std::string_view rest = text;
  // Trace of "Ctrl + Shift + T": "Ctrl " trims to "Ctrl" and adds Control (2), " Shift " adds
  // Shift (4), " T" becomes KeyT, so modifiers is 6 and key is "KeyT".
  while (true) {
    size_t plus = rest.find('+');
    std::string_view raw = rest.substr(0, plus);
    std::string_view part = trim(raw);
    // A part made only of spaces, or two "+" in a row as in "Ctrl++T", gives an empty part; a text
    // that is only "+" fails here on its first part.
    if (part.empty()) return Err(fill("Found empty token while parsing hotkey: {}", text));
    // Any part after the key, modifier or not, is rejected: "Ctrl+T+Shift" fails with the format
    // message once "Shift" is reached.
    if (have_key) return Err(format_error(text));
    // Modifiers are tried before keys, and OR-ing makes repeats like "Ctrl+Control+T" harmless.
    if (auto mod = modifier_of(upper(part))) {
      acc.modifiers |= *mod;
    } else {
      auto key = parse_key(part);
      if (!key.ok()) return std::move(key).take_error();
      acc.key = std::move(key).value();
      have_key = true;
    }
    // The last part has no "+" after it; find returned npos, so substr above took the whole
    // remainder.
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Reached when every part was a modifier, e.g. "Ctrl+Shift".
  if (!have_key) return Err(format_error(text));
  return acc;
}

}  // namespace pelko

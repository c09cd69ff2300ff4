/*
 * Checks how parse_accelerator reads hotkey text. It covers what the parser accepts and the
 * modifier mask and key code it yields, that different spellings of one combination compare equal,
 * the exact reason given for each kind of bad text, and the full set of key names it knows.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace pelko {
namespace {

// One accepted text, with the modifier bit mask and the key code name it must produce.
struct GoodCase {
  const char* text;
  uint8_t mods;
  const char* key;
};

TEST(Accelerator, ParsesValidTexts) {
  // Each row shows one rule: case does not matter, spaces around a part are dropped, and a
  // repeated modifier counts once. CmdOrCtrl sets Control while Cmd sets Super, a bare digit such
  // as 9 becomes Digit9, and short names such as Left, Num7 or NumPlus map to their full code
  // names.
  const GoodCase cases[] = {
      {"Ctrl+Alt+T", kModControl | kModAlt, "KeyT"},
      {"ctrl+alt+t", kModControl | kModAlt, "KeyT"},
      {"  Ctrl + Alt +  T ", kModControl | kModAlt, "KeyT"},
      {"cOnTrOl+OPTION+keyt", kModControl | kModAlt, "KeyT"},
      {"Ctrl+Ctrl+T", kModControl, "KeyT"},
      {"Shift+Super+F24", kModShift | kModSuper, "F24"},
      {"CmdOrCtrl+Cmd+Digit0", kModControl | kModSuper, "Digit0"},
      {"CommandOrControl+Command+9", kModControl | kModSuper, "Digit9"},
      {"F5", 0, "F5"},
      {"esc", 0, "Escape"},
      {"Alt+`", kModAlt, "Backquote"},
      {"Alt+\\", kModAlt, "Backslash"},
      {"Alt+=", kModAlt, "Equal"},
      {"Alt+-", kModAlt, "Minus"},
      {"Shift+PauseBreak", kModShift, "Pause"},
      {"Ctrl+ArrowUp", kModControl, "ArrowUp"},
      {"Ctrl+Left", kModControl, "ArrowLeft"},
      {"Ctrl+Num7", kModControl, "Numpad7"},
      {"Ctrl+NumpadPlus", kModControl, "NumpadAdd"},
      {"Ctrl+NumPlus", kModControl, "NumpadAdd"},
      {"Ctrl+VolumeUp", kModControl, "AudioVolumeUp"},
      {"Ctrl+MediaTrackPrevious", kModControl, "MediaTrackPrevious"},
      {"Ctrl+Space", kModControl, "Space"},
      // Non-breaking and ideographic spaces count as white space around a part.
      {"Ctrl+\xC2\xA0T\xE3\x80\x80", kModControl, "KeyT"},
  };
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text);
    // ASSERT stops at the first failure, so the dereferences below never touch an error result.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->modifiers, c.mods) << c.text;
    EXPECT_EQ(r->key, c.key) << c.text;
  }
}

TEST(Accelerator, SameCombinationWhateverTheSpelling) {
  auto a = parse_accelerator("Ctrl+Alt+T");
  auto b = parse_accelerator(" control + ALT + keyt ");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Equality covers both the mask and the key, so adding Shift alone must make the values differ.
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *parse_accelerator("Ctrl+Shift+T"));
}

// The tail that every unknown-key reason shares; the quoted text before it is the offending part.
const std::string kUnknownTail =
    "\" as a valid key for hotkey, if you feel like it should be, please report this to ";

std::string format_text(const std::string& t) {
  return "Invalid hotkey format: \"" + t +
         "\", an hotkey should have the modifiers first and only one main key, for example: "
         "\"Shift + Alt + K\"";
}

TEST(Accelerator, RejectsWithTheParserReason) {
  struct BadCase {
    std::string text;
    std::string prefix;  // the reason starts with this
  };
  // A single part is taken as the key, so Ctrl alone is an unknown key, while Ctrl+Alt, a key
  // before a modifier and two keys are layout errors. A part of only spaces counts as empty, yet
  // an unknown part is quoted trimmed: "Ctrl+ Foo " reports Foo.
  const BadCase cases[] = {
      {"", "Couldn't recognize \"" + kUnknownTail},
      {" T", "Couldn't recognize \" T" + kUnknownTail},          // a single part is not trimmed
      {"Ctrl", "Couldn't recognize \"Ctrl" + kUnknownTail},      // a lone modifier is no key
      {"Ctrl+Alt+Foo", "Couldn't recognize \"Foo" + kUnknownTail},
      {"Ctrl+ Foo ", "Couldn't recognize \"Foo" + kUnknownTail},
      {"Ctrl++T", "Found empty token while parsing hotkey: Ctrl++T"},
      {"Ctrl+Alt+", "Found empty token while parsing hotkey: Ctrl+Alt+"},
      {"+", "Found empty token while parsing hotkey: +"},
      {"Ctrl+ +T", "Found empty token while parsing hotkey: Ctrl+ +T"},
      {"Ctrl+Alt", format_text("Ctrl+Alt")},
      {"T+Ctrl", format_text("T+Ctrl")},
      {"Ctrl+T+U", format_text("Ctrl+T+U")},
  };
  for (const auto& c : cases) {
    auto r = parse_accelerator(c.text);
    ASSERT_FALSE(r.ok()) << "[" << c.text << "]";
    EXPECT_EQ(r.error().substr(0, c.prefix.size()), c.prefix) << "[" << c.text << "]";
    // Unknown-key reasons carry more text after the shared tail, so only the prefix is compared
    // and some text must follow it; the other kinds are compared whole.
    if (c.prefix.starts_with("Couldn't")) {
      EXPECT_GT(r.error().size(), c.prefix.size()) << "the report address follows";
    } else {
      EXPECT_EQ(r.error(), c.prefix);
    }
  }
}

// Names are written in upper case to show that lookup ignores case; each must parse after Shift+.
TEST(Accelerator, EveryKeyNameIsKnown) {
  const char* names[] = {
      "A", "KEYZ", "0", "DIGIT9", "F1", "F13", "BACKQUOTE", "BRACKETLEFT", "]", ",", "COMMA",
      ".", "PERIOD", "'", "QUOTE", ";", "SEMICOLON", "/", "SLASH", "BACKSPACE", "CAPSLOCK",
      "ENTER", "TAB", "DELETE", "END", "HOME", "INSERT", "PAGEDOWN", "PAGEUP", "PRINTSCREEN",
      "SCROLLLOCK", "NUMLOCK", "ESCAPE", "PAUSE", "DOWN", "ARROWDOWN", "RIGHT", "ARROWRIGHT",
      "ARROWLEFT", "UP", "NUMPAD0", "NUMADD", "NUMPADADD", "NUMDECIMAL", "NUMPADDECIMAL",
      "NUMDIVIDE", "NUMPADDIVIDE", "NUMENTER", "NUMPADENTER", "NUMEQUAL", "NUMPADEQUAL",
      "NUMMULTIPLY", "NUMPADMULTIPLY", "NUMSUBTRACT", "NUMPADSUBTRACT", "VOLUMEDOWN",
      "AUDIOVOLUMEDOWN", "AUDIOVOLUMEUP", "VOLUMEMUTE", "AUDIOVOLUMEMUTE", "MEDIAPLAY",
      "MEDIAPAUSE", "MEDIAPLAYPAUSE", "MEDIASTOP", "MEDIATRACKNEXT"};
  for (const char* n : names) {
    EXPECT_TRUE(parse_accelerator(std::string("Shift+") + n).ok()) << n;
  }
  // Function keys accepted here end at F24 and begin at F1, and Num10 is not a numpad key, so
  // these three texts fail.
  EXPECT_FALSE(parse_accelerator("Shift+F25").ok());
  EXPECT_FALSE(parse_accelerator("Shift+F0").ok());
  EXPECT_FALSE(parse_accelerator("Shift+Num10").ok());
}

}  // namespace
}  // namespace pelko

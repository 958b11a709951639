/*
 * Checks that hotkey texts become a modifier mask and a key code, and that these are written back
 * in one fixed spelling. Accepted texts are parsed, written and parsed again, so the written form
 * must lead to the same value; rejected texts must give no value. Codes outside the key table are
 * only written out.
 */
#include "d2idu/hotkey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace d2idu {
namespace {

struct ParseCase {
  std::string text;
  std::optional<Hotkey> expected;
  std::string shown;  // hotkey_text of the result, when valid
};

TEST(Hotkey, ParsesTheKeyTableAndShowsModifiersInFixedOrder) {
  // Each modifier is one bit, so repeats change nothing and all four make 15. Of two keys the last
  // wins: Ctrl+A+B is Ctrl+B. Function keys count from 0x70, so F12 is 0x70 + 11 = 0x7B.
  const ParseCase cases[] = {
      {"Ctrl+Shift+V", Hotkey{6, 0x56}, "Ctrl+Shift+V"},
      {"win + alt + v", Hotkey{kModWin | kModAlt, 'V'}, "Alt+Win+V"},
      {"Shift+Control+Super+Alt+1", Hotkey{15, '1'}, "Ctrl+Shift+Alt+Win+1"},
      {"ctrl+f12", Hotkey{kModControl, 0x7B}, "Ctrl+F12"},
      {"Alt+F1", Hotkey{kModAlt, 0x70}, "Alt+F1"},
      {"Alt+F24", Hotkey{kModAlt, 0x87}, "Alt+F24"},
      {"Alt+f09", Hotkey{kModAlt, 0x78}, "Alt+F9"},
      // A bare "F" is the letter F, like any other single letter.
      {"Ctrl+F", Hotkey{kModControl, 'F'}, "Ctrl+F"},
      {"Ctrl+A+B", Hotkey{kModControl, 'B'}, "Ctrl+B"},
      {"Ctrl+ctrl+CTRL+z", Hotkey{kModControl, 'Z'}, "Ctrl+Z"},
      {"V", Hotkey{0, 'V'}, "V"},
      {"0", Hotkey{0, '0'}, "0"},
      {"Ctrl+Space", Hotkey{kModControl, 0x20}, "Ctrl+Space"},
      {"Shift+Ins", Hotkey{kModShift, 0x2D}, "Shift+Insert"},
      {"Shift+INSERT", Hotkey{kModShift, 0x2D}, "Shift+Insert"},
      {"\tCtrl\u00A0+\u3000V ", Hotkey{kModControl, 'V'}, "Ctrl+V"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Hotkey> parsed = parse_hotkey(c.text);
    ASSERT_EQ(parsed, c.expected);
    EXPECT_EQ(hotkey_text(*parsed), c.shown);
    EXPECT_EQ(parse_hotkey(hotkey_text(*parsed)), parsed);
  }
}

TEST(Hotkey, RejectsEmptyPiecesUnknownNamesAndTextsWithoutKey) {
  // Function keys run from 1 to 24, and an empty piece between, before or after plus signs spoils
  // the whole text.
  const char* invalid[] = {
      "",       " ",        "+",         "Ctrl+Shift", "Ctrl++V", "Ctrl+V+", "+V",
      "Ctrl+ +V", "Ctrl+F0", "Ctrl+F25",  "Ctrl+F100", "Ctrl+F1a", "Ctrl+F-1", "Ctrl+Esc",
      "Ctrl+,", "Ctrl+Ä",   "Ctrl+é",    "Strg+V",     "Ctrl V",  "Ctrl+VV", "Ctrl+\xff",
  };
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_hotkey(text), std::nullopt);
  }
}

TEST(Hotkey, ShowsOtherCodesAsTheirCharacterOrQuestionMark) {
  EXPECT_EQ(hotkey_text(Hotkey{0, 0x6F}), "o");  // just below F1
  EXPECT_EQ(hotkey_text(Hotkey{0, 0x88}), "\u0088");
  EXPECT_EQ(hotkey_text(Hotkey{kModWin, 0x20AC}), "Win+\u20AC");
  EXPECT_EQ(hotkey_text(Hotkey{0, 0x1F600}), "\U0001F600");
  // Surrogates and values above 0x10FFFF are not characters, so a question mark stands in.
  EXPECT_EQ(hotkey_text(Hotkey{0, 0xD800}), "?");
  EXPECT_EQ(hotkey_text(Hotkey{0, 0x110000}), "?");
}

TEST(Hotkey, DebugTextNamesBothFields) {
  EXPECT_EQ(debug_text(Hotkey{6, 86}), "Hotkey { modifiers: 6, vk: 86 }");
  EXPECT_EQ(fmt::format("{}", Hotkey{1, 2}), "Hotkey { modifiers: 1, vk: 2 }");
}

}  // namespace
}  // namespace d2idu

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

std::vector<char32_t> vec(std::span<const char32_t> s) { return {s.begin(), s.end()}; }

TEST(Unicode, WhiteSpaceIsExactlyTheUnicodeSet) {
  const std::vector<char32_t> expected = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0,
                                          0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                          0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c < 0x110000; ++c)
    if (is_white_space(c)) found.push_back(c);
  EXPECT_EQ(found, expected);
}

TEST(Unicode, AlphabeticAndNumericFollowTheCharacterData) {
  struct Case {
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  const Case cases[] = {
      {U'a', true, false},     {U'Z', true, false},      {0x00E9, true, false},  // é
      {0x4E00, true, false},   {0xAC00, true, false},    {0x20000, true, false},  // CJK, Hangul, ext. B
      {U'7', false, true},     {0x0663, false, true},    {0xFF13, false, true},   // Nd
      {0x2167, true, true},    {0x3007, true, true},                              // Nl (also alphabetic)
      {0x00BD, false, true},   {0x2460, false, true},                             // No
      {0x0301, false, false},  {U'-', false, false},     {U' ', false, false},
      {0x1F600, false, false}, {0xE000, false, false},   {0x10FFFF, false, false},
      {0x110000, false, false}, {0xFFFFFFFF, false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_alphabetic(k.c), k.alphabetic) << std::hex << uint32_t(k.c);
    EXPECT_EQ(is_numeric(k.c), k.numeric) << std::hex << uint32_t(k.c);
  }
}

// These two facts are new in Unicode 17.0: tables built from older data fail here.
TEST(Unicode, TablesHoldUnicode17Data) {
  EXPECT_EQ(vec(compat_decomposition(0xA7F1)), std::vector<char32_t>{U'S'});
  EXPECT_EQ(vec(lower_case_mapping(0xA7CE)), std::vector<char32_t>{0xA7CF});
}

TEST(Unicode, LowerCaseMappingIsTheFullUnconditionalMapping) {
  struct Case {
    char32_t c;
    std::vector<char32_t> lower;
  };
  const Case cases[] = {
      {U'A', {U'a'}},          {U'a', {}},           {0x0130, {U'i', 0x0307}},  // İ: special casing
      {0x03A3, {0x03C3}},      {0x1E9E, {0x00DF}},   {0x216B, {0x217B}},
      {0x10400, {0x10428}},    {0x00DF, {}},         {0x00B5, {}},  // ß and µ have no lower case
      {0x01C4, {0x01C6}},      {0x4E00, {}},         {0x110000, {}},
  };
  for (const auto& k : cases) EXPECT_EQ(vec(lower_case_mapping(k.c)), k.lower) << std::hex << uint32_t(k.c);
}

TEST(Unicode, LowerCaseOfTextMapsEveryCharacterAndSaysWhatIllFormedBytesBecome) {
  struct Case {
    std::string_view text;
    std::string_view replaced;
    std::string_view kept;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Notepad.EXE @[]`{}", "notepad.exe @[]`{}", "notepad.exe @[]`{}"},  // the bytes around A-Z stay
      {"ZAŻÓŁĆ İ ΣΑ", "zażółć i\u0307 σα", "zażółć i\u0307 σα"},               // İ lowers to two characters
      {"\U00010400x\u4E00", "\U00010428x\u4E00", "\U00010428x\u4E00"},
      {"A\xFF" "B", "a\uFFFD" "b", "a\xFF" "b"},                              // a stray byte
      {"A\xE4\xB8" "B", "a\uFFFD" "b", "a\xE4\xB8" "b"},                      // a truncated sequence
      {"\xC3", "\uFFFD", "\xC3"},                                             // cut at the end
      {"\uFFFD", "\uFFFD", "\uFFFD"},                                         // a well-formed U+FFFD
  };
  for (const auto& k : cases) {
    EXPECT_EQ(lower_case(k.text), k.replaced) << k.text;
    EXPECT_EQ(lower_case(k.text, IllFormed::Keep), k.kept) << k.text;
  }
}

TEST(Unicode, DecompositionIsFullyExpanded) {
  struct Case {
    char32_t c;
    std::vector<char32_t> decomposition;
  };
  const Case cases[] = {
      {0x01C6, {U'd', U'z', 0x030C}},
      {0x216B, {U'X', U'I', U'I'}},
      {0x1E69, {U's', 0x0323, 0x0307}},     // canonical, two levels deep
      {0x1E9B, {U's', 0x0307}},             // long s with dot: compat of a canonical form
      {0x00BD, {U'1', 0x2044, U'2'}},
      {0xFB01, {U'f', U'i'}},
      {0xFF21, {U'A'}},
      {0x00B5, {0x03BC}},
      {0x00C0, {U'A', 0x0300}},
      {0xAC00, {}},                         // Hangul syllables are not in the table
      {0xD7A3, {}},
      {U'a', {}},
      {0x110000, {}},
  };
  for (const auto& k : cases)
    EXPECT_EQ(vec(compat_decomposition(k.c)), k.decomposition) << std::hex << uint32_t(k.c);

  // U+FDFA, the longest: 18 Arabic letters and spaces, none of which decomposes again.
  auto fdfa = compat_decomposition(0xFDFA);
  ASSERT_EQ(fdfa.size(), 18u);
  EXPECT_EQ(fdfa[0], 0x0635u);
  EXPECT_EQ(fdfa[3], U' ');
  for (char32_t c : fdfa) EXPECT_TRUE(compat_decomposition(c).empty());
}

TEST(Unicode, NoDecompositionDecomposesFurther) {
  for (char32_t c = 0; c < 0x110000; ++c)
    for (char32_t d : compat_decomposition(c))
      ASSERT_TRUE(compat_decomposition(d).empty() || (d >= 0xAC00 && d <= 0xD7A3)) << std::hex << uint32_t(c);
}

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b  ", "a b"},
      {"\u0085x\u2028", "x"},
      {"   ", ""},
      {"", ""},
      {"\u00a0\u00a0", ""},                       // no-break spaces
      {"\u3000Work\u3000", "Work"},               // an input method's ideographic space
      {"\t\u2003\u202f \u205f\u1680", ""},
      {"\u200bx\u200b", "\u200bx\u200b"},       // zero width space is not White_Space
      {"\xff ", "\xff"},
      {" \xe2\x80", "\xe2\x80"},                // a cut character is not space
      {"a\xe3\x80", "a\xe3\x80"},               // nor is a cut ideographic space
      {"\x80\x80\x80\x80\u3000", "\x80\x80\x80\x80"},
      {"\xe3\x80\x80\xe3\x80\x80", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(trim_white_space(text), want) << text;
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string s;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    s.clear();
    append_utf8(s, c);
    auto d = decode_utf8(s, 0);
    ASSERT_EQ(d.c, c);
    ASSERT_EQ(d.len, s.size());
  }
}

TEST(Utf8, IllFormedSequencesGiveReplacementAndMaximalPrefix) {
  struct Case {
    std::string_view bytes;
    char32_t c;
    size_t len;
  };
  const Case cases[] = {
      {"\x80", kReplacementChar, 1},              // stray continuation
      {"\xBF\x80", kReplacementChar, 1},
      {"\xC0\x80", kReplacementChar, 1},          // overlong NUL
      {"\xC1\xBF", kReplacementChar, 1},
      {"\xC3", kReplacementChar, 1},              // truncated at the end
      {"\xC3(", kReplacementChar, 1},             // bad continuation
      {"\xE0\x80\x80", kReplacementChar, 1},      // overlong three-byte
      {"\xE2\x82", kReplacementChar, 2},          // truncated three-byte
      {"\xE2\x82(", kReplacementChar, 2},
      {"\xED\xA0\x80", kReplacementChar, 1},      // surrogate
      {"\xF0\x8F\xBF\xBF", kReplacementChar, 1},  // overlong four-byte
      {"\xF4\x90\x80\x80", kReplacementChar, 1},  // above U+10FFFF
      {"\xF0\x9F\x98", kReplacementChar, 3},      // truncated four-byte
      {"\xF5\x80\x80\x80", kReplacementChar, 1},
      {"\xFF", kReplacementChar, 1},
      {"\xEF\xBF\xBD", 0xFFFD, 3},                // a real U+FFFD
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& k : cases) {
    auto d = decode_utf8(k.bytes, 0);
    EXPECT_EQ(d.c, k.c) << testing::PrintToString(std::string(k.bytes));
    EXPECT_EQ(d.len, k.len) << testing::PrintToString(std::string(k.bytes));
  }
}

}  // namespace
}  // namespace v2uvad

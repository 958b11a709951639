/*
 * Checks that text normalization gives the right output, that its offset maps lead from each
 * output byte back to the input, and that the fast and slow routes agree. Tables of worked inputs
 * fix the rules. Sweeps over code points and seeded random texts then compare normalize_into and
 * normalize_with_map with results built from normalize_char, one character at a time. For the
 * generated corpus, random_text makes the input, char_by_char the reference output, and
 * expect_map_consistent and well_formed check what must hold whatever the input. The tests share
 * no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The slow reference: every character, ASCII included, goes through decode_utf8 and
// normalize_char, with no shortcut for runs. Malformed bytes take the same way, as the loop relies
// on decode_utf8 to return a length above zero for them too.
std::string char_by_char(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    auto d = decode_utf8(text, i);
    normalize_char(d.c, out);
    i += d.len;
  }
  return out;
}

// Checks what every offset map promises, and that each output byte really
// comes from the character its entry names.
void expect_map_consistent(std::string_view text, const std::string& out, const std::vector<uint32_t>& map) {
  // The extra last entry is the input length, so the end of an output range can be mapped back
  // like its start. An empty output still has this one entry.
  ASSERT_EQ(map.size(), out.size() + 1);
  ASSERT_EQ(map.back(), text.size());
  for (size_t i = 0; i < out.size();) {
    ASSERT_LT(map[i], text.size());
    // Here i stands on the first byte of a character's output, so its offset must be larger than
    // the one before. Equal offsets within one character are passed over by the loop on j.
    if (i > 0) {
      ASSERT_GT(map[i], map[i - 1]);
    }
    // Bytes with the same offset form the whole output of one input character. For map {0, 0, 0,
    // 3} the first group runs from i = 0 to j = 3, and those three bytes must equal what
    // normalize_char gives for the character at offset 0. A dropped character has no group and
    // shows only as a gap between offsets.
    size_t j = i;
    while (j < out.size() && map[j] == map[i]) ++j;
    auto d = decode_utf8(text, map[i]);
    std::string one;
    normalize_char(d.c, one);
    ASSERT_EQ(out.substr(i, j - i), one) << "from offset " << map[i];
    i = j;
  }
}

// The output must be well-formed UTF-8 whatever the input was.
bool well_formed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = decode_utf8(s, i);
    // decode_utf8 reports malformed bytes as U+FFFD, but the output may hold a real U+FFFD,
    // spelled EF BF BD. Only a replacement character that is not spelled so proves the text
    // malformed.
    if (d.c == kReplacementChar && s.substr(i, 3) != "\xEF\xBF\xBD") return false;
    i += d.len;
  }
  return true;
}

TEST(Normalize, WorkedExamplesGiveTheirOutputAndOffsetMap) {
  struct Case {
    std::string input;
    std::string output;
    std::vector<uint32_t> map;
  };
  const Case cases[] = {
      {"\u00C0B", "ab", {0, 2, 3}},
      {"Stra\u00DFe", "strasse", {0, 1, 2, 3, 4, 4, 6, 7}},
      {"co\u00ADop", "coop", {0, 1, 4, 5, 6}},
      {"e\u0301", "e", {0, 3}},
      {"\u0130", "i", {0, 2}},
      {"\u216B", "xii", {0, 0, 0, 3}},
      {"\uFB01", "fi", {0, 0, 3}},
      {"\uFF21", "a", {0, 3}},
      {"\u00B5", "\u03BC", {0, 0, 2}},
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3", {0, 0, 2, 2, 4, 4, 6}},
      {"\u00C6r\u00F8", "aero", {0, 0, 2, 3, 5}},
      {"\u00BD", "1\u20442", {0, 0, 0, 0, 0, 2}},
      {"\uD55C", "\uD55C", {0, 0, 0, 3}},
      {"", "", {0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    // Old content in both outputs makes the test fail if the function appends to them instead of
    // replacing them.
    std::string out = "stale";
    std::vector<uint32_t> map = {9, 9};
    normalize_with_map(k.input, out, map);
    EXPECT_EQ(out, k.output);
    EXPECT_EQ(map, k.map);
    EXPECT_EQ(normalize(k.input), k.output);
  }
}

TEST(Normalize, EdgeCasesOfTheRules) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      // U+FDFA becomes its 33-byte decomposition.
      {"\uFDFA", "\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0639\u0644\u064A\u0647 \u0648\u0633\u0644\u0645"},
      {"\u0301", ""},                        // a dropped mark alone
      {"\u0591", "\u0591"},                  // a combining mark outside the dropped ranges
      {"\u01C4", "dz"},                      // lower case U+01C6, then d z caron, caron dropped
      {"\u02BC", "\u02BC"},                  // modifier apostrophe is not folded
      {"it\u2019s", "it's"},
      {"\u201CHi\u201D \u00ABso\u00BB", "\"hi\" \"so\""},
      {"a\u00A0b\u2007c\u202Fd", "a b c d"},
      {"x\u200B\u200C\u200D\u2060\uFEFFy", "xy"},
      {"1\u20132\u20143\u22124", "1-2-3-4"},
      {"\u1E9E\u00DF", "ssss"},
      {"\u01FE", "o"},                       // Ǿ: lower ǿ, decomposes to ø and an accent, ø folds
      {"\u01E2", "ae"},                      // Ǣ: lower ǣ, decomposes to æ and a macron
      {"\u1E9B", "s"},                       // long s with dot: ſ decomposes to s, dot dropped
      {"\u0110\u00D0\u0141\u0126\u0166\u014A\u0131\u0138\u017F", "ddlhtniks"},
      {"\u03C2\u03A3", "\u03C3\u03C3"},      // final sigma folds; capital sigma lower-cases
      {"\u2122", "tm"},                      // decomposes to capitals, which fold_char lower-cases
      {"\U0001F600\U00020000", "\U0001F600\U00020000"},
      {"\u4E2D\u6587", "\u4E2D\u6587"},
      {"\uF900", "\u8C48"},                  // CJK compatibility ideograph
      {"\u3131", "\u1100"},                  // compatibility jamo to conjoining jamo
      {"\uA7F1", "s"},                       // new in Unicode 17.0: decomposes to S
      {"\uA7CE", "\uA7CF"},                  // new in Unicode 17.0: lower case
      {"\u00E9t\u00E9 CAF\u00C9", "ete cafe"},
      {"\u1F88", "\u03B1"},                  // ᾈ: lower ᾀ, alpha with two dropped marks
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    EXPECT_EQ(normalize(k.input), k.output);
  }
  // Fifteen two-byte letters and three spaces make 33 bytes out of 3, so the output can be eleven
  // times as long as its input.
  EXPECT_EQ(normalize("\uFDFA").size(), 33u);
}

TEST(Normalize, SpecialFoldHasExactlyItsTable) {
  struct Fold {
    std::vector<char32_t> chars;
    std::string_view replacement;
  };
  const Fold table[] = {
      {{0x00A0, 0x2007, 0x202F}, " "},
      {{0x00AD, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF}, ""},
      {{0x00AB, 0x00BB, 0x201C, 0x201D, 0x201E, 0x201F, 0x2033}, "\""},
      {{0x2018, 0x2019, 0x201A, 0x201B, 0x2032}, "'"},
      {{0x2010, 0x2011, 0x2012, 0x2013, 0x2014, 0x2015, 0x2212}, "-"},
      {{0x00C6, 0x00E6}, "ae"},
      {{0x0152, 0x0153}, "oe"},
      {{0x00DF, 0x1E9E}, "ss"},
      {{0x00DE, 0x00FE}, "th"},
      {{0x00D0, 0x00F0, 0x0110, 0x0111}, "d"},
      {{0x00D8, 0x00F8}, "o"},
      {{0x0126, 0x0127}, "h"},
      {{0x0131}, "i"},
      {{0x0138}, "k"},
      {{0x013F, 0x0140, 0x0141, 0x0142}, "l"},
      {{0x014A, 0x014B}, "n"},
      {{0x0166, 0x0167}, "t"},
      {{0x017F}, "s"},
      {{0x03C2}, "\u03C3"},
  };
  size_t entries = 0;
  for (const auto& f : table) {
    for (char32_t c : f.chars) {
      // An empty replacement means that the character is dropped, while no value means that it has
      // no special fold. The test therefore asks has_value() and not whether the text is empty.
      auto r = special_fold(c);
      ASSERT_TRUE(r.has_value()) << std::hex << uint32_t(c);
      EXPECT_EQ(*r, f.replacement) << std::hex << uint32_t(c);
      // The fold applies before anything else, in both places it is consulted.
      EXPECT_EQ(normalize(utf8(c)), f.replacement) << std::hex << uint32_t(c);
      std::string folded;
      fold_char(c, folded);
      EXPECT_EQ(folded, f.replacement) << std::hex << uint32_t(c);
      ++entries;
    }
  }
  EXPECT_EQ(entries, 56u);
  size_t found = 0;
  // Each of the 56 characters in the table has been found above, so the same count over the whole
  // code point range leaves no room for a fold that the table lacks. Adding a fold means changing
  // the table and both counts.
  for (char32_t c = 0; c < 0x110000; ++c) found += special_fold(c).has_value();
  EXPECT_EQ(found, 56u);
}

TEST(Normalize, DroppedMarkRangesIncludeBothEndsAndNothingBeyond) {
  // Both ends of each dropped range are here, such as U+0300 and U+036F, with U+0308 and U+20E3
  // from the inside. An off-by-one at either end makes a mark survive.
  const char32_t dropped[] = {0x0300, 0x0308, 0x036F, 0x1AB0, 0x1AFF, 0x1DC0,
                              0x1DFF, 0x20D0, 0x20E3, 0x20FF, 0xFE20, 0xFE2F};
  for (char32_t m : dropped) {
    EXPECT_EQ(normalize("a" + utf8(m) + "b"), "ab") << std::hex << uint32_t(m);
    std::string out;
    fold_char(m, out);
    EXPECT_EQ(out, "") << std::hex << uint32_t(m);
  }
  // Combining marks elsewhere and the code points just outside the ranges stay.
  const char32_t kept[] = {0x0483, 0x0591, 0x093C, 0x3099, 0x1AAF, 0x20CF, 0xFE1F};
  for (char32_t m : kept) {
    // With no decomposition and no lower case, such a character can only change by being dropped.
    // This keeps the next check a test of the range limits, even if the Unicode tables are
    // updated.
    ASSERT_TRUE(compat_decomposition(m).empty() && lower_case_mapping(m).empty()) << std::hex << uint32_t(m);
    EXPECT_EQ(normalize("a" + utf8(m)), "a" + utf8(m)) << std::hex << uint32_t(m);
  }
}

TEST(Normalize, HangulSyllablesPassThroughUnchanged) {
  std::string all;
  // Unicode defines a decomposition into jamo for each of these 11,172 syllables. Normalization
  // leaves them whole, so a syllable keeps its three bytes instead of becoming two or three jamo.
  for (char32_t c = 0xAC00; c <= 0xD7A3; ++c) append_utf8(all, c);
  EXPECT_EQ(normalize(all), all);
  // Jamo are not syllables: the compatibility jamo still decompose.
  EXPECT_EQ(normalize("\u314F"), "\u1161");
}

TEST(Normalize, DottedCapitalILosesItsDot) {
  // The lower case of U+0130 is "i" followed by the combining dot U+0307. The dot lies in the
  // dropped range U+0300 to U+036F, which is why a plain "i" remains.
  EXPECT_EQ(lower_case_mapping(0x0130).size(), 2u);
  EXPECT_EQ(normalize("\u0130STANBUL"), "istanbul");
  std::string out;
  normalize_char(0x0130, out);
  EXPECT_EQ(out, "i");
}

TEST(Normalize, IntoAppendsAndMapVariantStartsAfresh) {
  std::string out = "Keep:";
  normalize_into("AbC \u00C9", out);
  EXPECT_EQ(out, "Keep:abc e");
  std::vector<uint32_t> map = {1, 2, 3};
  normalize_with_map("Z", out, map);
  EXPECT_EQ(out, "z");
  EXPECT_EQ(map, (std::vector<uint32_t>{0, 1}));
}

TEST(Normalize, OutputGrowsFarPastTheInputLength) {
  const std::string one = normalize("\uFDFA");
  std::string text, expected = "Head:";
  for (int k = 0; k < 5000; ++k) {
    // The input has 15,715 bytes: 5000 characters of three bytes, and an "A" before every seventh,
    // 715 in all. The output has 165,715 after the "Head:", so a buffer sized from the input must
    // grow without losing what it already holds.
    text += k % 7 == 0 ? "A\uFDFA" : "\uFDFA";
    expected += k % 7 == 0 ? "a" + one : one;
  }
  std::string out = "Head:";
  normalize_into(text, out);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(normalize(text), expected.substr(5));
}

TEST(Normalize, AsciiFastPathLowerCasesEveryByteAtEveryAlignment) {
  std::string all;
  for (int b = 0; b < 128; ++b) all.push_back(static_cast<char>(b));
  std::string expected;
  for (char ch : all) expected.push_back(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  for (size_t skew = 0; skew < 9; ++skew) {
    // A non-ASCII character in front moves the run against the eight-byte words.
    const std::string lead = std::string(skew, 'Q') + "\u00E9";
    EXPECT_EQ(normalize(lead + all + "\u00C9" + all.substr(skew)),
              std::string(skew, 'q') + "e" + expected + "e" + expected.substr(skew));
  }
}

TEST(Normalize, FastPathsAgreeWithNormalizeCharForEveryCodePoint) {
  std::string text, expected, out;
  for (char32_t c = 0x80; c < 0x110000; ++c) {
    // Surrogates are not scalar values and have no UTF-8 form, so they cannot stand in a valid
    // text. MalformedBytesGiveReplacementCharacters covers them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text = "x";
    append_utf8(text, c);
    text += "Y";
    // The character comes twice, once before an ASCII letter and once as the last of the text,
    // where a fast path has nothing after it to look at. The capital "Y" shows that the ASCII path
    // resumes correctly in between.
    append_utf8(text, c);
    expected = "x";
    normalize_char(c, expected);
    expected += "y";
    normalize_char(c, expected);
    out.clear();
    normalize_into(text, out);
    ASSERT_EQ(out, expected) << std::hex << uint32_t(c);
  }
}

// A corpus mixing every kind of character the rules treat apart.
std::string random_text(std::mt19937& rng, bool with_bad_bytes) {
  static const std::vector<std::string> pieces = {
      "a", "Z", "Hello ", "WORLD", "0123456789", " ", "\n", "\t", "-",
      "\u00C0", "\u00E9", "e\u0301", "\u0301", "\u00DF", "\u1E9E", "\u00C6", "\u00F8", "\u0130",
      "\u03A3", "\u03C2", "\u216B", "\uFB01", "\uFF21", "\u00B5", "\u00BD", "\uFDFA", "\u01C4",
      "\u00AD", "\u200B", "\u00A0", "\u2019", "\u201C", "\u2014", "\u0591", "\u02BC",
      "\uD55C", "\uAC00", "\u4E2D", "\u6587", "\u3042", "\U0001F600", "\U00020000", "\u0410\u0411",
      "\u1F88", "\u2122", "\uFE20", "\u20D0",
  };
  // A broken piece can be followed by bytes that change how it decodes, so the expected output has
  // to come from the joined text, not from the pieces.
  static const std::vector<std::string> bad = {"\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F\x98",
                                               "\xFF", "\xC0\xAF", "\xF4\x90\x80\x80"};
  std::string s;
  const size_t count = rng() % 40;
  for (size_t i = 0; i < count; ++i) {
    if (with_bad_bytes && rng() % 6 == 0)
      s += bad[rng() % bad.size()];
    else
      s += pieces[rng() % pieces.size()];
  }
  return s;
}

TEST(Normalize, MapVariantAgreesWithNormalizeIntoOnGeneratedCorpus) {
  // The fixed seed gives the same texts in every run, so a failing round can be repeated. Odd
  // rounds mix in malformed bytes and even rounds are valid UTF-8.
  std::mt19937 rng(20261216);
  std::string out;
  std::vector<uint32_t> map;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng, round % 2 == 1);
    SCOPED_TRACE(testing::PrintToString(text));
    normalize_with_map(text, out, map);
    std::string into;
    normalize_into(text, into);
    ASSERT_EQ(out, into);
    ASSERT_EQ(out, char_by_char(text));
    expect_map_consistent(text, out, map);
    ASSERT_TRUE(well_formed(out));
  }
}

TEST(Normalize, MalformedBytesGiveReplacementCharacters) {
  struct Case {
    std::string input;
    std::string output;
    std::vector<uint32_t> map;
  };
  // The number of replacement characters depends on how far a sequence was valid. "\xE2\x82("
  // loses two bytes to a single U+FFFD, so "(" maps to 2, while each byte of "\xED\xA0\x80" gets
  // its own, at 0, 1 and 2. Each U+FFFD is three output bytes with the same offset.
  const Case cases[] = {
      {"a\xC3", "a\uFFFD", {0, 1, 1, 1, 2}},
      {"\xE2\x82(", "\uFFFD(", {0, 0, 0, 2, 3}},
      {"\x80\x80", "\uFFFD\uFFFD", {0, 0, 0, 1, 1, 1, 2}},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.input));
    std::string out;
    std::vector<uint32_t> map;
    normalize_with_map(k.input, out, map);
    EXPECT_EQ(out, k.output);
    EXPECT_EQ(map, k.map);
  }
  // Values that are not Unicode scalar values never reach the output as such.
  std::string out;
  // Direct calls are needed here, because decoding does not yield these values: a surrogate, and
  // the first number past U+10FFFF.
  normalize_char(0xD800, out);
  normalize_char(0x110000, out);
  EXPECT_EQ(out, "\uFFFD\uFFFD");
}

TEST(Normalize, RandomMalformedBytesNeverReadOutOfBounds) {
  // Bytes land in exactly sized heap blocks so the address sanitizer sees any
  // read past the end; the byte mix favours lead and continuation bytes.
  std::mt19937 rng(7);
  const unsigned char favoured[] = {0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE2, 0xED, 0xEF,
                                    0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F, 0x90, 'A'};
  std::string out;
  std::vector<uint32_t> map;
  for (int round = 0; round < 20000; ++round) {
    const size_t n = rng() % 24;
    auto block = std::make_unique<char[]>(n == 0 ? 1 : n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t r = rng();
      // The remainder by 3 selects the source and the bits from 8 up select the byte, so about one
      // byte in three is a favoured one and the others are spread over all 256 values.
      block[i] = static_cast<char>(r % 3 == 0 ? favoured[(r >> 8) % sizeof favoured] : (r >> 8) & 0xFF);
    }
    const std::string_view text(block.get(), n);
    normalize_with_map(text, out, map);
    std::string into;
    normalize_into(text, into);
    ASSERT_EQ(out, into);
    ASSERT_TRUE(well_formed(out)) << testing::PrintToString(std::string(text));
    ASSERT_EQ(map.size(), out.size() + 1);
    ASSERT_EQ(map.back(), n);
    // Equal neighbours are allowed, since one character may give several bytes. The offsets must
    // still never go back.
    for (size_t i = 1; i < map.size(); ++i) ASSERT_LE(map[i - 1], map[i]);
  }
}

}  // namespace
}  // namespace v2uvad

/*
 * Compares the automata that fst::LevenshteinBuilder produces with an independent table
 * computation of edit distance. In the randomized tests a query is built once, then check_walk
 * feeds each text through start and step and compares distance and is_match with what expected
 * derives from reference. That route decodes both strings, so it needs valid UTF-8; tests with
 * fixed answers go through eval or call the automaton's own eval instead. Random generators have
 * fixed seeds and are drawn from in sequence, so adding or removing a draw changes the words that
 * follow.
 */
#include "fst/levenshtein.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using fst::LevenshteinKind;
using Chars = std::vector<uint32_t>;

// Restricted Damerau-Levenshtein distance by the textbook recurrence, from
// the query to every prefix of the text: row i is the text's first i chars.
// Returns the distance to the whole text or to its closest prefix.
int reference(const Chars& q, const Chars& t, LevenshteinKind kind) {
  const size_t m = q.size();
  // d[i][j] is the number of edits between the first i text characters and the first j query
  // characters, so column m holds the distance of the whole query to each text prefix.
  std::vector<std::vector<int>> d(t.size() + 1, std::vector<int>(m + 1));
  for (size_t j = 0; j <= m; ++j) d[0][j] = int(j);
  // Row 0 counts as a prefix too: query "ab" against empty text gives 2, the cost of dropping both
  // letters.
  int best = d[0][m];
  for (size_t i = 1; i <= t.size(); ++i) {
    d[i][0] = int(i);
    for (size_t j = 1; j <= m; ++j) {
      int v = std::min({d[i - 1][j - 1] + (t[i - 1] != q[j - 1]), d[i - 1][j] + 1, d[i][j - 1] + 1});
      // The swap continues from the row before the pair, so nothing can be edited inside it. For
      // query "ab" and text "ba", d[0][0] + 1 gives 1 where the other three moves give 2.
      if (i >= 2 && j >= 2 && t[i - 1] == q[j - 2] && t[i - 2] == q[j - 1]) v = std::min(v, d[i - 2][j - 2] + 1);
      d[i][j] = v;
    }
    best = std::min(best, d[i][m]);
  }
  return kind == LevenshteinKind::Prefix ? best : d[t.size()][m];
}

// Both strings must decode, since the results are dereferenced unchecked. A distance above n
// becomes nullopt, and the cast cannot overflow because d is at most n by then.
std::optional<uint8_t> expected(const std::string& q, const std::string& t, uint8_t n, LevenshteinKind kind) {
  int d = reference(*fst::decode_utf8(q), *fst::decode_utf8(t), kind);
  return d <= n ? std::optional<uint8_t>(uint8_t(d)) : std::nullopt;
}

// The query must be one the builder accepts: the check is non-fatal, as gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::optional<uint8_t> eval(const std::string& q, const std::string& t, uint8_t n, LevenshteinKind kind) {
  auto automaton = fst::LevenshteinBuilder(n, kind).build(q);
  EXPECT_TRUE(automaton);
  return automaton->eval(t);
}

// Checks every prefix of `text` byte by byte: the distance where the text
// ends, and can_match never false while some extension still matches.
void check_walk(const fst::LevenshteinAutomaton& a, const std::string& q, const std::string& text) {
  auto s = a.start();
  bool dead = false;
  for (size_t i = 0; i < text.size(); ++i) {
    s = a.step(s, static_cast<uint8_t>(text[i]));
    // Sticky on purpose: once can_match has been false after some byte, a match at the end of the
    // text is an error even if a later state claims to be alive.
    dead = dead || !a.can_match(s);
  }
  auto want = expected(q, text, a.max_distance(), a.kind());
  EXPECT_EQ(a.distance(s), want) << q << " / " << text;
  EXPECT_EQ(a.is_match(s), want.has_value());
  if (dead) {
    EXPECT_FALSE(want) << "pruned a match: " << q << " / " << text;
  }
}

// Both length bounds are inclusive, so a minimum of 0 also yields empty words. The alphabet must
// not be empty because its size is the divisor.
std::string random_word(std::mt19937& rng, size_t min_len, size_t max_len, std::string_view alphabet) {
  size_t len = std::uniform_int_distribution<size_t>(min_len, max_len)(rng);
  std::string w;
  for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
  return w;
}

// Every word one or two edits away (each kind of edit at each position),
// plus some longer continuations, so that prefix matches are exercised.
std::vector<std::string> neighbours(const std::string& w, std::mt19937& rng) {
  std::vector<std::string> out = {w, w + "x", w + "abc", ""};
  // Runs up to and including w.size() so that the insertion also happens after the last letter;
  // the other edits guard their own bounds.
  for (size_t i = 0; i <= w.size(); ++i) {
    out.push_back(w.substr(0, i) + char('a' + rng() % 26) + w.substr(i));  // insertion
    if (i < w.size()) {
      out.push_back(w.substr(0, i) + w.substr(i + 1));  // deletion
      std::string s = w;
      // The random letter may equal the old one, leaving the word unchanged. That does no harm,
      // because check_walk computes the expected distance instead of assuming 1.
      s[i] = char('a' + rng() % 26);
      out.push_back(s);  // substitution
    }
    if (i + 1 < w.size()) {
      std::string s = w;
      std::swap(s[i], s[i + 1]);
      out.push_back(s);  // transposition
      out.push_back(s + "zz");
      std::string s2 = s;
      // Swaps the next, separate pair: "abcd" with i = 0 becomes "badc", two edits. Near the end
      // of the word there is no such pair and s2 repeats s.
      if (i + 3 < w.size()) std::swap(s2[i + 2], s2[i + 3]);
      out.push_back(s2);  // two transpositions
    }
  }
  return out;
}

TEST(LevenshteinTest, DistancesEqualTheDefinitionOnRandomWords) {
  std::mt19937 rng(1);
  for (auto kind : {LevenshteinKind::Whole, LevenshteinKind::Prefix}) {
    for (uint8_t n : {0, 1, 2}) {
      fst::LevenshteinBuilder builder(n, kind);
      for (int round = 0; round < 300; ++round) {
        // Even rounds use only three letters, so repeated letters give many competing alignments;
        // odd rounds use the full alphabet.
        std::string q = random_word(rng, 0, 12, round % 2 ? "abcdefghijklmnopqrstuvwxyz" : "abc");
        auto a = builder.build(q);
        ASSERT_TRUE(a);
        for (const std::string& t : neighbours(q, rng)) check_walk(*a, q, t);
        for (int k = 0; k < 20; ++k) check_walk(*a, q, random_word(rng, 0, 14, "abc"));
      }
    }
  }
}

TEST(LevenshteinTest, TranspositionCountsAsOneEditAtEveryPosition) {
  // The letters are all different, so every swap really changes the word; swapping two equal
  // neighbours would give distance 0.
  const std::string q = "abcdefghijklmnopqrstuvwx";  // 24 letters
  for (size_t i = 0; i + 1 < q.size(); ++i) {
    std::string t = q;
    std::swap(t[i], t[i + 1]);
    EXPECT_EQ(eval(q, t, 1, LevenshteinKind::Whole), 1) << i;
    EXPECT_EQ(eval(q, t, 1, LevenshteinKind::Prefix), 1) << i;
    EXPECT_EQ(eval(q, t, 0, LevenshteinKind::Whole), std::nullopt) << i;
  }
  // Restricted: a transposed pair is not edited again ('ca' -> 'abc' is 3, not 2).
  EXPECT_EQ(eval("ca", "abc", 2, LevenshteinKind::Whole), std::nullopt);
}

TEST(LevenshteinTest, PrefixKindMeasuresTheClosestPrefix) {
  struct Case {
    const char* query;
    const char* text;
    uint8_t n;
    // Expected distances for the two kinds, nullopt when above n. For "tast" and "testing" the
    // prefix "test" is 1 away, while the whole word needs 4 edits.
    std::optional<uint8_t> prefix, whole;
  };
  const Case cases[] = {
      {"helo", "helicopter", 1, 1, std::nullopt},  // 'heli' is one substitution away
      {"helo", "hello", 1, 1, 1},
      {"hlelo", "hello", 1, 1, 1},
      {"tast", "testing", 1, 1, std::nullopt},
      {"tast", "test", 1, 1, 1},
      {"hell", "hello", 1, 0, 1},
      {"abcdefgh", "axcdefyhzzz", 2, 2, std::nullopt},
      {"abcdefgh", "xyz", 2, std::nullopt, std::nullopt},
      {"abcd", "", 2, std::nullopt, std::nullopt},
      {"ab", "", 2, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval(c.query, c.text, c.n, LevenshteinKind::Prefix), c.prefix) << c.query << " / " << c.text;
    EXPECT_EQ(eval(c.query, c.text, c.n, LevenshteinKind::Whole), c.whole) << c.query << " / " << c.text;
  }
}

TEST(LevenshteinTest, EditsCountCharactersNotBytes) {
  // 'é' is two bytes, '日' three, '😀' four: each is one character.
  const std::vector<std::string> words = {"héllo", "hello", "hèllo", "日本語", "日本", "本日語", "日本語x",
                                          "a😀b", "ab", "😀ab", "a😀😀b", "naïve", "naive", "ïnave"};
  for (auto kind : {LevenshteinKind::Whole, LevenshteinKind::Prefix})
    for (uint8_t n : {1, 2})
      for (const auto& q : words) {
        auto a = fst::LevenshteinBuilder(n, kind).build(q);
        ASSERT_TRUE(a);
        for (const auto& t : words) check_walk(*a, q, t);
      }
  EXPECT_EQ(eval("héllo", "hello", 1, LevenshteinKind::Whole), 1);
  // Swapping two three-byte characters must cost one edit, although six bytes are involved.
  EXPECT_EQ(eval("日本語", "本日語", 1, LevenshteinKind::Whole), 1);
  EXPECT_EQ(eval("a😀b", "ab", 1, LevenshteinKind::Whole), 1);
}

TEST(LevenshteinTest, RandomMultiByteWordsEqualTheDefinition) {
  const std::vector<std::string> alphabet = {"a", "b", "é", "ß", "日", "本", "😀"};
  std::mt19937 rng(2);
  auto word = [&](size_t max_len) {
    std::string w;
    // The length is drawn once and counts characters. Whole alphabet entries are appended, so the
    // word stays valid UTF-8, as expected requires.
    for (size_t i = rng() % (max_len + 1); i > 0; --i) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  for (auto kind : {LevenshteinKind::Whole, LevenshteinKind::Prefix})
    for (uint8_t n : {1, 2}) {
      fst::LevenshteinBuilder builder(n, kind);
      for (int round = 0; round < 200; ++round) {
        std::string q = word(8);
        auto a = builder.build(q);
        ASSERT_TRUE(a);
        for (int k = 0; k < 20; ++k) check_walk(*a, q, word(10));
      }
    }
}

TEST(LevenshteinTest, InvalidUtf8InTheTextIsOneUnmatchedCharacter) {
  auto a = fst::LevenshteinBuilder(1, LevenshteinKind::Whole).build("abc");
  ASSERT_TRUE(a);
  // The literal is split because 'c' is a hex digit and would otherwise be absorbed into the \xff
  // escape.
  EXPECT_EQ(a->eval("a\xff" "c"), 1);       // stray byte
  // \xc3 announces a two-byte character, but 'c' cannot continue it. The result 1 requires 'c' to
  // be read again as itself; swallowing it would leave two edits.
  EXPECT_EQ(a->eval("a\xc3" "c"), 1);  // broken off sequence
  // The two leftover bytes must count as one character in place of 'c'; counted separately they
  // would give distance 2.
  EXPECT_EQ(a->eval("ab\xe6\x97"), 1);     // truncated at the end
  EXPECT_EQ(a->eval("a\xe0\x81\xa2" "c"), 1);  // overlong 'b' is not 'b'
  // Arbitrary bytes never break the automaton.
  std::mt19937 rng(3);
  // Texts of 0 to 7 random bytes; the results are not compared, the calls only have to complete.
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    for (int k = rng() % 8; k > 0; --k) t += char(rng());
    (void)a->eval(t);
  }
}

TEST(LevenshteinTest, QueriesTheBuilderCannotTakeAreRefused) {
  fst::LevenshteinBuilder builder(2, LevenshteinKind::Prefix);
  EXPECT_FALSE(builder.build("ab\xff"));
  // Pins the length limit from both sides: 63 letters are accepted, 64 refused.
  EXPECT_TRUE(builder.build(std::string(63, 'a')));
  EXPECT_FALSE(builder.build(std::string(64, 'a')));
  auto long_query = builder.build(std::string(63, 'a'));
  EXPECT_EQ(long_query->eval(std::string(62, 'a') + "b"), 1);
  // Two letters are missing, which is just within n = 2; the next line drops a third and gets no
  // match.
  EXPECT_EQ(long_query->eval(std::string(61, 'a')), 2);
  EXPECT_EQ(long_query->eval(std::string(60, 'a')), std::nullopt);
}

}  // namespace

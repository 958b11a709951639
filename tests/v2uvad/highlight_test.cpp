/*
 * Checks how a query becomes terms and how matches found in normalized text come back as half-open
 * byte ranges of the original preview. A table fixes single mappings, and separate tests fix the
 * limit of 64 matches per term and the handling of empty terms. A seeded random test then checks
 * the rules that hold for any result: ranges are non-empty, ordered, apart, on character
 * boundaries and around a match.
 */
#include "v2uvad/text/highlight.h"

#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using ::testing::ElementsAre;
using Ranges = std::vector<HighlightRange>;

Ranges ranges_of(std::string_view preview, std::string_view query) {
  std::string normalized;
  std::vector<uint32_t> map;
  return highlight_ranges(preview, highlight_terms(query), normalized, map);
}

struct Case {
  const char* name;
  std::string preview;
  std::string query;
  Ranges want;
};

TEST(HighlightRangesTest, CasesMapBackToWholeSourceCharacters) {
  // Offsets count UTF-8 bytes, not characters. "Maße" normalizes to "masse", and its "se" starts
  // at the second s, inside the ß that fills bytes 2 and 3. The range therefore begins at 2 and
  // ends behind the e, at 5.
  const std::vector<Case> cases = {
      {"touching matches merge", "ABAB ab", "ab", {{0, 4}, {5, 7}}},
      {"matches do not overlap", "aaa", "aa", {{0, 2}}},
      {"adjacent non-overlapping matches merge", "aaaa", "aa", {{0, 4}}},
      {"sharp s folds to ss and is taken whole", "Straße", "strasse", {{0, 7}}},
      {"two matches inside one character give one range", "ß", "s", {{0, 2}}},
      {"a match that starts inside a character starts at it", "Maße", "se", {{2, 5}}},
      {"combining accent behind the match belongs to it", "cafe\u0301", "cafe", {{0, 6}}},
      {"precomposed accent matches its plain letter", "ÉCOLE", "ecole", {{0, 6}}},
      {"overlapping ranges of two terms merge", "abcd", "ab abc", {{0, 3}}},
      {"duplicate terms give the same ranges once", "xab", "ab AB", {{1, 3}}},
      {"soft hyphen behind the match is included", "ab\u00ADc", "ab", {{0, 4}}},
      {"matches inside words count", "unhappy", "happ", {{2, 6}}},
      {"wide characters", "東京タワー 東京", "東京", {{0, 6}, {16, 22}}},
      {"no match", "hello", "xyz", {}},
      {"empty preview", "", "a", {}},
      {"blank query", "hello world", " \t\u3000", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ranges_of(c.preview, c.query), c.want) << c.name;
  }
}

TEST(HighlightRangesTest, EachTermCountsItsFirstSixtyFourMatchesPerPreview) {
  std::string preview;
  for (int i = 0; i < 70; ++i) preview += "a b ";
  // One "a b " is four bytes long, so the 64th "a" starts at 63 × 4 = 252.
  Ranges one = ranges_of(preview, "a");
  ASSERT_EQ(one.size(), 64u);
  EXPECT_EQ(one.back(), HighlightRange(252, 253));

  // The second term has a count of its own.
  Ranges two = ranges_of(preview, "a b");
  // Each "b" is two bytes behind its "a" with a space between, so nothing merges: 64 + 64 ranges,
  // the last at 252 + 2 = 254.
  ASSERT_EQ(two.size(), 128u);
  EXPECT_EQ(two.back(), HighlightRange(254, 255));
}

TEST(HighlightRangesTest, EmptyTermIsIgnored) {
  std::string normalized;
  std::vector<uint32_t> map;
  std::vector<std::string> terms = {"", "b"};
  EXPECT_THAT(highlight_ranges("abc", terms, normalized, map), ElementsAre(HighlightRange(1, 2)));
}

TEST(HighlightTermsTest, NormalizedQuerySplitsAtWhiteSpaceKeepingOrderAndDuplicates) {
  EXPECT_THAT(highlight_terms("  Foo\tBAR\u00A0foo \u2003Straße "), ElementsAre("foo", "bar", "foo", "strasse"));
  EXPECT_TRUE(highlight_terms("").empty());
  EXPECT_TRUE(highlight_terms(" \n\u3000").empty());
}

// A UTF-8 continuation byte has the bits 10xxxxxx, so masking with 0xC0 gives 0x80 just inside a
// character. The end of the text is tested first because there is no byte to look at there.
bool on_boundary(std::string_view text, uint32_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// Random previews of mixed scripts, with terms cut from their own
// normalization (so also from inside a character's bytes): every result
// keeps the range invariants, and each range covers a whole match.
TEST(HighlightRangesTest, RandomPreviewsKeepTheRangeInvariants) {
  const std::vector<std::string> pieces = {"a", "b", "A", "ß", "e\u0301", "é", "\u00AD", "\u200B", "東",
                                           "ﬁ", " ", "İ", "x", "Σ", "\xFF"};
  std::mt19937 rng(7);
  // Both buffers are reused in all rounds, so anything left over from an earlier preview would
  // show up as a wrong range.
  std::string normalized;
  std::vector<uint32_t> map;
  for (int round = 0; round < 2000; ++round) {
    std::string preview;
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) preview += pieces[rng() % pieces.size()];
    const std::string norm = normalize(preview);
    std::vector<std::string> terms;
    for (int t = 0; t < 2 && !norm.empty(); ++t) {
      size_t at = rng() % norm.size();
      size_t len = 1 + rng() % 4;
      // substr stops at the end of the text, so a term has one to four bytes and may begin or end
      // in the middle of a character.
      terms.push_back(norm.substr(at, len));
    }
    Ranges got = highlight_ranges(preview, terms, normalized, map);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(preview);
      EXPECT_LT(got[i].first, got[i].second);
      EXPECT_LE(got[i].second, preview.size());
      EXPECT_TRUE(on_boundary(preview, got[i].first));
      EXPECT_TRUE(on_boundary(preview, got[i].second));
      if (i > 0) {
        // Strictly less, because ranges that touch must have been merged into one.
        EXPECT_LT(got[i - 1].second, got[i].first);
      }
      // A range is widened to whole characters and may join several matches, so its normalized
      // text must contain a term but need not equal one.
      const std::string covered = normalize(std::string_view(preview).substr(got[i].first, got[i].second - got[i].first));
      bool holds_term = false;
      for (const auto& term : terms) holds_term = holds_term || (!term.empty() && covered.find(term) != std::string::npos);
      EXPECT_TRUE(holds_term) << got[i].first << ".." << got[i].second;
    }
  }
}

}  // namespace
}  // namespace v2uvad

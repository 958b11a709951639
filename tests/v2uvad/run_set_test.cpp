// The letter runs of the index texts: what a run is, which words the set
// decides, that a word is found inside a run but never across two, and
// the size cap.

#include "v2uvad/index/run_set.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace v2uvad {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> runs_of(std::string_view text) {
  std::vector<std::string> runs;
  for_each_run(text, [&](std::string_view run) { runs.emplace_back(run); });
  return runs;
}

TEST(RunSet, RunsAreMaximalStretchesOfFourOrMoreLettersOfAnyLength) {
  EXPECT_THAT(runs_of(""), IsEmpty());
  EXPECT_THAT(runs_of("abc de fghi"), ElementsAre("fghi"));
  EXPECT_THAT(runs_of("river2stone,river"), ElementsAre("river", "stone", "river"));
  // Each byte of a multi-byte character separates, as do upper-case letters,
  // which a normalized text never holds.
  EXPECT_THAT(runs_of("caf\xC3\xA9latte aBcdef"), ElementsAre("latte", "cdef"));
  const std::string long_run(70, 'q');
  EXPECT_THAT(runs_of("x " + long_run + " y"), ElementsAre(long_run));
}

TEST(RunSet, DecidesOnlyWordsOfFourOrMoreLetters) {
  EXPECT_TRUE(RunSet::decides("abcd"));
  EXPECT_TRUE(RunSet::decides(std::string(100, 'z')));
  for (std::string_view word : {"abc", "", "ab1d", "a-bcd", "caf\xC3\xA9", "Abcd", "ab cd"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(RunSet::decides(word));
  }
}

TEST(RunSet, FindsAWordInsideAnyRunButNeverAcrossTwo) {
  RunSet set;
  set.add_text("the riverbank and stonework");
  set.add_text("stonework again, riverbank");
  EXPECT_EQ(set.size(), 3u);  // "riverbank", "stonework", "again"
  for (std::string_view word : {"river", "verb", "bank", "riverbank", "onewo", "again"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(set.any_contains(word));
  }
  // "bankst" would span "riverbank" and "stonework"; "then" spans a space.
  for (std::string_view word : {"bankst", "kston", "then", "riverbanks", "gain again"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(set.any_contains(word));
  }
}

TEST(RunSet, MergeAddsTheOtherSetsRuns) {
  RunSet a;
  a.add_text("alpha beta");
  RunSet b;
  b.add_text("beta gamma");
  a.merge(b);
  EXPECT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.any_contains("gamm"));
  EXPECT_FALSE(a.full());
}

TEST(RunSet, AFullSetSaysSoAndStaysFullThroughAMerge) {
  RunSet small(12);
  small.add_text("abcde fghij");  // 12 bytes with the separators
  EXPECT_FALSE(small.full());
  small.add_text("abcde klmno");
  EXPECT_TRUE(small.full());
  EXPECT_EQ(small.size(), 2u);
  RunSet other;
  other.merge(small);
  EXPECT_TRUE(other.full());
}

}  // namespace
}  // namespace v2uvad

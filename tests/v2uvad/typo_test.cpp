// The typo pass's widening and rescan, over vocabularies and indexes built in
// the test: which words qualify, the known-prefix test, the candidates and
// their caps, the choice of corrections, the recomputed app sets, and the
// merge of exact and widened ids.

#include "v2uvad/search/typo.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fst/map.h"
#include "test_support/temp_dir.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/search/scan.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using Words = std::vector<std::string>;

TypoVocabulary vocabulary(std::vector<std::pair<std::string, uint64_t>> keys, DeltaMap delta = {}) {
  std::sort(keys.begin(), keys.end());
  fst::MapBuilder builder;
  for (const auto& [key, value] : keys) EXPECT_TRUE(builder.insert(key, value));
  auto map = fst::Map::load(builder.finish());
  EXPECT_TRUE(map);
  TypoVocabulary vocab;
  if (map) vocab.transducer = std::move(*map);
  vocab.delta = std::move(delta);
  return vocab;
}

SearchTerm term_of(std::string word) {
  SearchTerm term;
  term.words.push_back(std::move(word));
  return term;
}

std::optional<uint8_t> distance_of(std::string_view query, std::string_view word) {
  auto candidates = typo_candidates(vocabulary({{std::string(word), 1}}),
                                    *(query.size() >= kTwoEditWordLen ? typo_automata().two : typo_automata().one)
                                         .build(query));
  if (candidates.empty()) return std::nullopt;
  return candidates.front().distance;
}

TEST(TypoQualifies, OnlyLoneWordsOfFourOrMoreLettersAToZ) {
  struct Case {
    std::string word;
    bool qualifies;
  };
  for (const Case& c : {Case{"helo", true}, Case{"hel", false}, Case{"ab12", false}, Case{"hélo", false},
                        Case{"hel-o", false}, Case{"Helo", false}, Case{std::string(40, 'q'), true}}) {
    EXPECT_EQ(typo_qualifies(term_of(c.word)), c.qualifies) << c.word;
  }
  SearchTerm widened = term_of("helo");
  widened.words.push_back("hello");
  EXPECT_FALSE(typo_qualifies(widened));
}

TEST(TypoCandidates, DistanceIsToTheClosestPrefixWithTranspositionsAsOneEdit) {
  EXPECT_EQ(distance_of("helo", "hello"), 1);
  EXPECT_EQ(distance_of("helo", "helicopter"), 1);  // 'heli' is one substitution away
  EXPECT_EQ(distance_of("hlelo", "hello"), 1);      // adjacent letters swapped
  EXPECT_EQ(distance_of("helo", "world"), std::nullopt);
  // Eight letters and more may be two edits away; fewer only one.
  EXPECT_EQ(distance_of("abcdefgh", "abcdxygh"), 2);
  EXPECT_EQ(distance_of("abcdefg", "abcxyfg"), std::nullopt);
}

TEST(TypoCorrections, HeloTakesAllThreeNeighboursByFrequency) {
  TypoVocabulary vocab = vocabulary({{"hello", 10}, {"hero", 7}, {"help", 3}, {"world", 50}});
  QueryTerms terms;
  terms.terms.push_back(term_of("helo"));
  ASSERT_TRUE(widen_terms(terms, vocab, AppTable{}));
  EXPECT_EQ(terms.terms[0].words, (Words{"helo", "hello", "hero", "help"}));
}

TEST(TypoCorrections, StartOfAKnownWordIsNotCorrected) {
  // In the transducer, in the delta, and the known word itself.
  EXPECT_TRUE(typo_corrections(vocabulary({{"hello", 3}, {"hells", 1}}), "hell").empty());
  EXPECT_TRUE(typo_corrections(vocabulary({{"hells", 1}}, DeltaMap{{"hello", 1}}), "hell").empty());
  EXPECT_TRUE(typo_corrections(vocabulary({{"hells", 1}}), "hells").empty());
  EXPECT_TRUE(is_known_prefix(vocabulary({}, DeltaMap{{"hell", 1}}), "hell"));
  // A delta word below the query word says nothing about it.
  EXPECT_EQ(typo_corrections(vocabulary({}, DeltaMap{{"heli", 1}, {"help", 2}}), "hell"), (Words{"help", "heli"}));
}

TEST(TypoCorrections, OnlyTheSmallestDistanceFoundIsUsed) {
  EXPECT_EQ(choose_corrections({{100, 2, "aaaa"}, {1, 1, "bbbb"}, {2, 1, "cccc"}}), (Words{"cccc", "bbbb"}));
  // A long word finds candidates at distance 2 only when none lie at 1.
  TypoVocabulary vocab = vocabulary({{"abcdxygh", 9}, {"abcdefgx", 1}});
  EXPECT_EQ(typo_corrections(vocab, "abcdefgh"), (Words{"abcdefgx"}));
  EXPECT_EQ(typo_corrections(vocabulary({{"abcdxygh", 9}}), "abcdefgh"), (Words{"abcdxygh"}));
}

TEST(TypoCorrections, ShorterWordsDisplaceLongerWordsThatContainThem) {
  // 'tast': 'testing' and 'test' both at distance 1; either order ends as 'test'.
  EXPECT_EQ(typo_corrections(vocabulary({{"testing", 20}, {"test", 5}}), "tast"), (Words{"test"}));
  EXPECT_EQ(typo_corrections(vocabulary({{"testing", 5}, {"test", 20}}), "tast"), (Words{"test"}));
  // A displaced word frees its place for later candidates.
  EXPECT_EQ(choose_corrections({{9, 1, "testing"}, {8, 1, "tester"}, {7, 1, "test"}, {6, 1, "last"}}),
            (Words{"test", "last"}));
}

TEST(TypoCorrections, AtMostFourWordsByFrequency) {
  TypoVocabulary vocab = vocabulary({{"bast", 1}, {"cast", 6}, {"east", 2}, {"fast", 5}, {"last", 4}, {"mast", 3}});
  EXPECT_EQ(typo_corrections(vocab, "aast"), (Words{"cast", "fast", "last", "mast"}));
}

TEST(TypoCorrections, DeltaWordsCompeteByCountAndLoseTiesToTransducerWords) {
  TypoVocabulary vocab = vocabulary({{"hero", 5}, {"help", 1}}, DeltaMap{{"hello", 9}, {"held", 5}});
  EXPECT_EQ(typo_corrections(vocab, "helo"), (Words{"hello", "hero", "held", "help"}));
}

TEST(TypoCandidates, TransducerGivesAtMost5001WhileTheDeltaGivesAll) {
  // Every word is one substitution from 'qqqq' and none starts with it:
  // 8,788 keys and 5,408 delta words.
  std::vector<std::pair<std::string, uint64_t>> keys;
  DeltaMap delta;
  for (char a = 'a'; a <= 'y'; ++a) {
    if (a == 'q' || a == 'n' || a == 'o' || a == 'p') continue;
    for (char b = 'a'; b <= 'z'; ++b)
      for (char c = 'a'; c <= 'z'; ++c) {
        std::string word = std::string("qqq") + a + b + c;
        if (a <= 'm') keys.push_back({word, 1});
        else delta[word] = 1;
      }
  }
  ASSERT_EQ(keys.size(), 8788u);
  ASSERT_EQ(delta.size(), 5408u);
  TypoVocabulary vocab = vocabulary(keys, delta);

  auto candidates = typo_candidates(vocab, *typo_automata().one.build("qqqq"));
  ASSERT_EQ(candidates.size(), 5001u + 5408u);
  EXPECT_EQ(candidates[5000].word, keys[5000].first);
  EXPECT_EQ(candidates[5001].word, delta.begin()->first);
  EXPECT_TRUE(std::all_of(candidates.begin(), candidates.end(), [](const TypoCandidate& c) { return c.distance == 1; }));

  // Equal frequencies keep the order found: transducer words first.
  EXPECT_EQ(typo_corrections(vocab, "qqqq"), (Words{"qqqaaa", "qqqaab", "qqqaac", "qqqaad"}));
  // A more frequent delta word wins over the transducer's.
  vocab.delta["qqqzzz"] = 2;
  EXPECT_EQ(typo_corrections(vocab, "qqqq").front(), "qqqzzz");
}

TEST(TypoCorrections, WordsTooLongToReachAnyVocabularyWordAreSkipped) {
  const std::string key(24, 'k');
  TypoVocabulary vocab = vocabulary({{key, 1}});
  // 26 letters lie two deletions from a 24-letter word; 27 lie out of reach.
  EXPECT_EQ(typo_corrections(vocab, key + "ab"), (Words{key}));
  EXPECT_TRUE(typo_corrections(vocab, key + "abc").empty());
  EXPECT_TRUE(typo_corrections(vocab, std::string(5000, 'k')).empty());
}

TEST(WidenTerms, AppSetsAreRecomputedOverAllWordsAndOtherTermsStayAsTheyAre) {
  AppTable apps;
  apps.entries.push_back(make_app_entry(3, "hello.exe", "Hello App"));
  apps.entries.push_back(make_app_entry(5, "notes.exe", "Notes"));
  apps.entries.push_back(make_app_entry(8, "other.exe", "Other"));
  auto parsed = QueryTerms::parse("helo notes ab12 hell", apps);
  ASSERT_TRUE(parsed);
  QueryTerms terms = *parsed;
  TypoVocabulary vocab = vocabulary({{"hello", 4}, {"helloworld", 1}, {"notes", 2}, {"abcd", 1}});

  ASSERT_TRUE(widen_terms(terms, vocab, apps));
  ASSERT_EQ(terms.terms.size(), 4u);
  EXPECT_EQ(terms.terms[0].words, (Words{"helo", "hello"}));
  AppSet hello_app;
  hello_app.insert_app(3);
  EXPECT_EQ(terms.terms[0].apps, hello_app);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(terms.terms[i], parsed->terms[i]) << i;
  EXPECT_EQ(terms.phrase, parsed->phrase);

  QueryTerms none = *QueryTerms::parse("notes ab12", apps);
  EXPECT_FALSE(widen_terms(none, vocab, apps));
  EXPECT_FALSE(widen_terms(none, TypoVocabulary::empty(), apps));
}

constexpr int64_t kNowMs = 1'700'000'000'000;

// An index of clips 1 ... texts.size() written to a temporary folder, all
// used at the same second, so equal scores rank by the higher clip id.
class RescanIndex {
 public:
  explicit RescanIndex(const std::vector<std::string>& texts) {
    auto writer = IndexWriter::create(dir_.path(), "", 1);
    EXPECT_TRUE(writer);
    for (size_t i = 0; i < texts.size(); ++i) {
      ItemRecord r;
      r.clip_id = static_cast<uint32_t>(i + 1);
      r.seq = r.clip_id;
      r.time = static_cast<uint32_t>(kNowMs / 1000 - INDEX_EPOCH_UNIX);
      EXPECT_TRUE(writer->append_item(r, texts[i]));
    }
    EXPECT_TRUE(writer->finish());
    auto index = SearchIndex::open(dir_.path(), NORMALIZE_VERSION);
    EXPECT_TRUE(index);
    index_ = std::make_unique<SearchIndex>(std::move(*index));
  }

  std::optional<SearchHits> rescan(const QueryTerms& terms, std::vector<int64_t> exact, CancelCheck cancel = {}) {
    return typo_rescan(*index_, terms, PreparedQuery{}, exact, nullptr, [] { return kNowMs; }, cancel);
  }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<SearchIndex> index_;
};

QueryTerms widened(const std::string& query, Words extra) {
  QueryTerms terms = *QueryTerms::parse(query, AppTable{});
  for (std::string& w : extra) terms.terms[0].words.push_back(std::move(w));
  return terms;
}

TEST(TypoRescan, ExactIdsComeFirstAndRankedIdsFollowWithoutRepeats) {
  std::vector<std::string> texts(10, "nothing here");
  texts[3] = texts[6] = texts[8] = "say hello";  // clips 4, 7, 9
  RescanIndex index(texts);
  auto hits = index.rescan(widened("helo", {"hello"}), {7});
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->ids, (std::vector<int64_t>{7, 9, 4}));
  EXPECT_FALSE(hits->more);
}

TEST(TypoRescan, CollectsTwoHundredMatchesAndSaysMoreAtTwoHundred) {
  for (size_t matching : {199u, 200u, 250u}) {
    std::vector<std::string> texts(matching, "hello there");
    texts.push_back("nothing");
    RescanIndex index(texts);
    auto hits = index.rescan(widened("helo", {"hello"}), {});
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->ids.size(), std::min<size_t>(matching, 200)) << matching;
    EXPECT_EQ(hits->more, matching >= 200) << matching;
  }
}

TEST(TypoRescan, CancelledScanGivesNothing) {
  RescanIndex index({"hello", "hello again"});
  EXPECT_FALSE(index.rescan(widened("helo", {"hello"}), {1}, [] { return true; }));
}

}  // namespace
}  // namespace v2uvad

/*
 * Checks how typed text becomes search terms, how a request becomes filters, and how matches are
 * graded, scored and ordered. Parsing and preparation take an app table that small helpers build,
 * because both resolve apps to ids in advance. Parsed terms then score plain strings, so no index
 * is opened here. Expected scores are written as sums of their parts, which shows which rule each
 * case isolates.
 */
#include "v2uvad/search/query.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace v2uvad {
namespace {

// Each row is an app id with its executable name and display name, in that order.
AppTable apps_of(std::vector<std::pair<int64_t, std::pair<std::string, std::string>>> rows) {
  AppTable table;
  for (auto& [id, names] : rows) table.entries.push_back(make_app_entry(id, names.first, names.second));
  return table;
}

// Relies on each term holding at least one word, since `at(0)` throws on an empty list.
std::vector<std::string> first_words(const QueryTerms& terms) {
  std::vector<std::string> out;
  for (const SearchTerm& term : terms.terms) out.push_back(term.words.at(0));
  return out;
}

// A word that lies inside another typed word is dropped as a term, because finding the longer one
// implies it: "ring" goes since "string" holds it. The phrase still keeps such words, and it
// exists only when at least two distinct words remain after folding. "bar foo bar" therefore gives
// the phrase "bar foo", while "Straße strasse" folds to one word and gives none.
TEST(QueryTermsParse, ParsingCases) {
  const AppTable none;
  struct Case {
    const char* text;
    std::vector<std::string> terms;
    std::optional<std::string> phrase;
  };
  const Case cases[] = {
      {"foo foobar", {"foobar"}, "foo foobar"},
      {"Foo  foo", {"foo"}, std::nullopt},
      {"ab", {"ab"}, std::nullopt},
      {"", {}, std::nullopt},
      {" \t\u3000 ", {}, std::nullopt},
      {"bar foo bar", {"bar", "foo"}, "bar foo"},
      {"Straße strasse", {"strasse"}, std::nullopt},
      {"ring string spring", {"string", "spring"}, "ring string spring"},
      {"  leading\u00a0and\ttrailing  ", {"leading", "and", "trailing"}, "leading and trailing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = QueryTerms::parse(c.text, none);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(first_words(*parsed), c.terms);
    EXPECT_EQ(parsed->phrase, c.phrase);
    for (const SearchTerm& term : parsed->terms) {
      EXPECT_EQ(term.words.size(), 1u);
      EXPECT_TRUE(term.apps.empty());
    }
  }
}

TEST(QueryTermsParse, TermsCollectTheAppsWhoseSearchTextHoldsTheWord) {
  const AppTable apps = apps_of({{1, {"code.exe", "Visual Studio Code"}},
                                 {2, {"notepad.exe", "Notepad"}},
                                 {70'000, {"late.exe", "Late Codec"}},
                                 {0, {"zero.exe", "Code Zero"}}});
  // Both words match by substring after case folding: "code" is found in "code.exe" and "pad"
  // inside "notepad.exe".
  auto parsed = QueryTerms::parse("CODE pad", apps);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->terms.size(), 2u);
  const AppSet& code = parsed->terms[0].apps;
  EXPECT_TRUE(code.contains(1));
  EXPECT_FALSE(code.contains(2));
  // Ids are held as the index records hold them: 70,000 as 65,535; 0 never.
  EXPECT_TRUE(code.contains(65535));
  // A plain cut to 16 bits would store 70,000 as 4,464 and so mix it up with another app's id.
  EXPECT_FALSE(code.contains(70'000 % 65536));
  EXPECT_FALSE(code.contains(0));
  EXPECT_TRUE(parsed->terms[1].apps.contains(2));
  EXPECT_FALSE(parsed->terms[1].apps.contains(1));
}

// The callback first says stop on its fourth call, so a count of exactly 4 proves both that
// parsing polls repeatedly within one text and that it gives up without asking again.
TEST(QueryTermsParse, CancelIsPolledWhileParsingAVeryLongText) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "w" + std::to_string(i) + " ";
  int polls = 0;
  auto parsed = QueryTerms::parse(text, AppTable{}, [&] { return ++polls > 3; });
  EXPECT_FALSE(parsed);
  EXPECT_EQ(polls, 4);
}

TEST(PrepareQuery, FiltersFollowTheRequest) {
  const AppTable apps = apps_of({{3, {"chrome.exe", "Google Chrome"}}, {9, {"chrome.exe", "Chrome Beta"}},
                                 {80'000, {"far.exe", "Far"}}});
  SearchRequest request;
  auto plain = prepare_query(request, apps);
  ASSERT_TRUE(plain);
  // A zero mask means no kind filter, so a request without kinds admits them all.
  EXPECT_EQ(plain->kind_mask, 0);
  EXPECT_FALSE(plain->app_filter);
  EXPECT_FALSE(plain->pinboard_filter);

  request.kinds = {ClipKind::Link};
  request.app = "Chrome.EXE";
  request.pinboard = 7;
  request.since_ms = 1'700'000'000'500;
  auto full = prepare_query(request, apps);
  ASSERT_TRUE(full);
  // Each kind sets the bit of its own number, so this single kind gives 1 << 4 = 16.
  EXPECT_EQ(full->kind_mask, 16);
  ASSERT_TRUE(full->app_filter);
  // One executable name can belong to several app ids, and the filter must hold them all. The
  // comparison ignores case.
  EXPECT_TRUE(full->app_filter->contains(3));
  EXPECT_TRUE(full->app_filter->contains(9));
  EXPECT_FALSE(full->app_filter->contains(4));
  EXPECT_EQ(full->pinboard_filter, 7u);
  EXPECT_EQ(full->since_ms, 1'700'000'000'500);

  // Starting from an empty request keeps the kinds and time of the previous one out of this check.
  request = {};
  request.app = "far.exe";
  request.pinboard = (int64_t{1} << 32) + 5;  // not cut to its low 32 bits
  auto far = prepare_query(request, apps);
  ASSERT_TRUE(far);
  EXPECT_TRUE(far->app_filter->contains(65535));
  // Cutting to 32 bits would leave 5 and match a real pinboard. The value is clamped to the 16-bit
  // maximum instead.
  EXPECT_EQ(far->pinboard_filter, 65535u);
}

// A filter that nothing can satisfy must make the whole request yield nothing. Dropping it would
// turn "no such app" into "any app".
TEST(PrepareQuery, RequestsNoClipCanMatchGiveNothing) {
  const AppTable apps = apps_of({{3, {"chrome.exe", "Google Chrome"}}});
  SearchRequest unknown_app;
  unknown_app.app = "firefox.exe";
  EXPECT_FALSE(prepare_query(unknown_app, apps));

  SearchRequest no_pinboard;
  no_pinboard.pinboard = 0;
  EXPECT_FALSE(prepare_query(no_pinboard, apps));
  no_pinboard.pinboard = -4;
  EXPECT_FALSE(prepare_query(no_pinboard, apps));

  // Kinds beyond the 8-bit mask are no kind a clip has; they never admit every kind.
  SearchRequest odd_kinds;
  // Shifting 1 by 8 gives 256, which an 8-bit mask would hold as 0, the value that means no
  // filter. Once a valid kind joins the list, the odd ones are simply ignored.
  odd_kinds.kinds = {static_cast<ClipKind>(8), static_cast<ClipKind>(200)};
  EXPECT_FALSE(prepare_query(odd_kinds, apps));
  odd_kinds.kinds.push_back(ClipKind::Image);
  auto with_image = prepare_query(odd_kinds, apps);
  ASSERT_TRUE(with_image);
  EXPECT_EQ(with_image->kind_mask, 4);
}

// Grade 3 is a whole word, 2 a match at the start of a longer word, 1 a match that begins inside a
// word, and 0 no match or an empty word. Underscores and digits count as word bytes, so "b" in
// "a_b" gets 1.
TEST(TermMatchClass, GradesTheBestOccurrence) {
  // Forty partial matches come before the only whole word. The expected grade is 2, not 3, because
  // the number of occurrences examined is bounded and the search stops before reaching the last
  // one.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "foox";
  forty += " foo ";
  struct Case {
    std::string text, word;
    int grade;
  };
  const Case cases[] = {
      {"catalog", "log", 1},
      {"log-file", "log", 3},
      {"logs", "log", 2},
      {"notes.txt", ".txt", 3},
      {forty, "foo", 2},
      {"foo", "", 0},
      {"fo", "foo", 0},
      {"bar", "foo", 0},
      {"foo", "foo", 3},
      {"xfoo foo", "foo", 3},
      {"café au lait", "caf", 2},  // a byte of 128 or more is a word byte
      {"écaf", "caf", 1},
      {"a_b ab", "ab", 3},
      {"a_b", "b", 1},
      {"9lives", "lives", 1},
      {"c++ code", "c++", 3},
      {"ababab", "abab", 2},  // occurrences do not overlap: only the first is found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.word);
    EXPECT_EQ(term_match_class(c.text, c.word), c.grade);
  }
}

// A failed parse is reported and replaced by empty terms, so the calling test goes on without
// dereferencing nothing.
QueryTerms terms_of(std::string_view text, const AppTable& apps = {}) {
  auto parsed = QueryTerms::parse(text, apps);
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : QueryTerms{};
}

// The score is the mean strength of the terms plus bonuses, less an age penalty of half ln(1 +
// hours). In the first case "foo" is whole (2) and "bar" starts "barn" (1.5), so the mean is 1.75.
// The phrase adds 2 and two hours take off 0.549, which leaves 3.2007. A title hit adds 2 and a
// pinboard 1.
TEST(QueryTermsScore, ScoreTable) {
  constexpr int64_t kHour = 3'600'000;
  const AppTable apps = apps_of({{5, {"term.exe", "Terminal"}}});
  struct Case {
    const char* what;
    std::string query, text, title;
    uint32_t app;
    int64_t age_ms;
    bool pinned;
    float expected;
  };
  const float ln2 = std::log(2.0f);
  const Case cases[] = {
      {"whole words, phrase, two hours", "foo bar", "foo barn", "", 0, 2 * kHour, false,
       1.75f - 0.5f * std::log(3.0f) + 2.0f},
      {"whole word now", "foo", "a foo b", "", 0, 0, false, 2.0f},
      {"inside a longer word", "foo", "xfoox", "", 0, 0, false, 0.0f},
      {"an hour old", "foo", "foo", "", 0, kHour, false, 2.0f - 0.5f * ln2},
      {"future times count as now", "foo", "foo", "", 0, -5 * kHour, false, 2.0f},
      {"title bonus even with the text matching", "foo", "foo", "foo", 0, 0, false, 4.0f},
      {"title only", "foo", "nothing", "my foo", 0, 0, false, 4.0f},
      {"app match only", "terminal", "nothing", "", 5, 0, false, 0.5f},
      {"app of another clip", "terminal", "nothing", "", 6, 0, false, 0.0f},
      {"missing word counts zero", "foo qux", "foo", "", 0, 0, false, 1.0f},
      {"pinboard bonus", "foo", "foo", "", 0, 0, true, 3.0f},
      {"phrase in the title", "foo bar", "bar foo", "foo bar", 0, 0, false, 2.0f + 2.0f + 2.0f},
      {"phrase after a lone first word", "foo bar", "foo x foo bar", "", 0, 0, false, 2.0f + 2.0f},
      {"phrase starting inside a word before a whole one", "foo bar", "xfoo bar foo", "", 0, 0, false, 2.0f + 2.0f},
      {"phrase whose first word is no term", "foo food bar", "food foo food bar", "", 0, 0, false, 2.0f + 2.0f},
      {"both words but no phrase", "foo bar", "bar foo", "", 0, 0, false, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueryTerms terms = terms_of(c.query, apps);
    EXPECT_NEAR(terms.score(c.text, c.title, c.app, c.age_ms, c.pinned), c.expected, 1e-5);
  }
  // A literal result guards against a mistake shared by the formula in the table and the code
  // under test.
  EXPECT_NEAR(terms_of("foo bar").score("foo barn", "", 0, 2 * kHour, false), 3.2007f, 1e-4);
}

// A whole-word hit on an alternative is worth 1 instead of 2, and the best word of a term counts,
// so a text holding both spellings scores as the typed one.
TEST(QueryTermsScore, AlternativeWordsRankBelowTheTypedWord) {
  QueryTerms terms;
  terms.terms.push_back(SearchTerm{.words = {"color", "colour"}, .apps = {}});
  EXPECT_FLOAT_EQ(terms.score("colour", "", 0, 0, false), 1.0f);
  EXPECT_FLOAT_EQ(terms.score("color colour", "", 0, 0, false), 2.0f);
}

// Negative zero equals zero in a comparison, so only the sign bit tells them apart. The difference
// matters because `rank_before` puts 0.0 ahead of -0.0.
TEST(QueryTermsScore, NoTermsScoreMinusZeroBeforeAge) {
  const float s = QueryTerms{}.score("anything", "", 0, 0, false);
  EXPECT_EQ(s, 0.0f);
  EXPECT_TRUE(std::signbit(s));
}

// Ordinary float comparison is inconsistent for NaN and would break the ordering that `std::sort`
// requires. Under the total order a positive NaN comes first, a negative one after minus infinity,
// and equal scores fall back to the higher id.
TEST(RankOrder, ScoreDescendingUnderTotalOrderThenHigherIdFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<RankedEntry> entries = {{1.0f, 1}, {1.0f, 9}, {-0.0f, 3}, {0.0f, 4}, {nan, 5},
                                      {-inf, 6}, {2.5f, 7}, {-nan, 8}};
  std::sort(entries.begin(), entries.end(), rank_before);
  std::vector<int64_t> ids;
  for (const RankedEntry& e : entries) ids.push_back(e.clip_id);
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 7, 9, 1, 4, 3, 6, 8}));
}

}  // namespace
}  // namespace v2uvad

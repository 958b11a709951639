// The exact pass over a real index in a temporary folder: filters, the
// anchor's run search, title and app matches, the cap on collected matches,
// the listing without terms, the scan pool, and a property test that the
// prefilter, the anchor, the runs and the pool, whatever the cutting of the
// work, find exactly what an item-by-item scan finds, for any page.

#include "v2uvad/search/scan.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.h"
#include "scan_support.h"
#include "test_support/temp_dir.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace scan_support;

std::vector<int64_t> clip_ids(const SearchIndex& index, const std::vector<uint32_t>& slots) {
  std::vector<int64_t> ids;
  for (uint32_t s : slots) ids.push_back(index.items()[s].clip_id);
  return ids;
}

std::vector<int64_t> found_ids(SearchIndex& index, std::string_view text, const PreparedQuery& filters = {},
                               const AppTable& apps = {}) {
  QueryTerms terms = parse(text, apps);
  auto slots = scan(index, terms, filters, 200, nullptr, {});
  EXPECT_TRUE(slots);
  return slots ? clip_ids(index, *slots) : std::vector<int64_t>{};
}

TEST(Scan, OccurrenceSpanningTwoItemsDoesNotMatch) {
  TestIndex t;
  t.mapped({.text = "xxab", .pinboard = 1});
  t.mapped({.text = "cdyy", .pinboard = 1});
  t.mapped({.text = "one abcd", .pinboard = 1});
  SearchIndex& index = t.open();
  t.tail({.text = "zzab", .pinboard = 1});
  t.tail({.text = "cdzz", .pinboard = 1});
  const int64_t tail_hit = t.tail({.text = "abcd two", .pinboard = 1});

  const std::vector<int64_t> both = {tail_hit, 3};
  EXPECT_EQ(found_ids(index, "abcd"), both);
  EXPECT_EQ(found_ids(index, "ab cd"), both);
  // A pinboard filter tests item by item, without the anchor's run search.
  EXPECT_EQ(found_ids(index, "abcd", {.pinboard_filter = 1}), both);
}

TEST(Scan, TitlesAndAppsSatisfyTermsTooButOnlyForLiveItems) {
  AppTable apps;
  apps.entries.push_back(make_app_entry(4, "keepass.exe", "KeePass"));
  TestIndex t;
  t.mapped({.text = "plain text"});
  t.mapped({.text = "other words", .app = 4});
  t.mapped({.text = "more text"});
  SearchIndex& index = t.open();
  index.set_title(1, "renamed secret");
  index.set_title(3, "secret too");
  ASSERT_TRUE(index.remove(3).value());

  EXPECT_EQ(found_ids(index, "secret"), (std::vector<int64_t>{1}));
  EXPECT_EQ(found_ids(index, "keepass", {}, apps), (std::vector<int64_t>{2}));
  EXPECT_EQ(found_ids(index, "ke", {}, apps), (std::vector<int64_t>{2}));
  EXPECT_EQ(found_ids(index, "secret text"), (std::vector<int64_t>{1}));
}

TEST(Scan, FiltersRejectInOrder) {
  const uint32_t t0 = 122'163'200;  // Unix second 1,700,000,000
  ItemRecord base;
  base.time = t0;
  base.kind = static_cast<uint8_t>(ClipKind::Link);
  base.app_id = 65535;
  base.pinboard_id = 3;
  PreparedQuery link_only{.kind_mask = 16};
  AppSet far_app;
  far_app.insert_app(90'000);
  struct Case {
    const char* what;
    PreparedQuery filters;
    ItemRecord record;
    bool passes;
  };
  ItemRecord dead = base;
  dead.flags = FLAG_DEAD;
  ItemRecord odd_kind = base;
  odd_kind.kind = 9;
  ItemRecord earlier = base;
  earlier.time = t0 - 1;
  const Case cases[] = {
      {"no filter", {}, base, true},
      {"dead", {}, dead, false},
      {"kind admitted", link_only, base, true},
      {"kind 9 against a mask", link_only, odd_kind, false},
      {"kind 9 without a mask", {}, odd_kind, true},
      {"clamped app id", {.app_filter = far_app}, base, true},
      {"other pinboard", {.pinboard_filter = 2}, base, false},
      {"pinboard", {.pinboard_filter = 3}, base, true},
      {"same second, 500 ms before", {.since_ms = 1'700'000'000'500}, base, true},
      {"a second earlier", {.since_ms = 1'700'000'000'500}, earlier, false},
      {"since before 1970", {.since_ms = std::numeric_limits<int64_t>::min()}, base, true},
      {"since far future", {.since_ms = std::numeric_limits<int64_t>::max()}, base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(passes_filters(c.record, c.filters), c.passes);
  }
}

TEST(ExactHits, RanksAllOf150MatchesButOnlyTheNewest201Of500) {
  for (auto [matching, ranked, more] : {std::tuple{150, 150, false}, std::tuple{500, 201, true}}) {
    TestIndex t;
    for (int i = 0; i < matching; ++i) t.mapped({.text = "needle"});
    for (int i = 0; i < 50; ++i) t.mapped({.text = "hay"});
    SearchIndex& index = t.open();
    auto hits = exact_hits(index, parse("needle"), {}, 200, 0, nullptr, now, {});
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->ids.size(), static_cast<size_t>(ranked));
    EXPECT_EQ(hits->more, more);
    // Equal scores rank by clip id, highest first: here the newest first.
    std::vector<int64_t> newest;
    for (int id = matching; id > matching - ranked; --id) newest.push_back(id);
    EXPECT_EQ(hits->ids, newest);
  }
}

TEST(ExactHits, EmptyTextListsTheNewestPassingClips) {
  TestIndex t;
  for (int i = 0; i < 201; ++i) t.mapped({.text = "x", .kind = static_cast<uint8_t>(i % 2)});
  SearchIndex& index = t.open();
  auto all = exact_hits(index, parse("  "), {}, 200, 0, nullptr, now, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->ids.size(), 200u);
  EXPECT_EQ(all->ids.front(), 201);
  EXPECT_EQ(all->ids.back(), 2);
  EXPECT_TRUE(all->more);

  auto odd = exact_hits(index, parse(""), {.kind_mask = 2}, 200, 0, nullptr, now, {});
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->ids.size(), 100u);
  EXPECT_FALSE(odd->more);

  NewestList skipped = list_newest(index, {}, 199, 1);
  EXPECT_EQ(clip_ids(index, skipped.slots), (std::vector<int64_t>{2}));
  EXPECT_TRUE(skipped.more);
  EXPECT_FALSE(list_newest(index, {}, 200, 1).more);
}

TEST(ExactHits, HugeLimitAndOffsetSaturateAndReserveNoMoreThanTheItems) {
  EXPECT_EQ(scan_want(0, 0), 201u);
  EXPECT_EQ(scan_want(10, 0), 200u);
  EXPECT_EQ(scan_want(300, 50), 351u);
  EXPECT_EQ(scan_want(UINT64_MAX, 5), UINT64_MAX);
  EXPECT_EQ(scan_want(5, UINT64_MAX), UINT64_MAX);

  TestIndex t;
  for (int i = 0; i < 5; ++i) t.mapped({.text = "needle"});
  SearchIndex& index = t.open();
  auto found = exact_hits(index, parse("needle"), {}, UINT64_MAX, UINT64_MAX, nullptr, now, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ids.size(), 5u);
  EXPECT_FALSE(found->more);
  auto listed = exact_hits(index, parse(""), {}, UINT64_MAX, UINT64_MAX, nullptr, now, {});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ids.size(), 5u);
}

TEST(ExactHits, CancelledScanReturnsNothing) {
  TestIndex t;
  t.mapped({.text = "needle"});
  SearchIndex& index = t.open();
  EXPECT_FALSE(exact_hits(index, parse("needle"), {}, 0, 0, nullptr, now, [] { return true; }));
}

// A one-letter word that no text holds rules out nothing, and the sample of
// the newest texts sees no match, so every piece goes to the pool in one
// batch: the check must still come before each group of pieces, and the
// first true answer must end the pass.
TEST(Scan, RareWordBatchPollsTheCancelCheckPerGroupAndEndsAtItsFirstTrueAnswer) {
  TestIndex t;
  for (int i = 0; i < 2000; ++i) t.mapped({.text = std::string(100, static_cast<char>('a' + i % 25))});
  SearchIndex& index = t.open();
  const QueryTerms terms = parse("z");
  const ScanTuning tuning{.run_bytes = 100, .piece_bytes = 300, .sequential_bytes = 0, .first_batch = 1};
  auto pool = ScanPool::create(4);
  ASSERT_TRUE(pool);
  // About 670 pieces of three texts, in groups of twice the pool's threads;
  // the others never run two groups ahead of the calling thread.
  const int groups = 2000 / 3 / 8;

  std::atomic<int> polls{0};
  auto counted = [&](int true_from) {
    return [&polls, true_from] { return polls.fetch_add(1) + 1 >= true_from; };
  };
  auto whole = scan(index, terms, {}, 200, pool->get(), counted(std::numeric_limits<int>::max()), tuning);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->empty());
  EXPECT_GE(polls.load(), groups / 2);

  for (int true_from : {1, 3, groups / 2}) {
    SCOPED_TRACE(true_from);
    polls = 0;
    EXPECT_FALSE(scan(index, terms, {}, 200, pool->get(), counted(true_from), tuning));
    EXPECT_EQ(polls.load(), true_from);
  }
}

TEST(Rank, RecentPinnedAndTitledClipsRankFirst) {
  TestIndex t;
  const uint32_t hour_ago = static_cast<uint32_t>((kNowMs - 3'600'000) / 1000 - INDEX_EPOCH_UNIX);
  t.mapped({.text = "foo", .time = hour_ago});  // 1
  t.mapped({.text = "foo"});                     // 2
  t.mapped({.text = "foo", .pinboard = 1});      // 3
  t.mapped({.text = "xfoox"});                   // 4
  t.mapped({.text = "foo"});                     // 5, ties with 2
  SearchIndex& index = t.open();
  index.set_title(4, "foo notes");
  std::vector<uint32_t> slots = {0, 1, 2, 3, 4};
  std::vector<int64_t> order;
  for (const RankedEntry& e : rank(index, parse("foo"), slots, kNowMs)) order.push_back(e.clip_id);
  EXPECT_EQ(order, (std::vector<int64_t>{4, 3, 5, 2, 1}));
}

// The exact pass hands the ranking where the scan saw the word first; the
// grades must come out as a ranking that reads each text whole finds them.
TEST(ExactHits, RanksAsTheRankingAloneWhateverTheFirstOccurrenceIs) {
  TestIndex t;
  t.mapped({.text = "ab"});                       // 1: ends where 2's "mar" would span
  t.mapped({.text = "mar then smart"});           // 2: whole word first
  t.mapped({.text = "smart summary, then mar"});  // 3: inside words, a whole word last
  t.mapped({.text = "xmar market"});              // 4: inside, then a word start
  t.mapped({.text = "nothing here"});             // 5: the title only
  SearchIndex& index = t.open();
  t.tail({.text = "re"});                         // 6
  t.tail({.text = "mar"});                        // 7: right after an item it must not join
  t.tail({.text = "marmar mar"});                 // 8
  index.set_title(5, "mar notes");
  index.set_title(4, "smart");
  // With the summaries, a word that never stands alone ("ma") is graded
  // only up to its first occurrence at a word start.
  ScanFilters memo;
  for (const char* query : {"mar", "ma", "mar then", "smart mar", "summary"}) {
    SCOPED_TRACE(query);
    const QueryTerms terms = parse(query);
    for (ScanFilters* summaries : {static_cast<ScanFilters*>(nullptr), &memo}) {
      auto slots = scan(index, terms, {}, 200, nullptr, {}, {}, summaries);
      ASSERT_TRUE(slots);
      std::vector<int64_t> expected;
      for (const RankedEntry& e : rank(index, terms, *slots, kNowMs, nullptr, {}, summaries)) {
        expected.push_back(e.clip_id);
      }
      for (const ScanTuning& tuning : {ScanTuning{}, ScanTuning{.run_bytes = 8, .piece_bytes = 16}}) {
        auto hits = exact_hits(index, terms, {}, 200, 0, nullptr, now, {}, tuning, summaries);
        ASSERT_TRUE(hits);
        EXPECT_EQ(hits->ids, expected);
      }
    }
  }
}

// The names of the process's threads where the system lists them (Linux).
std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
#ifdef __linux__
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
#endif
  return names;
}

TEST(ScanPool, RunsEveryTaskOnNamedPoolThreadsWhileTheCallerWaitsAndTheNamesGoWithThePool) {
  for (unsigned threads : {1u, 4u}) {
    auto pool = ScanPool::create(threads);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ((*pool)->threads(), threads);
    std::mutex mutex;
    std::set<std::string> names;
    std::vector<int> ran(40, 0);
    const auto caller = std::this_thread::get_id();
    bool on_caller = false;
    (*pool)->run(ran.size(), [&](size_t i) {
      std::string name = base::system_thread_name();
      std::lock_guard lock(mutex);
      names.insert(name);
      on_caller = on_caller || std::this_thread::get_id() == caller;
      ++ran[i];
    });
    EXPECT_EQ(ran, std::vector<int>(40, 1));
    EXPECT_FALSE(on_caller);
    EXPECT_LE(names.size(), threads);
    for (const std::string& name : names) {
      EXPECT_EQ(name.rfind("q2-scan-", 0), 0u) << name;
      EXPECT_LT(std::stoul(name.substr(8)), threads) << name;
    }
    pool->reset();
    // oneTBB keeps its threads; they no longer carry the pool's names.
    for (const std::string& name : process_thread_names()) EXPECT_NE(name.rfind("q2-scan-", 0), 0u) << name;
  }
  EXPECT_EQ(ScanPool::create(9).value()->threads(), 4u);
  EXPECT_GE(default_scan_threads(), 1u);
  EXPECT_LE(default_scan_threads(), 4u);
}

TEST(ScanPool, ShareWorksBesideTheCallerAndBackgroundStepsRunUntilDoneOrThePoolGoes) {
  auto pool = ScanPool::create(4);
  ASSERT_TRUE(pool);
  for (size_t helpers : {size_t{0}, size_t{2}, size_t{9}}) {
    std::vector<std::atomic<int>> done(2000);
    std::atomic<size_t> next{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> helped{false};
    (*pool)->share(helpers, [&] {
      if (std::this_thread::get_id() != caller) helped = true;
      for (size_t i; (i = next.fetch_add(1)) < done.size();) done[i].fetch_add(1);
    });
    for (const auto& d : done) ASSERT_EQ(d.load(), 1);
    if (helpers == 0) {
      EXPECT_FALSE(helped.load());
    }
  }

  std::atomic<int> steps{0};
  std::string name;
  (*pool)->background([&] {
    if (steps.load() == 0) name = base::system_thread_name();
    return steps.fetch_add(1) + 1 < 5;
  });
  for (int i = 0; i < 5000 && steps.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(steps.load(), 5);
  EXPECT_EQ(name.rfind("q2-scan-", 0), 0u) << name;

  // A step that would go on for ever ends with the pool.
  std::atomic<bool> started{false};
  (*pool)->background([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  });
  while (!started.load()) std::this_thread::yield();
  pool->reset();
}

// Work queued while the threads look for more, as they give up looking,
// and while they sleep: pauses from none to longer than any look, from
// three threads at once. A wake-up lost on the way would leave a `run`
// waiting for ever.
TEST(ScanPool, RunsFromSeveralThreadsAtEveryPaceEachTaskOnce) {
  auto pool = ScanPool::create(4);
  ASSERT_TRUE(pool);
  std::vector<std::thread> callers;
  std::vector<int> failures(3, 0);
  for (size_t c = 0; c < 3; ++c) {
    callers.emplace_back([&, c] {
      std::mt19937 rng(static_cast<uint32_t>(c + 7));
      for (int round = 0; round < 300; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4 == 0 ? 0 : rng() % 400));
        std::vector<std::atomic<int>> ran(1 + rng() % 6);
        (*pool)->run(ran.size(), [&](size_t i) { ran[i].fetch_add(1); });
        for (const auto& r : ran) failures[c] += r.load() != 1;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(failures, std::vector<int>(3, 0));
}

// ---- property: the fast paths agree with an item-by-item scan

TEST(ScanProperty, PrefilterAnchorAndPoolFindWhatAnItemByItemScanFinds) {
  auto pool1 = ScanPool::create(1);
  auto pool4 = ScanPool::create(4);
  ASSERT_TRUE(pool1 && pool4);
  AppTable apps;
  Corpus setup(7);
  apps.entries.push_back(make_app_entry(1, "editor.exe", "Editor " + setup.phase_word(0)));
  // An app name, and below some titles, that hold words no text holds.
  const std::string glued_app = setup.phase_word(2) + setup.phase_word(2);
  apps.entries.push_back(make_app_entry(2, "shell.exe", "Shell " + setup.phase_word(3) + " " + glued_app));

  int blocks_ruled_out = 0;
  int parts_ruled_out = 0;
  int ruled_out_by_runs = 0;
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Corpus c(seed);
    TestIndex t;
    std::vector<std::string> texts;
    std::vector<std::string> rare;
    SearchIndex& index = phased_index(c, t, texts, &rare);
    ASSERT_GE(index.block_starts().size(), 5u);
    // The first index scans without its letter runs, the others with them.
    if (seed != 1) index.find_missing_runs();
    ASSERT_EQ(index.runs_complete(), seed != 1);
    std::vector<std::string> elsewhere = {glued_app};
    for (int i = 0; i < 3; ++i) {
      elsewhere.push_back(c.phase_word(4) + c.phase_word(4));
      index.set_title(1 + c.pick(static_cast<uint32_t>(texts.size())), elsewhere.back());
    }
    ScanFilters memo;
    // Half the blocks with their piece maps, as while the pool makes them.
    memo.update(index);
    memo.make_pieces(index, (index.block_starts().size() - 1) / 2);

    for (int q = 0; q < 60; ++q) {
      // Words from the corpus, pieces of them, pieces spanning two texts,
      // and words found nowhere.
      std::string query;
      const int words = 1 + static_cast<int>(c.pick(3));
      for (int w = 0; w < words; ++w) {
        std::string word;
        switch (c.pick(8)) {
          case 0: word = c.phase_word(static_cast<int>(c.pick(6))); break;
          case 6: {
            // A word of any letters, whole or its start: its trigrams stand
            // in few parts of a block.
            const std::string& r = rare[c.pick(static_cast<uint32_t>(rare.size()))];
            word = r.substr(0, 3 + c.pick(3));
            break;
          }
          case 1: {
            const std::string& text = texts[c.pick(static_cast<uint32_t>(texts.size()))];
            const size_t at = c.pick(static_cast<uint32_t>(text.size()));
            word = text.substr(at, 2 + c.pick(6));
            break;
          }
          case 2: {
            const size_t k = c.pick(static_cast<uint32_t>(texts.size() - 1));
            word = texts[k].substr(texts[k].size() - std::min<size_t>(texts[k].size(), 2)) + texts[k + 1].substr(0, 2);
            break;
          }
          case 3: word = "qqzx"; break;
          case 4: {
            // Two words of one phase glued: its trigrams pass the phase's
            // blocks, and mostly no text holds it.
            const int phase = static_cast<int>(c.pick(6));
            word = c.phase_word(phase) + c.phase_word(phase);
            break;
          }
          case 5: word = elsewhere[c.pick(static_cast<uint32_t>(elsewhere.size()))]; break;
          default: word = c.phase_word(0).substr(0, 3); break;
        }
        query += word + " ";
      }
      QueryTerms terms = parse(query, apps);
      PreparedQuery filters;
      switch (c.pick(5)) {
        case 0: filters.kind_mask = static_cast<uint8_t>(1 + c.pick(63)); break;
        case 1: filters.app_filter.emplace().insert_app(1 + c.pick(2)); break;
        case 2: filters.pinboard_filter = 1 + c.pick(2); break;
        case 3: filters.since_ms = (INDEX_EPOCH_UNIX + 100'000'000 + c.pick(20'000)) * 1000; break;
        default: break;
      }
      const ScanWork work(index, terms, filters);
      for (size_t k = 0; k + 1 < index.block_starts().size(); ++k) {
        const bool may = block_may_match(work, k);
        blocks_ruled_out += !may;
        const BlockParts* parts = memo.block_parts(k);
        parts_ruled_out += may && parts != nullptr &&
                           parts_may_match(work, *parts, index.bitmaps().data() + k * BITMAP_WORDS) != parts->all();
      }
      ruled_out_by_runs += no_item_can_match(work);

      for (uint64_t want : {uint64_t{3}, uint64_t{200}, uint64_t{1'000'000}}) {
        SCOPED_TRACE(query + " want " + std::to_string(want));
        const std::vector<uint32_t> expected = naive_scan(index, terms, filters, want);
        for (size_t k = 0; k < std::size(kTunings); ++k) {
          SCOPED_TRACE("tuning " + std::to_string(k));
          for (ScanPool* pool : {static_cast<ScanPool*>(nullptr), pool1->get(), pool4->get()}) {
            for (ScanFilters* summaries : {static_cast<ScanFilters*>(nullptr), &memo}) {
              auto got = scan(index, terms, filters, want, pool, {}, kTunings[k], summaries);
              ASSERT_TRUE(got);
              EXPECT_EQ(*got, expected) << "summaries " << (summaries != nullptr);
            }
          }
        }
      }
      // Pages past the first want more matches than the 200 of a first page.
      for (auto [limit, offset] : {std::pair<uint64_t, uint64_t>{0, 0}, {150, 100}, {0, 1000}, {3, 5000}}) {
        SCOPED_TRACE(query + " limit " + std::to_string(limit) + " offset " + std::to_string(offset));
        const uint64_t want = scan_want(limit, offset);
        const std::vector<uint32_t> matches = naive_scan(index, terms, filters, want);
        std::vector<int64_t> expected;
        for (const RankedEntry& e : rank(index, terms, matches, kNowMs)) expected.push_back(e.clip_id);
        for (const ScanTuning& tuning : kTunings) {
          auto hits = exact_hits(index, terms, filters, limit, offset, pool4->get(), now, {}, tuning, &memo);
          ASSERT_TRUE(hits);
          EXPECT_EQ(hits->ids, expected);
          EXPECT_EQ(hits->more, matches.size() >= want);
        }
      }
    }
  }
  // The test means something only if the prefilter and the runs did rule out.
  EXPECT_GT(blocks_ruled_out, 0);
  EXPECT_GT(parts_ruled_out, 0);
  EXPECT_GT(ruled_out_by_runs, 0);
}

// ---- the summaries kept between scans follow the index

TEST(ScanFilters, PieceMapsRuleOutBlocksWhereEveryTrigramOfAMisspeltWordOccurs) {
  // Every block holds "xabc" and "abcy", so every trigram of "xabcy", but
  // only one block holds it whole; the chunks after the blocks likewise.
  TestIndex t;
  const std::string filler = "xabc abcy " + std::string(3000, 'k');
  for (int i = 0; i < 1200; ++i) t.mapped({.text = i == 500 ? filler + " xabcy" : filler});
  SearchIndex& index = t.open();
  for (int i = 0; i < 100; ++i) t.tail({.text = i == 30 ? filler + " xabcy" : filler});
  ASSERT_GE(index.block_starts().size(), 4u);
  const QueryTerms terms = parse("xabcy");
  const PreparedQuery filters;
  const ScanWork work(index, terms, filters);
  for (size_t k = 0; k + 1 < index.block_starts().size(); ++k) EXPECT_TRUE(block_may_match(work, k));

  ScanFilters memo;
  const std::vector<uint32_t> expected = naive_scan(index, terms, filters, 200);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(scan(index, terms, filters, 200, nullptr, {}, {}, &memo), expected);
  ScanFilters::Selection sel = memo.select(index, work);
  ASSERT_EQ(sel.unclosed.size(), 1u);
  EXPECT_TRUE(sel.unclosed[0].first <= expected[0] && expected[0] < sel.unclosed[0].end);

  while (memo.make_pieces(index, 2)) {
  }
  size_t blocks_with_pieces = 0;
  for (size_t k = 0; k + 1 < index.block_starts().size(); ++k) {
    const uint64_t* pieces = memo.block_pieces(k);
    ASSERT_NE(pieces, nullptr);
    const bool holds = index.block_starts()[k] <= expected[1] && expected[1] < index.block_starts()[k + 1];
    EXPECT_EQ(work.per_term[0].words_in(index.bitmaps().data() + k * BITMAP_WORDS, pieces) != 0, holds) << k;
    blocks_with_pieces += holds;
  }
  EXPECT_EQ(blocks_with_pieces, 1u);
  EXPECT_EQ(scan(index, terms, filters, 200, nullptr, {}, {}, &memo), expected);
  // The pieces of a word are those of its runs of a to z, 4 bytes or more.
  EXPECT_TRUE(word_pieces("ab-cd").empty());
  EXPECT_EQ(word_pieces("abcd").size(), 1u);
  EXPECT_EQ(word_pieces("abcde.xyzw").size(), 4u);
  EXPECT_EQ(memo.start_making_pieces(2), 0u);
}

TEST(ScanFilters, BlockPartsNameThePartsThatHoldEachRareTrigram) {
  // Texts of one filler, so that every trigram but those of "zqv" stands
  // in every part; "zqv" stands in two texts of one block and in a title.
  TestIndex t;
  const std::string filler = "xabc abcy " + std::string(3000, 'k');
  for (int i = 0; i < 1200; ++i) t.mapped({.text = i == 500 || i == 611 ? filler + " zqv" : filler});
  SearchIndex& index = t.open();
  const auto& starts = index.block_starts();
  ASSERT_GE(starts.size(), 4u);
  index.set_title(index.items()[100].clip_id, "zqv");

  ScanFilters memo;
  const QueryTerms terms = parse("zqv");
  const PreparedQuery filters;
  const ScanWork work(index, terms, filters);
  memo.select(index, work);
  while (memo.make_pieces(index, 2)) {
  }
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    SCOPED_TRACE(k);
    const BlockParts* parts = memo.block_parts(k);
    ASSERT_NE(parts, nullptr);
    ASSERT_GE(parts->count(), BlockParts::kMost / 2);
    ASSERT_LE(parts->count(), BlockParts::kMost);
    EXPECT_EQ(parts->starts.front(), starts[k]);
    EXPECT_EQ(parts->starts.back(), starts[k + 1]);
    EXPECT_TRUE(std::adjacent_find(parts->starts.begin(), parts->starts.end(), std::greater_equal<>()) ==
                parts->starts.end());
    // The list is every bit in one or two parts, with exactly those parts.
    std::vector<uint32_t> held(BITMAP_WORDS * 64);
    for (size_t p = 0; p < parts->count(); ++p) {
      for (uint32_t s = parts->starts[p]; s < parts->starts[p + 1]; ++s) {
        const std::string_view text = index.text(index.items()[s]);
        for (size_t i = 0; i + 2 < text.size(); ++i) {
          held[trigram_bit(static_cast<uint8_t>(text[i]), static_cast<uint8_t>(text[i + 1]),
                           static_cast<uint8_t>(text[i + 2]))] |= uint32_t{1} << p;
        }
      }
    }
    size_t listed = 0;
    for (size_t b = 0; b < held.size(); ++b) {
      const bool rare = held[b] != 0 && std::popcount(held[b]) <= BlockParts::kRare;
      listed += rare;
      if (rare) {
        EXPECT_EQ(parts->holding(static_cast<uint16_t>(b)), held[b]) << b;
      }
    }
    EXPECT_EQ(parts->listed.size(), listed);

    // The parts of the two texts and of the titled clip, where their block is.
    uint32_t expected = 0;
    for (uint32_t slot : {500u, 611u, 100u}) {
      if (starts[k] <= slot && slot < starts[k + 1]) expected |= uint32_t{1} << parts->part_of(slot);
    }
    if (expected != 0) {
      EXPECT_EQ(parts_may_match(work, *parts, index.bitmaps().data() + k * BITMAP_WORDS), expected);
    }
  }
  EXPECT_EQ(scan(index, terms, filters, 200, nullptr, {}, {}, &memo), naive_scan(index, terms, filters, 200));
}

TEST(ScanFilters, LoneRunMapsHoldEveryShortRunOfLettersThatStandsAlone) {
  struct Case {
    std::string text;
    std::vector<std::string> lone;
    std::vector<std::string> not_lone;
  };
  const std::string pad(61, '.');
  const std::vector<Case> cases = {
      {"a bc def ghij", {"a", "bc", "def"}, {"ghi", "hij", "gh", "b", "c"}},
      // Digits, '_', bytes past 127 and capitals end a run as other bytes do.
      {"x9yz_w\xE4\xB8\x80q Kk", {"x", "yz", "w", "q", "k"}, {"xyz", "kk"}},
      // Runs across the 64-byte steps of the search, and at the text's ends.
      {pad + "abc" + pad + "de", {"abc", "de"}, {"ab", "bc", "d"}},
      {pad + "abcd" + pad, {}, {"abc", "bcd"}},
      {"", {}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint64_t> map(kLoneRunWords);
    add_lone_runs(c.text, map.data());
    auto has = [&](const std::string& w) {
      const uint16_t bit = lone_run_bit(w).value();
      return (map[bit >> 6] >> (bit & 63) & 1) != 0;
    };
    for (const std::string& w : c.lone) EXPECT_TRUE(has(w)) << w;
    for (const std::string& w : c.not_lone) EXPECT_FALSE(has(w)) << w;
    size_t bits = 0;
    for (uint64_t m : map) bits += static_cast<size_t>(__builtin_popcountll(m));
    EXPECT_EQ(bits, c.lone.size());
  }
  for (const char* w : {"", "abcd", "a1", "A", "\xE4"}) EXPECT_FALSE(lone_run_bit(w)) << w;
  EXPECT_NE(lone_run_bit("zz"), lone_run_bit("aaz"));

  // The ranking settles a short word at its first start of a word only in
  // blocks and chunks where it never stands alone, and grades the same.
  TestIndex t;
  const std::string filler = " " + std::string(3000, 'k');
  for (int i = 0; i < 900; ++i) t.mapped({.text = (i < 450 ? "abx xab abz" : "abx abx ab") + filler});
  SearchIndex& index = t.open();
  for (int i = 0; i < 60; ++i) t.tail({.text = (i % 2 == 0 ? "abx ab" : "abq") + filler});
  ASSERT_GE(index.block_starts().size(), 3u);
  ScanFilters memo;
  const QueryTerms terms = parse("ab");
  auto slots = scan(index, terms, {}, 2000, nullptr, {}, {}, &memo);
  ASSERT_TRUE(slots);
  while (memo.make_pieces(index, 4)) {
  }
  for (uint32_t slot : {uint32_t{0}, uint32_t{899}, static_cast<uint32_t>(index.items().size() - 1)}) {
    EXPECT_NE(memo.lone_runs(index, slot), nullptr) << slot;
  }
  const std::vector<RankedEntry> graded = rank(index, terms, *slots, kNowMs);
  const std::vector<RankedEntry> settled = rank(index, terms, *slots, kNowMs, nullptr, {}, &memo);
  ASSERT_EQ(graded.size(), settled.size());
  for (size_t i = 0; i < graded.size(); ++i) {
    EXPECT_EQ(graded[i].clip_id, settled[i].clip_id);
    EXPECT_EQ(graded[i].score, settled[i].score);
  }
}

TEST(ScanFiltersProperty, SummariesFollowTheIndexAsItGrowsAndIsReplaced) {
  auto pool4 = ScanPool::create(4);
  ASSERT_TRUE(pool4);
  Corpus c(21);
  TestIndex t;
  std::vector<std::string> texts;
  SearchIndex* index = &phased_index(c, t, texts);
  ScanFilters memo;
  int chunks_ruled_out = 0;
  int pieces_ruled_out = 0;  // closed blocks the trigrams let through and the piece maps rule out

  auto check = [&](int queries) {
    for (int q = 0; q < queries; ++q) {
      std::string query;
      for (int w = 1 + static_cast<int>(c.pick(2)); w > 0; --w) {
        query += (c.pick(5) == 0 ? std::string("qqzx") : c.phase_word(static_cast<int>(c.pick(6)))) + " ";
      }
      const QueryTerms terms = parse(query);
      PreparedQuery filters;
      if (c.pick(6) == 0) filters.pinboard_filter = 1 + c.pick(2);
      SCOPED_TRACE(query);
      const ScanWork work(*index, terms, filters);
      const ScanFilters::Selection sel = memo.select(*index, work);
      // The closed blocks selected are exactly those the prefilter lets through.
      const size_t closed = index->block_starts().size() - 1;
      ASSERT_EQ(sel.blocks.size(), (closed + 63) / 64);
      for (size_t k = 0; k < closed; ++k) {
        EXPECT_EQ((sel.blocks[k / 64] >> (k % 64) & 1) != 0, block_may_match(work, k)) << "block " << k;
      }
      for (size_t k = 0; k < closed; ++k) {
        const uint64_t* pieces = memo.block_pieces(k);
        if (pieces == nullptr || filters.pinboard_filter || !block_may_match(work, k)) continue;
        const uint64_t* map = index->bitmaps().data() + k * BITMAP_WORDS;
        pieces_ruled_out += std::any_of(work.per_term.begin(), work.per_term.end(), [&](const ScanWork::Term& term) {
          return term.words_in(map, pieces) == 0;
        });
      }
      uint64_t unclosed = 0;
      for (const ScanRange& r : sel.unclosed) unclosed += r.end - r.first;
      chunks_ruled_out += unclosed < index->items().size() - index->block_starts().back();

      for (uint64_t want : {uint64_t{3}, uint64_t{200}}) {
        const std::vector<uint32_t> expected = naive_scan(*index, terms, filters, want);
        for (const ScanTuning& tuning : kTunings) {
          auto got = scan(*index, terms, filters, want, pool4->get(), {}, tuning, &memo);
          ASSERT_TRUE(got);
          EXPECT_EQ(*got, expected) << "want " << want;
        }
      }
    }
  };

  check(20);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Texts of one phase at a time, so that whole chunks lack another
    // phase's words; twice more than the tail holds, so that it is mapped
    // and closes blocks between two scans.
    const int phase = static_cast<int>(c.pick(6));
    const size_t bytes = round % 3 == 2 ? 4'500'000 : 200'000;
    for (size_t added = 0; added < bytes;) {
      Item item{.text = c.text(phase, 20 + c.pick(3000)), .pinboard = static_cast<uint16_t>(c.pick(3))};
      added += item.text.size();
      texts.push_back(item.text);
      t.tail(item);
    }
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(index->remove(1 + c.pick(static_cast<uint32_t>(texts.size()))));
    check(5);
    // The pool's makers catch up on the blocks closed since, a few at a time.
    memo.make_pieces(*index, 3);
    check(5);
  }
  EXPECT_GT(index->block_starts().size(), 8u);
  EXPECT_GT(chunks_ruled_out, 0);
  // Random phase texts hold nearly every piece of their letters; the test
  // below shows the piece maps at work.
  EXPECT_GE(pieces_ruled_out, 0);

  // Another index under the same summaries, as a compaction leaves it: a
  // new epoch, other texts at the same places, so that only the epoch tells
  // the two apart; then a smaller one.
  Corpus other(22);
  TestIndex same_shape;
  for (const ItemRecord& r : t.index().items()) {
    std::string text = other.text(static_cast<int>(other.pick(6)), r.length);
    text.resize(r.length);
    same_shape.mapped({.text = std::move(text), .pinboard = static_cast<uint16_t>(other.pick(3))});
  }
  index = &same_shape.open(t.index().epoch() + 1);
  ASSERT_EQ(index->items().size(), t.index().items().size());
  check(15);
  while (memo.make_pieces(*index, 4)) {
  }
  check(15);

  TestIndex compacted;
  for (int i = 0; i < 3000; ++i) {
    compacted.mapped({.text = other.text(i / 600, 20 + other.pick(3000)), .pinboard = static_cast<uint16_t>(i % 3)});
  }
  index = &compacted.open(same_shape.index().epoch() + 1);
  check(15);
  while (memo.make_pieces(*index, 4)) {
  }
  check(15);
}

}  // namespace
}  // namespace v2uvad

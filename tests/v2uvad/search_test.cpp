/*
 * Runs the search thread on scripted passes instead of a store, so a test decides when a pass is
 * busy and can tell from the page which request was answered. A submitted query goes through the
 * handle's thread to ScriptedPasses, and the response comes back into Responses. Holding a pass
 * needs this order: submit "hold", wait until it is held, submit the newer queries, then open the
 * gate. Each handle is dropped before the recorded list is checked. The page arithmetic and the
 * blank-text check are plain functions, tested without a thread.
 */
#include "search_responses.h"
#include "v2uvad/search/search.h"

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread.h"

namespace v2uvad {
namespace {

// Passes that record what they served and can hold a request until the test
// opens a gate; a held request returns nothing when it was cancelled by then.
class ScriptedPasses {
 public:
  // The pass captures this object, so the object must outlive the handle whose thread calls it;
  // the tests declare it first, so it is destroyed last.
  SearchPasses passes() {
    return SearchPasses{.exact = [this](const SearchRequest& request, const CancelCheck& cancel) {
      return run(request, cancel);
    }};
  }

  // held_ is set once and never cleared, so this waits for the first held request only; later
  // calls return at once.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return held_; });
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> served() {
    std::lock_guard lock(mutex_);
    return served_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }

 private:
  // The query and the thread's name are recorded before the wait, so a held request that ends up
  // cancelled still shows in served(). Waiting releases mutex_, which lets open_gate() and
  // served() in.
  std::optional<SearchHits> run(const SearchRequest& request, const CancelCheck& cancel) {
    std::unique_lock lock(mutex_);
    served_.push_back(request.query);
    thread_names_.emplace_back(base::current_thread_name());
    if (request.query == "hold") {
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return gate_open_; });
      if (cancel()) return std::nullopt;
    }
    // The one id is the length of the query: "ccc" gives 3, so the page alone tells which request
    // was answered.
    return SearchHits{.ids = {static_cast<int64_t>(request.query.size())}, .more = false};
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool gate_open_ = false;
  std::vector<std::string> served_;
  std::vector<std::string> thread_names_;
};

TEST(SearchThread, OnlyTheNewestOfRequestsQueuedBehindARunningSearchIsAnswered) {
  ScriptedPasses scripted;
  Responses responses;
  {
    SearchHandle handle = SearchHandle::spawn(scripted.passes(), responses.callback());
    EXPECT_EQ(handle.submit(query("hold")), 1u);
    scripted.wait_until_held();
    // These three arrive while the thread is stuck in generation 1. Each submit makes the earlier
    // ones outdated, so "a" and "bb" are never served, and "hold" finds itself cancelled once the
    // gate opens.
    EXPECT_EQ(handle.submit(query("a")), 2u);
    EXPECT_EQ(handle.submit(query("bb")), 3u);
    EXPECT_EQ(handle.submit(query("ccc")), 4u);
    scripted.open_gate();
    ASSERT_TRUE(responses.wait_for(1));
  }

  EXPECT_EQ(scripted.served(), (std::vector<std::string>{"hold", "ccc"}));
  for (const std::string& name : scripted.names()) EXPECT_EQ(name, "q2-searcher");
  ASSERT_EQ(responses.list.size(), 1u);
  EXPECT_EQ(responses.list[0].generation, 4u);
  EXPECT_EQ(responses.list[0].phase, SearchPhase::Exact);
  EXPECT_EQ(responses.list[0].page.ids, (std::vector<int64_t>{3}));
}

TEST(SearchThread, CancelledPassSendsNothing) {
  ScriptedPasses scripted;
  Responses responses;
  SearchHandle handle = SearchHandle::spawn(scripted.passes(), responses.callback());
  handle.submit(query("hold"));
  scripted.wait_until_held();
  // A newer generation exists from the moment of the submit; the channel
  // holds a request the thread will serve once the held pass returns.
  handle.submit(query("next"));
  scripted.open_gate();
  ASSERT_TRUE(responses.wait_for(1));
  // Replacing the handle drops the old one and ends its thread, so the list can be read below
  // without its mutex.
  handle = SearchHandle();

  ASSERT_EQ(responses.list.size(), 1u);
  EXPECT_EQ(responses.list[0].generation, 2u);
}

TEST(SearchThread, ARequestIsAnsweredWithItsGenerationAndPage) {
  ScriptedPasses scripted;
  Responses responses;
  {
    SearchHandle handle = SearchHandle::spawn(scripted.passes(), responses.callback());
    handle.submit(query("abcd"));
    ASSERT_TRUE(responses.wait_for(1));
  }
  ASSERT_EQ(responses.list.size(), 1u);
  EXPECT_EQ(responses.list[0].generation, 1u);
  EXPECT_EQ(responses.list[0].page.ids, (std::vector<int64_t>{4}));
}

// A pass that only ends when cancelled, in either phase: the drop stops it
// (the drop returning at all shows that) and nothing is delivered after the
// responses that came before it.
TEST(SearchThread, DroppingTheHandleStopsThePassInHandWithoutAnAnswer) {
  for (const SearchPhase endless : {SearchPhase::Exact, SearchPhase::Typo}) {
    SCOPED_TRACE(endless == SearchPhase::Exact ? "exact pass" : "typo pass");
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false, stopped = false;
    // Spins until cancelled, so the thread cannot leave the pass by itself: if the drop did not
    // cancel, the test would hang.
    const auto until_cancelled = [&](const CancelCheck& cancel) -> std::optional<SearchHits> {
      {
        std::lock_guard lock(mutex);
        running = true;
        cv.notify_all();
      }
      while (!cancel()) std::this_thread::yield();
      std::lock_guard lock(mutex);
      stopped = true;
      return SearchHits{.ids = {7}, .more = false};  // delivered only if the cancel were ignored
    };
    SearchPasses passes{
        .exact = [&](const SearchRequest&, const CancelCheck& cancel) -> std::optional<SearchHits> {
          if (endless == SearchPhase::Exact) return until_cancelled(cancel);
          return SearchHits{.ids = {1}, .more = false};
        },
        .typo = [&](const SearchRequest&, std::span<const int64_t>,
                    const CancelCheck& cancel) -> std::optional<SearchHits> { return until_cancelled(cancel); }};
    Responses responses;
    // With the exact pass endless nothing may arrive, and wait_for(0) returns at once. With the
    // typo pass endless the exact response comes first and must be waited for, or the drop could
    // race with it.
    const size_t before = endless == SearchPhase::Exact ? 0 : 1;
    {
      SearchHandle handle = SearchHandle::spawn(std::move(passes), responses.callback());
      handle.submit(query("long"));
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return running; });
      lock.unlock();
      ASSERT_TRUE(responses.wait_for(before));
    }
    EXPECT_TRUE(stopped);
    std::lock_guard lock(responses.mutex);
    ASSERT_EQ(responses.list.size(), before);
    if (before == 1) {
      EXPECT_EQ(responses.list[0].phase, SearchPhase::Exact);
    }
  }
}

TEST(SearchThread, BlankTextWithFewHitsEndsAfterTheExactResponse) {
  ScriptedPasses scripted;
  Responses responses;
  {
    SearchHandle handle = SearchHandle::spawn(scripted.passes(), responses.callback());
    handle.submit(query("   "));
    ASSERT_TRUE(responses.wait_for(1));
  }
  ASSERT_EQ(responses.list.size(), 1u);
  EXPECT_EQ(responses.list[0].phase, SearchPhase::Exact);
}

TEST(SearchHandle, HandleWithoutThreadStillCountsGenerations) {
  SearchHandle handle;
  EXPECT_EQ(handle.submit(query("x")), 1u);
  EXPECT_EQ(handle.submit(query("y")), 2u);
}

// Ids fall from 1000, so the id at position k is 1000 - k and a page's first id shows its offset:
// offset 4 gives 996.
SearchHits hits(size_t count, bool more) {
  SearchHits h;
  for (size_t i = 0; i < count; ++i) h.ids.push_back(static_cast<int64_t>(1000 - i));
  h.more = more;
  return h;
}

TEST(SearchPage, PageRules) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* what;
    size_t total;
    bool hits_more;
    uint64_t limit, offset;
    size_t want_n;
    int64_t want_first;  // first id of the page, when any
    bool want_more;
  };
  // A page's flag is true when hits remain behind it; otherwise it is the hits' own flag. With 10
  // hits, limit 3 and offset 4, ids 996 to 994 go out and three remain. In the huge cases a plain
  // offset + limit would wrap: kMax + 5 is 4.
  const Case cases[] = {
      {"limit 0 means 200", 500, false, 0, 0, 200, 1000, true},
      {"short result fits one page", 150, false, 0, 0, 150, 1000, false},
      {"the hits' flag survives an exact fit", 200, true, 200, 0, 200, 1000, true},
      {"offset cuts from the middle", 10, false, 3, 4, 3, 996, true},
      {"last partial page", 10, false, 3, 9, 1, 991, false},
      {"offset at the end gives the hits' flag", 10, true, 3, 10, 0, 0, true},
      {"offset past the end gives the hits' flag", 10, false, 3, 11, 0, 0, false},
      {"huge offset does not wrap", 10, false, 5, kMax, 0, 0, false},
      {"huge limit does not wrap", 10, false, kMax, 2, 8, 998, false},
      {"empty hits", 0, false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchPage page =
        make_search_page(c.limit, c.offset, hits(c.total, c.hits_more), std::chrono::steady_clock::now());
    ASSERT_EQ(page.ids.size(), c.want_n);
    if (c.want_n > 0) {
      EXPECT_EQ(page.ids.front(), c.want_first);
    }
    EXPECT_EQ(page.more, c.want_more);
  }
}

// took_us has 32 bits, about 71 minutes of microseconds, so two hours (7,200,000,000) stop at the
// maximum. A start in the future gives 0 instead of a wrapped difference.
TEST(SearchPage, TookUsCountsFromStartAndSaturates) {
  auto now = std::chrono::steady_clock::now();
  EXPECT_GE(make_search_page(0, 0, {}, now - std::chrono::milliseconds(5)).took_us, 5000u);
  EXPECT_EQ(make_search_page(0, 0, {}, now + std::chrono::hours(1)).took_us, 0u);
  EXPECT_EQ(make_search_page(0, 0, {}, now - std::chrono::hours(2)).took_us,
            std::numeric_limits<uint32_t>::max());
}

TEST(SearchText, VisibleCharacterIsAnythingButUnicodeWhiteSpace) {
  EXPECT_FALSE(has_visible_char(""));
  EXPECT_FALSE(has_visible_char(" \t\n"));
  // These three are white space outside ASCII, each several bytes long in UTF-8, so a check byte
  // by byte would take them for visible text.
  EXPECT_FALSE(has_visible_char("\u3000\u00a0\u2003"));
  EXPECT_TRUE(has_visible_char("  x "));
  EXPECT_TRUE(has_visible_char("\u200b"));  // zero width space is not White_Space
}

}  // namespace
}  // namespace v2uvad

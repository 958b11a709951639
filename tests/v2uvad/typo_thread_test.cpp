// The second response of the search thread: when the typo pass runs, what it
// is given, and what reaches the callback.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "search_responses.h"
#include "v2uvad/search/search.h"

namespace v2uvad {
namespace {

// Exact pass: "many..." finds clips 1, 2, 3, anything else finds clip 1.
// Typo pass: "none..." offers nothing, anything else appends clip 9.
struct TwoPasses {
  std::mutex mutex;
  std::condition_variable typo_ran;
  std::vector<std::string> typo_queries;
  std::vector<std::vector<int64_t>> typo_given;

  // Whether the typo pass has been entered `count` times.
  bool wait_for_typo(size_t count) {
    std::unique_lock lock(mutex);
    return typo_ran.wait_for(lock, std::chrono::seconds(30), [&] { return typo_queries.size() >= count; });
  }

  SearchPasses passes() {
    return SearchPasses{
        .exact = [](const SearchRequest& request, const CancelCheck&) -> std::optional<SearchHits> {
          if (request.query.starts_with("many")) return SearchHits{.ids = {1, 2, 3}, .more = false};
          return SearchHits{.ids = {1}, .more = false};
        },
        .typo = [this](const SearchRequest& request, std::span<const int64_t> exact,
                       const CancelCheck&) -> std::optional<SearchHits> {
          std::lock_guard lock(mutex);
          typo_queries.push_back(request.query);
          typo_given.emplace_back(exact.begin(), exact.end());
          typo_ran.notify_all();
          if (request.query.starts_with("none")) return std::nullopt;
          SearchHits hits{.ids = {exact.begin(), exact.end()}, .more = true};
          hits.ids.push_back(9);
          return hits;
        }};
  }
};

TEST(TypoResponse, FewExactHitsAreFollowedByATypoPageCoveringBothPasses) {
  TwoPasses two;
  Responses responses;
  {
    SearchHandle handle = SearchHandle::spawn(two.passes(), responses.callback());
    handle.submit(query("helo"));
    ASSERT_TRUE(responses.wait_for(2));
  }
  ASSERT_EQ(responses.list.size(), 2u);
  EXPECT_EQ(responses.list[0].phase, SearchPhase::Exact);
  EXPECT_EQ(responses.list[1].phase, SearchPhase::Typo);
  EXPECT_EQ(responses.list[1].generation, 1u);
  EXPECT_EQ(responses.list[1].page.ids, (std::vector<int64_t>{1, 9}));
  EXPECT_TRUE(responses.list[1].page.more);
  EXPECT_GE(responses.list[1].page.took_us, responses.list[0].page.took_us);
  EXPECT_EQ(two.typo_given, (std::vector<std::vector<int64_t>>{{1}}));
}

TEST(TypoResponse, NoSecondResponseForManyHitsBlankTextOrNothingToOffer) {
  TwoPasses two;
  Responses responses;
  {
    SearchHandle handle = SearchHandle::spawn(two.passes(), responses.callback());
    handle.submit(query("many words"));
    ASSERT_TRUE(responses.wait_for(1));
  }
  {
    SearchHandle handle = SearchHandle::spawn(two.passes(), responses.callback());
    handle.submit(query(" \t "));
    ASSERT_TRUE(responses.wait_for(2));
  }
  {
    SearchHandle handle = SearchHandle::spawn(two.passes(), responses.callback());
    handle.submit(query("none here"));
    ASSERT_TRUE(two.wait_for_typo(1));
  }
  ASSERT_EQ(responses.list.size(), 3u);
  for (const SearchResponse& r : responses.list) EXPECT_EQ(r.phase, SearchPhase::Exact);
  EXPECT_EQ(two.typo_queries, (std::vector<std::string>{"none here"}));
}

TEST(TypoResponse, NewerRequestAfterTheExactResponseSkipsTheTypoPass) {
  TwoPasses two;
  Responses responses;
  SearchHandle* live = nullptr;
  // Submitting from the callback moves the generation on before the thread
  // decides on the typo pass.
  responses.also = [&live](const SearchResponse& r) {
    if (r.generation == 1) live->submit(query("second"));
  };
  {
    SearchHandle handle = SearchHandle::spawn(two.passes(), responses.callback());
    live = &handle;
    handle.submit(query("first"));
    // The thread submits "second" itself; wait until its answers are in.
    for (;;) {
      {
        std::lock_guard lock(responses.mutex);
        if (responses.list.size() >= 3) break;
      }
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(two.typo_queries, (std::vector<std::string>{"second"}));
  ASSERT_EQ(responses.list.size(), 3u);
  EXPECT_EQ(responses.list[0].generation, 1u);
  EXPECT_EQ(responses.list[1].generation, 2u);
  EXPECT_EQ(responses.list[2].generation, 2u);
  EXPECT_EQ(responses.list[2].phase, SearchPhase::Typo);
}

}  // namespace
}  // namespace v2uvad

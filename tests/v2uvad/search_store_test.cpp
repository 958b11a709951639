// Searching an open store: the exact pass over its apps table and index,
// the blocking search and the search thread.

#include "v2uvad/store/search_store.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "v2uvad/search/typo.h"
#include "v2uvad/store_fixture.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

class SearchStore : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    auto apps = inner().apps.write();
    apps->entries.push_back(make_app_entry(1, "chrome.exe", "Google Chrome"));
    apps->entries.push_back(make_app_entry(2, "code.exe", "Visual Studio Code"));
  }

  // Indexes a clip as the store would; `minutes_ago` sets its last use.
  void add(uint32_t id, std::string_view text, uint16_t app = 0, ClipKind kind = ClipKind::Text,
           int64_t minutes_ago = 0) {
    ItemRecord r;
    r.clip_id = id;
    r.seq = id;
    r.time = index_time(kStartMs - minutes_ago * 60'000);
    r.app_id = app;
    r.kind = static_cast<uint8_t>(kind);
    auto done = inner().index.write()->add_item(r, normalize(text));
    ASSERT_TRUE(done) << done.error().message();
  }

  std::vector<int64_t> ids(SearchRequest request) {
    auto page = search_blocking(*store_, request);
    EXPECT_TRUE(page);
    return page ? page->ids : std::vector<int64_t>{};
  }
};

SearchRequest text(std::string query) {
  SearchRequest r;
  r.query = std::move(query);
  return r;
}

TEST_F(SearchStore, BlockingSearchMatchesTextTitleAndAppAndRanksThem) {
  add(1, "meeting notes for Monday", 0, ClipKind::Text, 120);
  add(2, "https://example.com/notes", 1, ClipKind::Link);
  add(3, "unrelated");
  add(4, "Notes", 0, ClipKind::Text, 60);
  inner().index.write()->set_title(3, normalize("Release notes"));

  // Whole words rank first, the title bonus lifts clip 3, age orders the rest.
  EXPECT_EQ(ids(text("NOTES")), (std::vector<int64_t>{3, 2, 4, 1}));
  // The app's search text satisfies "chrome"; the other word must be in the text.
  EXPECT_EQ(ids(text("chrome notes")), (std::vector<int64_t>{2}));

  SearchRequest links = text("notes");
  links.kinds = {ClipKind::Link};
  EXPECT_EQ(ids(links), (std::vector<int64_t>{2}));
  SearchRequest from_chrome = text("");
  from_chrome.app = "CHROME.exe";
  EXPECT_EQ(ids(from_chrome), (std::vector<int64_t>{2}));
  SearchRequest unknown = text("notes");
  unknown.app = "firefox.exe";
  auto empty = search_blocking(*store_, unknown);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ids.empty());
  EXPECT_FALSE(empty->more);
}

TEST_F(SearchStore, OpenBuildsAScanPoolOfAtMostFourThreads) {
  ASSERT_TRUE(inner().scan_pool);
  EXPECT_EQ(inner().scan_pool->threads(), default_scan_threads());
  EXPECT_LE(inner().scan_pool->threads(), 4u);
}

TEST_F(SearchStore, EmptyTextPagesThroughTheNewestClips) {
  for (uint32_t id = 1; id <= 7; ++id) add(id, "clip");
  SearchRequest first = text("");
  first.limit = 3;
  auto page = search_blocking(*store_, first);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->ids, (std::vector<int64_t>{7, 6, 5}));
  EXPECT_TRUE(page->more);
  first.offset = 6;
  page = search_blocking(*store_, first);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->ids, (std::vector<int64_t>{1}));
  EXPECT_FALSE(page->more);
}

TEST_F(SearchStore, SearchThreadAnswersWithTheRequestsGeneration) {
  add(1, "alpha beta");
  add(2, "beta");
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<SearchResponse> responses;
  std::shared_ptr<const ClipStore> shared(std::move(store_));
  {
    SearchHandle handle = spawn_search_thread(shared, [&](SearchResponse r) {
      std::lock_guard lock(mutex);
      responses.push_back(std::move(r));
      cv.notify_all();
    });
    const uint64_t generation = handle.submit(text("beta"));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !responses.empty(); }));
    EXPECT_EQ(responses[0].generation, generation);
    EXPECT_EQ(responses[0].phase, SearchPhase::Exact);
    EXPECT_EQ(responses[0].page.ids, (std::vector<int64_t>{2, 1}));
  }
  // The drop may cut the typo pass short, so show apart that it has nothing
  // to offer here: the exact response is the only one.
  EXPECT_EQ(search_typo(*shared, text("beta"), std::vector<int64_t>{2, 1}, [] { return false; }), std::nullopt);
  EXPECT_EQ(responses.size(), 1u);
}

}  // namespace
}  // namespace v2uvad

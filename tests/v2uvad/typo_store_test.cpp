// The typo pass over a real store: clips ingested, their words noted in the
// vocabulary, and the blocking search's page cut from the widened result.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/typo.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {
namespace {

class TypoStoreTest : public StoreFixture {
 protected:
  int64_t add(std::string text) {
    CapturedClip clip;
    clip.text = std::move(text);
    auto out = store_->ingest(std::move(clip));
    EXPECT_TRUE(out && *out);
    return out && *out ? (*out)->id : 0;
  }

  std::vector<int64_t> blocking(std::string query, std::optional<std::string> app = {}) {
    SearchRequest request;
    request.query = std::move(query);
    request.app = std::move(app);
    auto page = search_blocking(*store_, request);
    EXPECT_TRUE(page);
    return page ? page->ids : std::vector<int64_t>{};
  }
};

TEST_F(TypoStoreTest, MisspeltWordFindsTheClipsOfItsCorrections) {
  const int64_t hello = add("hello world");
  const int64_t help = add("help wanted");
  add("unrelated text");
  const int64_t again = add("another hello");

  // Equal scores and times: the higher clip id first.
  EXPECT_EQ(blocking("helo"), (std::vector<int64_t>{again, help, hello}));
  // Two exact hits and a known word: the exact page.
  EXPECT_EQ(blocking("hello"), (std::vector<int64_t>{again, hello}));
  // A filter that matches nothing stops both passes.
  EXPECT_TRUE(blocking("helo", "nosuch.exe").empty());
}

TEST_F(TypoStoreTest, TypoPassOffersNothingWithoutACorrection) {
  add("hello world");
  SearchRequest request;
  for (const char* text : {"", "   ", "ab12", "hel", "zzzzzz", "worl"}) {
    request.query = text;
    EXPECT_FALSE(search_typo(*store_, request, {}, [] { return false; })) << text;
  }
  request.query = "wrld";
  auto hits = search_typo(*store_, request, std::vector<int64_t>{42}, [] { return false; });
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->ids, (std::vector<int64_t>{42, 1}));
  EXPECT_FALSE(hits->more);
}

TEST_F(TypoStoreTest, SearchRightAfterTheOpenWaitsForTheVocabularyAndWordsNotedMeanwhileAreKept) {
  const int64_t hello = add("hello world");
  ASSERT_TRUE(build_typo_vocabulary(inner_of(*store_)));
  close_store();
  // The vocabulary is loaded after the open, on the maintenance thread: a
  // copy and a typo search made at once must see it whatever the order.
  auto opened = try_open();
  ASSERT_TRUE(opened) << opened.error().text();
  store_ = std::move(*opened);
  const int64_t more = add("another banana");
  EXPECT_EQ(blocking("helo"), (std::vector<int64_t>{hello}));
  join_maintenance(inner());
  EXPECT_EQ(blocking("bsnana"), (std::vector<int64_t>{more}));
  auto vocab = inner().vocab.read();
  EXPECT_TRUE(vocab->transducer.contains("hello"));
  EXPECT_EQ(vocab->delta.count("banana"), 1u);
}

}  // namespace
}  // namespace v2uvad

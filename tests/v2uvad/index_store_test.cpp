// The search index inside the store: opened with it, flushed and marked
// clean when it closes, titles loaded at open.

#include <gtest/gtest.h>

#include "v2uvad/arena_support.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using IndexStoreTest = StoreFixture;

TEST_F(IndexStoreTest, FreshFolderGetsAnEmptyCleanIndex) {
  auto search = data_dir() / "search";
  EXPECT_EQ(std::filesystem::file_size(search / "arena.bin"), 4096u);
  EXPECT_EQ(std::filesystem::file_size(search / "items.bin"), 0u);
  EXPECT_EQ(std::filesystem::file_size(search / "tri.bin"), 8u);
  EXPECT_TRUE(inner().index.read()->clean_at_open());
}

TEST_F(IndexStoreTest, CloseFlushesTheIndexAndTheNextOpenFindsItClean) {
  raw_exec("INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text) VALUES"
           " (3, 1, 0, 0, 0, x'01', 'some text')");
  ASSERT_TRUE(inner().index.write()->add_item(testing::item(3, 1), "some text").has_value());
  reopen_store();
  auto index = inner().index.read();
  EXPECT_TRUE(index->clean_at_open());
  ASSERT_EQ(index->items().size(), 1u);
  ASSERT_NE(index->live_slot(3), NO_SLOT);
  EXPECT_EQ(index->text(index->live_slot(3)), "some text");
}

TEST_F(IndexStoreTest, TitlesAreLoadedNormalizedAtOpen) {
  raw_exec(
      "INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, title) VALUES"
      " (4, 1, 0, 0, 0, x'01', 'Hello World'), (5, 2, 0, 0, 0, x'02', NULL), (6, 3, 0, 0, 0, x'03', '')");
  reopen_store();
  auto index = inner().index.read();
  EXPECT_EQ(index->titles().size(), 1u);
  EXPECT_EQ(index->titles().at(4), "hello world");
}

}  // namespace
}  // namespace v2uvad

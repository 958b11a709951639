// The search index inside the store: opened with it, flushed and marked
// clean when it closes, titles loaded at open.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "v2uvad/arena_support.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/reconcile_support.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using IndexStoreTest = StoreFixture;

TEST_F(IndexStoreTest, FreshFolderGetsAnEmptyCleanIndex) {
  auto search = data_dir() / "search";
  EXPECT_EQ(std::filesystem::file_size(search / "arena.bin"), 4096u);
  EXPECT_EQ(std::filesystem::file_size(search / "items.bin"), TAG_SIZE);
  EXPECT_EQ(std::filesystem::file_size(search / "tri.bin"), TAG_SIZE + 8);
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

// The row count runs after the open, on a thread of its own. A clean index
// that lacks a clip the replay cannot see (its seq is below the index's
// last) is written anew from the database and exchanged for the one in use,
// in seq order, with its title and the vocabulary of every text.
TEST_F(IndexStoreTest, ACleanIndexMissingAClipIsWrittenAnewAfterTheOpen) {
  raw_exec("INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text, title) VALUES"
           " (1, 5, 0, 0, 0, x'01', 'first apple', 'Kept Title'), (2, 6, 0, 0, 0, x'02', 'second pear', NULL)");
  ASSERT_TRUE(inner().index.write()->add_item(testing::item(1, 5), "first apple").has_value());
  ASSERT_TRUE(inner().index.write()->add_item(testing::item(2, 6), "second pear").has_value());
  close_store();
  raw_exec("INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text) VALUES"
           " (3, 1, 0, 0, 0, x'03', 'hidden zebra')");

  testing::LogLines log;
  ASSERT_NO_FATAL_FAILURE(open_store());  // returns once the check has run
  EXPECT_EQ(log.matching("0 stale, 1 missing").size(), 1u);
  EXPECT_EQ(log.matching("search index rebuilt: 3 clips").size(), 1u);
  {
    auto index = inner().index.read();
    EXPECT_EQ(index->slots().live_count(), 3u);
    std::vector<uint32_t> order;
    for (const ItemRecord& r : index->items()) {
      if (!r.dead()) order.push_back(r.clip_id);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2}));
    EXPECT_EQ(index->text(index->live_slot(3)), "hidden zebra");
    EXPECT_EQ(index->titles().at(1), "kept title");
  }
  EXPECT_TRUE(inner().vocab.read()->transducer.contains("zebra"));
  EXPECT_FALSE(inner().maintenance_running.load());
  for (const char* left : {kNewFolder, "arena.bin.old", "swap.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "search" / left)) << left;
  }
  // The next open finds the new files clean and whole.
  reopen_store();
  EXPECT_TRUE(inner().index.read()->clean_at_open());
  EXPECT_EQ(inner().index.read()->slots().live_count(), 3u);
}

// A damaged items.bin may hold two live-looking records of one clip. The open
// keeps the later one and marks the earlier one dead in memory only, so when
// the later one is removed the earlier one looks live again at the next open.
// The clip is gone from the table by then, so the count check of that open
// runs the full check, which removes it for good.
TEST_F(IndexStoreTest, AnOlderDuplicateRecordThatComesBackIsRemovedAtTheNextOpen) {
  raw_exec("INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text) VALUES"
           " (3, 1, 0, 0, 0, x'01', 'alpha'), (4, 2, 0, 0, 0, x'02', 'beta')");
  {
    auto index = inner().index.write();
    ASSERT_TRUE(index->add_item(testing::item(3, 1), "alpha"));
    ASSERT_TRUE(index->add_item(testing::item(4, 2), "beta"));
  }
  close_store();

  // A second live record of clip 3 (seq 3) after the others, in a header
  // that still passes the clean test; the row gets the same seq.
  const auto search = data_dir() / "search";
  std::string arena = testing::file_bytes(search / "arena.bin");
  std::string items = testing::file_bytes(search / "items.bin");
  ItemRecord again = testing::item(3, 3);
  again.offset = arena.size() - 4096;
  again.length = 5;
  arena += "alpha";
  items += testing::record_bytes(again);
  IndexHeader header = decode_header(std::span<const std::byte, HEADER_SIZE>(
                                         reinterpret_cast<const std::byte*>(arena.data()), HEADER_SIZE))
                           .header;
  header.clean = true;
  header.data_len = arena.size() - 4096;
  header.item_count = 3;
  header.last_seq = 3;
  arena.replace(0, HEADER_SIZE, testing::header_bytes(header));
  testing::put_file(search / "arena.bin", arena);
  testing::put_file(search / "items.bin", items);
  raw_exec("UPDATE clips SET seq = 3 WHERE id = 3");

  ASSERT_NO_FATAL_FAILURE(open_store());
  {
    auto index = inner().index.read();
    ASSERT_TRUE(index->clean_at_open());
    EXPECT_EQ(index->live_slot(3), 2u);
  }
  // Deleted and purged at the next open: only the later record is made dead on disk.
  const int64_t ids[] = {3};
  ASSERT_TRUE(store_->delete_to_trash(ids));
  testing::LogLines log;
  reopen_store();
  EXPECT_EQ(log.matching("search index reconciled").size(), 1u) << "the count check found nothing";
  {
    auto index = inner().index.read();
    EXPECT_EQ(index->live_slot(3), NO_SLOT);
    EXPECT_EQ(index->slots().live_count(), 1u);
  }
  // And it stays gone: the earlier record is dead on disk now.
  log.clear();
  reopen_store();
  EXPECT_TRUE(log.matching("search index reconciled").empty());
  EXPECT_EQ(inner().index.read()->live_slot(3), NO_SLOT);
  const std::string after = testing::file_bytes(search / "items.bin");
  ASSERT_GE(after.size(), record_position(3));
  for (size_t slot : {0, 2}) EXPECT_EQ(after[record_position(slot) + 29] & FLAG_DEAD, FLAG_DEAD) << slot;
}

}  // namespace
}  // namespace v2uvad

// Changes to an open index: the bytes each one writes, the clean flag, the
// remap of the tail, what survives injected write failures, and the table
// of item records.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "base/log.h"
#include "test_support/temp_dir.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;

// Each test starts from an empty, finished index opened through FaultFs, which logs file
// operations in `ops` and fails the ones its `fail` predicate accepts. A test changes the index
// and then compares up to three views of it: the logged operations, the bytes read back from disk,
// and what the index reports from memory.
class IndexChange : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = IndexWriter::create(dir.path(), "", 1);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->finish().has_value());
    reopen();
  }

  // The old index has to go first, because dropping it flushes pending changes and the new open
  // must see the files after that. The log is cleared last, so operations of the close and the
  // open don't count towards a test's expectations.
  void reopen() {
    index.reset();
    auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION, fs);
    ASSERT_TRUE(idx.has_value()) << idx.error().text();
    index = std::make_unique<SearchIndex>(std::move(*idx));
    fs->ops.clear();
  }

  // Read from disk on each call, so it shows what has been written and not what the index holds in
  // memory. Text starts at byte 4096, after the header.
  std::string arena() const { return file_bytes(dir.path() / "arena.bin"); }
  // The records of items.bin, after its tag.
  std::string items() const { return file_bytes(dir.path() / "items.bin").substr(TAG_SIZE); }
  IndexHeader header_on_disk() const {
    std::string a = arena();
    return decode_header(std::span<const std::byte, HEADER_SIZE>(reinterpret_cast<const std::byte*>(a.data()),
                                                                 HEADER_SIZE))
        .header;
  }
  // The assertion ends this helper, not the calling test, so a failed add is reported while the
  // test goes on.
  void add(uint32_t id, uint32_t seq, const std::string& text) {
    auto r = index->add_item(item(id, seq), text);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  // Replaces any earlier predicate and stays in force until `fail` is assigned again. The names
  // are captured by value because the predicate outlives this call.
  void fail_on(std::string file, std::string what) {
    fs->fail = [file, what](const FsOp& op) { return op.file == file && op.what == what; };
  }

  // Members are destroyed in reverse order, so the index goes first. Its closing flush still needs
  // the directory, which therefore has to be declared before it.
  test_support::TempDir dir;
  std::shared_ptr<FaultFs> fs = std::make_shared<FaultFs>();
  std::unique_ptr<SearchIndex> index;
};

TEST_F(IndexChange, FirstAddWritesTheUncleanHeaderThenTextThenRecord) {
  add(5, 1, "hello");
  add(6, 2, "world!");
  auto w = fs->writes();
  // Five writes for two adds: one header, then text and record for each. The second add writes no
  // header because the one on disk is already unclean.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0].file, "arena.bin");
  EXPECT_EQ(w[0].offset, 0u);
  EXPECT_EQ(w[0].size, 4096u);
  EXPECT_EQ(w[1].file, "arena.bin");
  EXPECT_EQ(w[1].offset, 4096u);
  EXPECT_EQ(w[2].file, "items.bin");
  EXPECT_EQ(w[2].offset, 32u);  // after the tag
  // 4096 + 5, right behind "hello"; the second record goes to 32 + 32 = 64.
  EXPECT_EQ(w[3].offset, 4101u);
  EXPECT_EQ(w[4].offset, 64u);

  IndexHeader h = header_on_disk();
  EXPECT_FALSE(h.clean);
  EXPECT_EQ(h.data_len, 0u);  // as it stood before the first change
  EXPECT_EQ(h.item_count, 0u);
  EXPECT_EQ(arena().substr(4096), "helloworld!");
  // The index fills in offset and length when it places the text, so the expected records need
  // them set by hand. Offsets count from the end of the header: 0 for "hello", 5 for "world!".
  ItemRecord r0 = item(5, 1);
  r0.length = 5;
  ItemRecord r1 = item(6, 2);
  r1.offset = 5;
  r1.length = 6;
  EXPECT_EQ(items(), record_bytes(r0) + record_bytes(r1));
  EXPECT_EQ(file_bytes(dir.path() / "items.bin").substr(0, TAG_SIZE), tag_bytes(ITEMS_MAGIC, index->set_id()));
  EXPECT_EQ(h.set_id, index->set_id());
  EXPECT_EQ(index->text(1), "world!");
  EXPECT_EQ(index->live_bytes(), 11u);
  EXPECT_TRUE(index->dirty());
}

// The flags byte goes out before the text is zeroed, so a stop between the two leaves a dead
// record with its text intact rather than a live record over wiped text. No header write appears,
// since the adds have already marked the index unclean.
TEST_F(IndexChange, RemoveSetsTheFlagsByteAndZeroesTheText) {
  add(5, 1, "hello");
  add(6, 2, "abc");
  fs->ops.clear();
  auto removed = index->remove(5);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  auto w = fs->writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].file, "items.bin");
  // Byte 29 of a 32-byte record holds the flags. For slot 0 that is 32 + 29 = 61 in the file, and
  // each later slot adds 32.
  EXPECT_EQ(w[0].offset, 32u + 29);
  EXPECT_EQ(w[0].size, 1u);
  EXPECT_EQ(w[1].file, "arena.bin");
  EXPECT_EQ(w[1].offset, 4096u);
  EXPECT_EQ(w[1].size, 5u);
  EXPECT_EQ(items()[29], '\x01');
  EXPECT_EQ(arena().substr(4096), std::string(5, '\0') + "abc");
  EXPECT_EQ(index->text(0), std::string(5, '\0'));  // zeroed in the tail too
  EXPECT_EQ(index->live_slot(5), NO_SLOT);
  EXPECT_EQ(index->live_bytes(), 3u);
  EXPECT_EQ(index->dead_bytes(), 5u);
}

TEST_F(IndexChange, RemovingAnUnindexedClipWritesNothing) {
  // The last id is wider than the four bytes a record has for a clip id. It must come back as not
  // indexed, like the others, and not as an error.
  for (uint64_t id : {0ull, 3ull, 1ull << 40}) {
    auto removed = index->remove(id);
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed);
  }
  EXPECT_TRUE(fs->ops.empty());
  EXPECT_FALSE(index->dirty());
}

// A clip has at most one live item. The dead one keeps its slot and its 8 bytes, so the new item
// gets slot 1 and offset 8, and `live_slot` moves to it.
TEST_F(IndexChange, AddingAClipAgainKillsItsOldItem) {
  add(5, 1, "old text");
  add(5, 2, "new");
  EXPECT_EQ(index->items().size(), 2u);
  EXPECT_TRUE(index->items()[0].dead());
  EXPECT_EQ(items()[29], '\x01');
  EXPECT_EQ(arena().substr(4096), std::string(8, '\0') + "new");
  EXPECT_EQ(index->live_slot(5), 1u);
  EXPECT_EQ(index->items()[1].offset, 8u);
}

TEST_F(IndexChange, RestampCopiesTheTextFromTheTailAndMovesTheItemToTheEnd) {
  ItemRecord r = item(5, 1, 3);
  r.app_id = 9;
  r.pinboard_id = 2;
  ASSERT_TRUE(index->add_item(r, "copied").has_value());
  add(6, 2, "other");
  // The time is in milliseconds and the record stores whole seconds since the start of 2020, so
  // 12,345,678 ms past that point becomes 12,345.
  auto stamped = index->restamp(5, 77, 1'577'836'800'000 + 12'345'678);
  ASSERT_TRUE(stamped.has_value());
  EXPECT_TRUE(*stamped);
  ASSERT_EQ(index->items().size(), 3u);
  const ItemRecord& moved = index->items()[2];
  EXPECT_EQ(moved.seq, 77u);
  EXPECT_EQ(moved.time, 12'345u);
  EXPECT_EQ(moved.app_id, 9);
  EXPECT_EQ(moved.pinboard_id, 2);
  EXPECT_EQ(moved.kind, 3);
  // The copy has the text while the old slot reads as zeros, so the text must be picked up before
  // the old item is wiped.
  EXPECT_EQ(index->text(2), "copied");
  EXPECT_EQ(index->text(0), std::string(6, '\0'));
  EXPECT_EQ(arena().substr(4096), std::string(6, '\0') + "other" + "copied");
  // An unknown clip gives a successful result holding false; errors are kept for failures.
  auto none = index->restamp(99, 1, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

TEST_F(IndexChange, RewriteAndSetKindRewriteTheWholeRecord) {
  add(5, 1, "abc");
  add(6, 2, "defg");
  fs->ops.clear();
  // Changing the record in memory writes nothing by itself; `rewrite_record` takes it to the file.
  // It is addressed by slot, while `set_kind` takes a clip id, so 1 and 6 name the same item here.
  index->record(1).pinboard_id = 4;
  ASSERT_TRUE(index->rewrite_record(1).has_value());
  ASSERT_TRUE(index->set_kind(6, 2).has_value());
  ASSERT_TRUE(index->set_kind(42, 2).has_value());  // no item: nothing
  auto w = fs->writes();
  ASSERT_EQ(w.size(), 2u);
  for (const auto& op : w) {
    EXPECT_EQ(op.file, "items.bin");
    // Slot 1 lies at 32 for the tag plus 32 for the first record. Both changes rewrite all 32
    // bytes of it.
    EXPECT_EQ(op.offset, 32u + 32);
    EXPECT_EQ(op.size, 32u);
  }
  ItemRecord want = item(6, 2, 2);
  want.offset = 3;
  want.length = 4;
  want.pinboard_id = 4;
  EXPECT_EQ(items().substr(32), record_bytes(want));
  // Two records exist, so slot 2 is the first invalid one and gives an error instead of a write
  // past the end.
  EXPECT_FALSE(index->rewrite_record(2).has_value());  // past the records
}

TEST_F(IndexChange, TitlesAreMemoryOnly) {
  index->set_title(5, "my title");
  index->set_title(6, "x");
  // An empty title and nullopt both remove the entry, which leaves clip 5 alone in the map.
  index->set_title(6, "");
  index->set_title(7, "y");
  index->set_title(7, std::nullopt);
  EXPECT_EQ(index->titles().size(), 1u);
  EXPECT_EQ(index->titles().at(5), "my title");
  EXPECT_TRUE(fs->ops.empty());
  EXPECT_FALSE(index->dirty());
}

TEST_F(IndexChange, FlushWithoutChangesWritesNothing) {
  ASSERT_TRUE(index->flush().has_value());
  EXPECT_TRUE(fs->ops.empty());
}

// The clean flag promises that text and records are on disk, so the header comes after both syncs.
// Written earlier, it could survive a crash that the data did not, and the next open would trust
// incomplete files.
TEST_F(IndexChange, FlushWritesTriThenSyncsDataThenTheCleanHeader) {
  add(5, 1, "hello");
  fs->ops.clear();
  ASSERT_TRUE(index->flush().has_value());
  std::vector<std::string> seen;
  for (const auto& op : fs->ops) seen.push_back(op.file + " " + op.what);
  EXPECT_EQ(seen, (std::vector<std::string>{"tri.bin create", "tri.bin write", "arena.bin sync", "items.bin sync",
                                            "arena.bin write"}));
  IndexHeader h = header_on_disk();
  EXPECT_TRUE(h.clean);
  // These counts were still 0 in the header after the first add; flush is what brings them up to
  // date.
  EXPECT_EQ(h.data_len, 5u);
  EXPECT_EQ(h.item_count, 1u);
  EXPECT_EQ(h.last_seq, 1u);
  EXPECT_EQ(h.epoch, 1u);
  EXPECT_FALSE(index->dirty());
  reopen();
  EXPECT_TRUE(index->clean_at_open());
  EXPECT_EQ(index->text(0), "hello");
}

TEST_F(IndexChange, FlushWritesTheBitmapsOfBlocksStillInTheTail) {
  // 600,000 bytes each: the second text carries the block past 1 MiB, the
  // third stays in the open block; none reaches the mapping.
  std::vector<std::string> texts;
  // Each text repeats a short pattern within 12 characters of its start letter, so the three have
  // different trigrams and a bitmap built from the wrong texts would show.
  for (char c : {'a', 'j', 's'}) {
    std::string t;
    for (size_t i = 0; t.size() < 600'000; ++i) t += static_cast<char>(c + i % 7 * (i % 3));
    texts.push_back(t);
  }
  for (uint32_t i = 0; i < texts.size(); ++i) add(i + 1, i + 1, texts[i]);
  // Together the texts are 1,800,000 bytes, below the 4 MiB at which the tail is mapped. The block
  // list in memory still has its first entry alone, so flush must work out the closed block from
  // the tail.
  ASSERT_EQ(index->mapped_len(), 0u);
  EXPECT_EQ(index->block_starts(), (std::vector<uint64_t>{0}));
  ASSERT_TRUE(index->flush().has_value());

  // Bits accumulate over the calls. Adding the texts one by one keeps out trigrams that would span
  // the border between them.
  std::array<uint64_t, BITMAP_WORDS> expected{};
  add_trigrams(texts[0], expected);
  add_trigrams(texts[1], expected);
  std::string tri = tag_bytes(TRIGRAM_MAGIC, index->set_id());
  // After the tag come eight bytes with the number of closed blocks, 1, and then the block's own
  // entry: the value 2, for the two items in it, followed by its bitmap. The open block with the
  // third text has no entry.
  tri += std::string("\x01\0\0\0", 4) + std::string(4, '\0') + std::string("\x02\0\0\0", 4);
  for (uint64_t w : expected) {
    // Words are stored lowest byte first, whatever the byte order of the machine.
    for (int b = 0; b < 8; ++b) tri += static_cast<char>(w >> (8 * b));
  }
  EXPECT_EQ(file_bytes(dir.path() / "tri.bin"), tri);

  // The next open maps all three texts, closes the same block and takes its bitmap.
  reopen();
  // The block list includes the open block, which starts at item 2; the bitmaps cover closed
  // blocks, so there is one.
  EXPECT_EQ(index->block_starts(), (std::vector<uint64_t>{0, 2}));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), index->bitmaps().begin(), index->bitmaps().end()));
}

// Dropping the index is enough to save it, without an explicit flush. The dead item survives too:
// its 3 bytes are counted again after the open, and clip 6 keeps slot 1.
TEST_F(IndexChange, DropFlushesAndTheNextOpenIsClean) {
  add(5, 1, "abc");
  ASSERT_TRUE(index->remove(5).has_value());
  add(6, 2, "defgh");
  index.reset();
  reopen();
  EXPECT_TRUE(index->clean_at_open());
  EXPECT_EQ(index->live_slot(6), 1u);
  EXPECT_EQ(index->dead_bytes(), 3u);
  EXPECT_EQ(index->text(1), "defgh");
}

TEST_F(IndexChange, TailRemapsWhenItReachesExactlyFourMebibytes) {
  // The sizes meet the limit from below: 10 short, then 1 short after nine more bytes, then exact.
  // The remap must happen at equality, not one byte later.
  const std::string big(TAIL_REMAP_BYTES - 10, 'q');
  add(1, 1, big);
  add(2, 2, std::string(9, 'r'));
  EXPECT_EQ(index->tail_len(), TAIL_REMAP_BYTES - 1);
  EXPECT_EQ(index->mapped_len(), 0u);
  add(3, 3, "s");  // brings the tail to 4,194,304
  EXPECT_EQ(index->tail_len(), 0u);
  EXPECT_EQ(index->mapped_len(), TAIL_REMAP_BYTES);
  // The mapping covers the header as well, so it is 4096 bytes longer than `mapped_len`, which
  // counts text.
  EXPECT_EQ(index->arena_map().size(), HEADER_SIZE + TAIL_REMAP_BYTES);
  EXPECT_EQ(index->text(2), "s");
  EXPECT_EQ(index->text(0), big);
  // The first block closed after item 0 (its text passes 1 MiB) and got its bitmap.
  EXPECT_EQ(index->block_starts(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(index->bitmaps().size(), BITMAP_WORDS);
  add(4, 4, "after");
  // Offsets run on across the remap; whether a text is read from the mapping or from the tail
  // depends on where its offset falls.
  EXPECT_EQ(index->items()[3].offset, TAIL_REMAP_BYTES);
  EXPECT_EQ(index->text(3), "after");
  ASSERT_TRUE(index->remove(1).has_value());
  EXPECT_EQ(index->text(0), std::string(big.size(), '\0'));  // seen through the mapping
}

// Giving up the old mapping at gigabytes holds the appending thread for a
// good part of a second: it goes to the file system's releaser instead.
TEST_F(IndexChange, RemapHandsTheOldMappingOverInsteadOfReleasingIt) {
  auto released = [&] {
    std::vector<uint64_t> sizes;
    for (const FsOp& op : fs->ops) {
      if (op.what == "release map") sizes.push_back(op.size);
    }
    return sizes;
  };
  add(1, 1, std::string(TAIL_REMAP_BYTES, 'a'));
  EXPECT_EQ(released(), std::vector<uint64_t>{});  // nothing was mapped before
  add(2, 2, std::string(TAIL_REMAP_BYTES, 'b'));
  // The size is that of the old mapping, header included, and not of the new one, which is twice
  // the text plus the header.
  EXPECT_EQ(released(), std::vector<uint64_t>{HEADER_SIZE + TAIL_REMAP_BYTES});
  EXPECT_EQ(index->arena_map().size(), HEADER_SIZE + 2 * TAIL_REMAP_BYTES);
  EXPECT_EQ(index->text(0), std::string(TAIL_REMAP_BYTES, 'a'));
  EXPECT_EQ(index->text(1), std::string(TAIL_REMAP_BYTES, 'b'));
}

// A remap that fails must not fail the add, whose text and record are already written. The tail
// just grows past its limit, to 4,194,305 bytes here, and stays readable until the next append
// maps it all.
TEST_F(IndexChange, FailedRemapKeepsTheOldMappingAndRetriesAtTheNextAppend) {
  add(1, 1, std::string(TAIL_REMAP_BYTES - 1, 'a'));
  fail_on("arena.bin", "map");
  add(2, 2, "bc");
  EXPECT_EQ(index->mapped_len(), 0u);
  EXPECT_EQ(index->tail_len(), TAIL_REMAP_BYTES + 1);
  EXPECT_EQ(index->text(1), "bc");
  fs->fail = nullptr;
  add(3, 3, "d");
  EXPECT_EQ(index->tail_len(), 0u);
  EXPECT_EQ(index->mapped_len(), TAIL_REMAP_BYTES + 2);
  EXPECT_EQ(index->text(1), "bc");
  EXPECT_EQ(index->text(2), "d");
}

TEST_F(IndexChange, TextWrittenWithoutItsRecordOpensNoGap) {
  add(1, 1, "abc");
  fail_on("items.bin", "write");
  // The text reaches arena.bin, its record does not.
  EXPECT_FALSE(index->add_item(item(2, 2), std::string(TAIL_REMAP_BYTES + 100, 'x')).has_value());
  fs->fail = nullptr;
  EXPECT_EQ(index->items().size(), 1u);
  EXPECT_EQ(index->tail_len(), 3u);
  // The next text goes to the same offset; the remap maps up to the records' end.
  add(3, 3, std::string(TAIL_REMAP_BYTES, 'y'));
  EXPECT_EQ(index->items()[1].offset, 3u);
  EXPECT_EQ(index->mapped_len(), 3 + TAIL_REMAP_BYTES);
  // Lands on the first leftover byte at 3 + 4,194,304. Had the mapping covered more than the
  // records, this read would give an old "x".
  add(4, 4, "z");
  EXPECT_EQ(index->items()[2].offset, 3 + TAIL_REMAP_BYTES);
  EXPECT_EQ(index->text(2), "z");
  index.reset();
  reopen();
  EXPECT_TRUE(index->clean_at_open());
  EXPECT_EQ(index->items().size(), 3u);
  EXPECT_EQ(index->text(2), "z");
}

TEST_F(IndexChange, FailedHeaderWriteLeavesTheRecordLiveAndIsRetried) {
  ASSERT_TRUE(index->add_item(item(5, 1), "hello").has_value());
  // Flushing makes the header clean again, so the next change has to write the unclean header
  // first. That is the write made to fail here.
  ASSERT_TRUE(index->flush().has_value());
  fs->ops.clear();
  // Offset 0 picks out the header; text writes to the same file start at 4096 and would pass.
  fs->fail = [](const FsOp& op) { return op.file == "arena.bin" && op.what == "write" && op.offset == 0; };
  auto removed = index->remove(5);
  EXPECT_FALSE(removed.has_value());
  EXPECT_EQ(index->live_slot(5), 0u);
  EXPECT_FALSE(index->items()[0].dead());
  EXPECT_EQ(index->live_bytes(), 5u);
  // The header on disk still says clean and nothing else was touched, so memory must agree. If it
  // claimed to be dirty, the retry would skip the header and change records under a clean flag.
  EXPECT_FALSE(index->dirty());
  EXPECT_EQ(fs->writes().size(), 1u);  // only the failed header
  EXPECT_EQ(items()[29], '\0');
  fs->fail = nullptr;
  removed = index->remove(5);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(header_on_disk().clean);  // the retry wrote the unclean header first
}

TEST_F(IndexChange, FailedFlagsWriteLeavesMemoryAsTheFileIs) {
  add(5, 1, "hello");
  fail_on("items.bin", "write");
  EXPECT_FALSE(index->remove(5).has_value());
  EXPECT_EQ(index->live_slot(5), 0u);
  EXPECT_FALSE(index->items()[0].dead());
  // The text is intact because zeroing comes after the flags write and was not reached.
  EXPECT_EQ(index->text(0), "hello");
  EXPECT_EQ(index->dead_bytes(), 0u);
  // add_item of the same clip fails the same way and keeps the old item.
  EXPECT_FALSE(index->add_item(item(5, 2), "again").has_value());
  EXPECT_EQ(index->items().size(), 1u);
  EXPECT_EQ(index->live_slot(5), 0u);
}

// Once the flags byte is on disk the item is dead, even though `remove` reports an error. A caller
// can't take an error to mean that the item is still live.
TEST_F(IndexChange, FailedZeroingStillLeavesTheRecordDeadEverywhere) {
  add(5, 1, "hello");
  fs->fail = [](const FsOp& op) { return op.file == "arena.bin" && op.what == "write" && op.offset == 4096; };
  EXPECT_FALSE(index->remove(5).has_value());
  EXPECT_EQ(items()[29], '\x01');
  EXPECT_TRUE(index->items()[0].dead());
  EXPECT_EQ(index->live_slot(5), NO_SLOT);
  EXPECT_EQ(index->dead_bytes(), 5u);
  EXPECT_EQ(index->live_bytes(), 0u);
}

TEST_F(IndexChange, FailedSyncKeepsTheHeaderUnclean) {
  add(5, 1, "hello");
  // Either sync failing must stop the flush before the clean header. The index stays dirty, so the
  // same flush can be tried again and succeeds once the fault is gone.
  for (const char* file : {"arena.bin", "items.bin"}) {
    fail_on(file, "sync");
    EXPECT_FALSE(index->flush().has_value()) << file;
    EXPECT_TRUE(index->dirty());
    EXPECT_FALSE(header_on_disk().clean) << file;
  }
  fs->fail = nullptr;
  ASSERT_TRUE(index->flush().has_value());
  EXPECT_TRUE(header_on_disk().clean);
}

TEST_F(IndexChange, FailedSetKindKeepsTheOldKind) {
  add(5, 1, "hello");
  fail_on("items.bin", "write");
  EXPECT_FALSE(index->set_kind(5, 4).has_value());
  // The file still has the old kind, so memory must not keep the new one.
  EXPECT_EQ(index->items()[0].kind, 0);
}

TEST(IndexDrop, FailedFlushAtCloseIsLoggedAndLeavesTheHeaderUnclean) {
  test_support::TempDir dir;
  {
    auto w = IndexWriter::create(dir.path(), "", 1);
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->finish().has_value());
  }
  auto fs = std::make_shared<FaultFs>();
  std::vector<std::string> lines;
  auto old = base::set_log_sink([&](base::Level, std::string_view target, std::string_view msg) {
    lines.push_back(fmt::format("{} {}", target, msg));
  });
  {
    auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION, fs);
    ASSERT_TRUE(idx.has_value());
    ASSERT_TRUE(idx->add_item(item(1, 1), "abc").has_value());
    // Set after the open and the add so that both succeed. The fault then strikes in the flush
    // made when `idx` leaves this block.
    fs->fail = [](const FsOp& op) { return op.file == "tri.bin"; };
  }
  // The sink refers to the local `lines`, so it is put back before the checks, any of which may
  // end the test.
  base::set_log_sink(std::move(old));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "v2uvad::arena search index close: " + std::make_error_code(std::errc::io_error).message());
  auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(idx.has_value());
  // The add had written the unclean header and the failed flush never replaced it, so this open
  // can tell that the last session did not finish.
  EXPECT_FALSE(idx->clean_at_open());
}

TEST(ItemTable, GrowsShrinksAndMovesKeepingEveryRecord) {
  ItemTable table;
  std::vector<ItemRecord> want;
  // Past many capacities, by single records and by ranges.
  for (uint32_t id = 1; id <= 5'000; ++id) {
    table.push_back(item(id, id));
    want.push_back(item(id, id));
  }
  const std::vector<ItemRecord> more = {item(9'001, 1), item(9'002, 2), item(9'003, 3)};
  // Inserting a range at the end has to grow the table as `push_back` does, without losing the
  // records before it.
  table.insert(table.end(), more.data(), more.data() + more.size());
  want.insert(want.end(), more.begin(), more.end());
  ASSERT_EQ(table.size(), want.size());
  EXPECT_TRUE(std::equal(table.begin(), table.end(), want.begin(), want.end()));
  EXPECT_GE(table.capacity(), table.size());

  table.resize(10);
  // Slots 10 and 11 held records before the shrink. They must come back as defaults, not with
  // their old contents.
  table.resize(12);  // lengthened with default records
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table[9], want[9]);
  EXPECT_EQ(table.back(), ItemRecord{});

  ItemTable moved = std::move(table);
  EXPECT_EQ(moved.size(), 12u);
  EXPECT_EQ(moved[0], want[0]);
  EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
  // A moved-from table can be assigned to and used again.
  table = std::move(moved);
  EXPECT_EQ(table.size(), 12u);
  table.clear();
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace v2uvad

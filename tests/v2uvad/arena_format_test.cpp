// The byte layout of the index files and what IndexWriter writes.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "test_support/temp_dir.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;

// Fields are stored lowest byte first at fixed offsets. Values such as 0x0102 and 0xAABBCCDD have
// different bytes, so a swapped order shows up: 0x0102 must appear as 02 01.
TEST(ArenaFormat, HeaderAndRecordBytesFollowTheLayout) {
  IndexHeader h;
  h.normalize_version = 1;
  h.clean = true;
  h.data_len = 0x0102;
  h.item_count = 3;
  h.epoch = 7;
  h.last_seq = 0xAABBCCDD;
  for (uint8_t i = 0; i < SET_ID_SIZE; ++i) h.set_id[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string id(reinterpret_cast<const char*>(h.set_id.data()), SET_ID_SIZE);
  std::string b = header_bytes(h);
  ASSERT_EQ(b.size(), 4096u);
  // The explicit lengths matter in these comparisons, since a string built from a plain literal
  // would stop at its first zero byte.
  EXPECT_EQ(b.substr(0, 8), std::string("Q2ARENA\x02", 8));
  EXPECT_EQ(b.substr(8, 4), std::string("\x04\0\0\0", 4));
  EXPECT_EQ(b.substr(12, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(b.substr(16, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(24, 8), std::string("\x02\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(32, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(40, 8), std::string("\x07\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(b.substr(48, 8), std::string("\xDD\xCC\xBB\xAA\0\0\0\0", 8));
  EXPECT_EQ(b.substr(56, 16), id);
  // The fields end at 56 + 16 = 72, and zeros fill the remaining 4,024 bytes of the 4096.
  EXPECT_EQ(b.substr(72), std::string(4024, '\0'));
  EXPECT_EQ(decode_header(encode_header(h)).header.set_id, h.set_id);

  // The tags of items.bin and tri.bin: each file's magic, the set, zeros;
  // a tag is read only under its own magic.
  const auto items_tag = encode_tag(ITEMS_MAGIC, h.set_id);
  const auto tri_tag = encode_tag(TRIGRAM_MAGIC, h.set_id);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(items_tag.data()), 32),
            std::string("Q2ITEMS\x01", 8) + id + std::string(8, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tri_tag.data()), 8), std::string("Q2TRIGR\x01", 8));
  EXPECT_EQ(decode_tag(ITEMS_MAGIC, items_tag), h.set_id);
  // The same bytes under the other file's magic give no set id, so a swapped file isn't accepted.
  // A tag one byte short of 32 is refused as well.
  EXPECT_EQ(decode_tag(TRIGRAM_MAGIC, items_tag), std::nullopt);
  EXPECT_EQ(decode_tag(ITEMS_MAGIC, std::span(items_tag).first(31)), std::nullopt);

  // A different value in each field, so that two fields exchanged in the layout can't cancel out.
  ItemRecord r{.offset = 0x10, .clip_id = 0x20, .seq = 0x30, .time = 0x40, .length = 0x50,
               .app_id = 0x60, .pinboard_id = 0x70, .kind = 4, .flags = FLAG_DEAD};
  // Eight bytes of offset and four fields of four bytes make 24, two fields of two bytes make 28.
  // Kind is therefore byte 28 and flags byte 29, and the last two bytes are reserved zeros.
  // Marking a record dead in place relies on that position.
  EXPECT_EQ(record_bytes(r), std::string("\x10\0\0\0\0\0\0\0"
                                         "\x20\0\0\0" "\x30\0\0\0" "\x40\0\0\0" "\x50\0\0\0"
                                         "\x60\0" "\x70\0" "\x04" "\x01" "\0\0",
                                         32));
  auto back = decode_record(encode_record(r));
  EXPECT_EQ(back, r);
}

TEST(ArenaFormat, ParseItemsIgnoresATrailingRemainderAndReservedBytes) {
  std::string raw = record_bytes(item(1, 2)) + record_bytes(item(3, 4));
  // Byte 30 is the first reserved byte of record 0; a value there must not disturb the fields
  // around it.
  raw[30] = '\x7f';
  // 64 + 31 = 95 bytes hold two whole records. The remainder is one byte short of a third and is
  // dropped, as after an append that was cut off.
  raw += std::string(31, '\x01');
  auto recs = parse_items(std::as_bytes(std::span(raw.data(), raw.size())));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].clip_id, 1u);
  EXPECT_EQ(recs[1].seq, 4u);
}

// Values that don't fit are pinned to the nearest end of the range instead of wrapping round,
// which would turn a late time into an early one or a large id into another small id.
TEST(ArenaFormat, TimesAndSmallIdsAreClamped) {
  struct Case {
    int64_t ms;
    uint32_t want;
  } cases[] = {
      {0, 0},                                      // before 2020
      {1'577'836'800'000, 0},                      // the epoch itself
      {1'577'836'801'999, 1},                      // whole seconds only
      {-1, 0},
      {7'258'118'400'000, 0xFFFFFFFFu},            // the year 2200
  };
  for (const auto& c : cases) EXPECT_EQ(index_time(c.ms), c.want) << c.ms;
  // Everything from 65,535 upwards shares one stored id, so large ids can no longer be told apart.
  EXPECT_EQ(index_small_id(70'000), 65'535);
  EXPECT_EQ(index_small_id(65'535), 65'535);
  EXPECT_EQ(index_small_id(65'534), 65'534);
  EXPECT_EQ(index_small_id(0), 0);
  EXPECT_EQ(index_small_id(-5), 0);
}

// The mask has eight bits, for kinds 0 to 7. A larger kind gives 0 and so matches no mask, where a
// plain shift would overflow the byte or, for 255, be undefined.
TEST(ArenaFormat, KindBitsNeverShiftPastTheMask) {
  EXPECT_EQ(kind_bit(0), 1);
  EXPECT_EQ(kind_bit(4), 16);
  EXPECT_EQ(kind_bit(7), 128);
  EXPECT_EQ(kind_bit(8), 0);
  EXPECT_EQ(kind_bit(255), 0);
}

int bits_set(const std::array<uint64_t, BITMAP_WORDS>& map) {
  int n = 0;
  for (uint64_t w : map) n += __builtin_popcountll(w);
  return n;
}

TEST(ArenaFormat, TrigramBitsComeFromEachThreeByteWindow) {
  std::array<uint64_t, BITMAP_WORDS> map{};
  // Two bytes contain no window of three, so no bit is set; "abc" contains exactly one.
  add_trigrams("ab", map);
  EXPECT_EQ(bits_set(map), 0);
  add_trigrams("abc", map);
  EXPECT_EQ(bits_set(map), 1);
  // The first character is the lowest byte, so "abc" packs to 0x636261, and the product wraps at
  // 32 bits. Its top 10 bits choose one of 1,024 words and the next 6 a bit in that word.
  // Different trigrams can share a bit, so a set bit means "perhaps present" while a clear one
  // means "absent".
  uint32_t h = (0x636261u * 0x9E3779B1u);
  EXPECT_NE(map[h >> 22] & (uint64_t{1} << ((h >> 16) & 63)), 0u);
}

TEST(IndexWriter, EmptyIndexIsAHeaderAndTheTagsOfItsOneSet) {
  test_support::TempDir dir;
  auto w = IndexWriter::create(dir.path(), "", 1);
  ASSERT_TRUE(w.has_value());
  const IndexSetId set = w->set_id();
  ASSERT_TRUE(w->finish().has_value());
  // The counts and the largest seq keep their zero defaults, which is what an index without items
  // must have on disk.
  IndexHeader h;
  h.normalize_version = NORMALIZE_VERSION;
  h.clean = true;
  h.epoch = 1;
  h.set_id = set;
  auto tag = [&](uint64_t magic) {
    const auto b = encode_tag(magic, set);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  EXPECT_EQ(file_bytes(dir.path() / "arena.bin"), header_bytes(h));
  EXPECT_EQ(file_bytes(dir.path() / "items.bin"), tag(ITEMS_MAGIC));
  // Eight zero bytes after the tag say that no block is closed; the file is 40 bytes long.
  EXPECT_EQ(file_bytes(dir.path() / "tri.bin"), tag(TRIGRAM_MAGIC) + std::string(8, '\0'));
  auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(idx.has_value());
  EXPECT_TRUE(idx->clean_at_open());
  // With no text behind the header there is nothing to map, and an empty index opens without a
  // mapping.
  EXPECT_TRUE(idx->arena_map().empty());
  EXPECT_EQ(idx->set_id(), set);

  // Every set written gets an identity of its own.
  std::set<IndexSetId> sets{set};
  for (int i = 0; i < 20; ++i) {
    auto again = IndexWriter::create(dir.path(), ".new", 1);
    ASSERT_TRUE(again.has_value());
    // `second` is false if the id was already in the set, so one repetition among the 21 sets
    // fails the test.
    EXPECT_TRUE(sets.insert(again->set_id()).second);
  }
}

TEST(IndexWriter, WrittenIndexOpensCleanWithItsTextsAndLargestSeq) {
  test_support::TempDir dir;
  auto w = IndexWriter::create(dir.path(), ".new", 4);
  ASSERT_TRUE(w.has_value());
  ItemRecord dead = item(5, 9);
  // The writer takes this item as live whatever its flags say; an item is made dead later, with
  // `kill_item`.
  dead.flags = FLAG_DEAD;
  ASSERT_TRUE(w->append_item(dead, "first text").has_value());
  ASSERT_TRUE(w->append_item(item(6, 3), "").has_value());
  ASSERT_TRUE(w->append_item(item(7, 4), "xyz").has_value());
  ASSERT_TRUE(w->finish().has_value());
  // The suffix keeps a new index beside one in use. The three files carry the same set id, so they
  // are renamed together after `finish`.
  for (const char* name : {"arena.bin", "items.bin", "tri.bin"}) {
    std::filesystem::rename(dir.path() / (std::string(name) + ".new"), dir.path() / name);
  }
  std::string arena = file_bytes(dir.path() / "arena.bin");
  EXPECT_EQ(arena.substr(4096), "first textxyz");
  EXPECT_EQ(get_u64(reinterpret_cast<const std::byte*>(arena.data()) + 48), 9u);  // largest seq, not the last

  auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(idx.has_value()) << idx.error().text();
  // last_seq is the largest appended (9), the last record has 4: not clean by the test.
  EXPECT_FALSE(idx->clean_at_open());
  ASSERT_EQ(idx->items().size(), 3u);
  EXPECT_FALSE(idx->items()[0].dead());  // the writer clears the dead bit
  EXPECT_EQ(idx->items()[1].offset, 10u);
  EXPECT_EQ(idx->items()[2].offset, 10u);  // an empty text takes no bytes
  EXPECT_EQ(idx->text(0), "first text");
  EXPECT_EQ(idx->text(2), "xyz");
  EXPECT_EQ(idx->epoch(), 4u);
  EXPECT_EQ(idx->live_slot(7), 2u);
}

// Changes to an earlier item must work wherever its bytes are at that moment: items 0 and 1 are
// patched in the files, item 2 in memory before it is written.
TEST(IndexWriter, KillsAndRewritesItemsInTheFilesAndInTheBuffers) {
  test_support::TempDir dir;
  auto w = IndexWriter::create(dir.path(), "", 1);
  ASSERT_TRUE(w.has_value());
  // Items 0 and 1 reach the files with sync_data; item 2 stays in the buffers.
  ItemRecord written[3];
  const char* texts[] = {"on disk", "also on disk", "in the buffer"};
  for (uint32_t i = 0; i < 3; ++i) {
    if (i == 2) {
      ASSERT_TRUE(w->sync_data().has_value());
    }
    written[i] = item(i + 1, i + 1);
    // Taken before the append, `data_len` is the offset this text will get. The copies need the
    // right offset and length because `rewrite_item` stores the whole record it is given.
    written[i].offset = w->data_len();
    written[i].length = static_cast<uint32_t>(std::string_view(texts[i]).size());
    ASSERT_TRUE(w->append_item(written[i], texts[i]).has_value());
  }
  ASSERT_TRUE(w->kill_item(0, written[0]).has_value());
  ASSERT_TRUE(w->kill_item(2, written[2]).has_value());
  written[1].pinboard_id = 3;
  written[1].kind = 4;
  ASSERT_TRUE(w->rewrite_item(1, written[1]).has_value());
  // Three items were appended, so index 3 is just past the end and gives an error.
  EXPECT_FALSE(w->kill_item(3, written[2]).has_value());  // never appended
  ASSERT_TRUE(w->finish().has_value());

  EXPECT_EQ(file_bytes(dir.path() / "arena.bin").substr(4096),
            std::string(7, '\0') + "also on disk" + std::string(13, '\0'));
  auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(idx.has_value()) << idx.error().text();
  EXPECT_TRUE(idx->clean_at_open());
  EXPECT_TRUE(idx->items()[0].dead());
  EXPECT_TRUE(idx->items()[2].dead());
  EXPECT_EQ(idx->items()[1], written[1]);
  EXPECT_EQ(idx->live_bytes(), 12u);
  // "on disk" and "in the buffer" have 7 + 13 = 20 bytes, still counted because killing an item
  // zeroes its text without closing the gap.
  EXPECT_EQ(idx->dead_bytes(), 20u);
}

// When seqs rise in order of appending, the last record has the largest one, 50, which matches the
// header as a clean open requires.
TEST(IndexWriter, IndexWithRisingSeqsOpensClean) {
  test_support::TempDir dir;
  auto w = IndexWriter::create(dir.path(), "", 1);
  ASSERT_TRUE(w.has_value());
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_TRUE(w->append_item(item(i, i), "text " + std::to_string(i)).has_value());
  ASSERT_TRUE(w->finish().has_value());
  auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(idx.has_value());
  EXPECT_TRUE(idx->clean_at_open());
  EXPECT_EQ(idx->slots().live_count(), 50u);
  // Slots count from 0 and clip ids from 1 here, so clip 42 sits in slot 41.
  EXPECT_EQ(idx->text(idx->live_slot(42)), "text 42");
}

// Items of the given lengths, written by the writer; returns the tri.bin size.
uint64_t write_lengths(const std::filesystem::path& dir, const std::vector<uint32_t>& lengths) {
  auto w = IndexWriter::create(dir, "", 1);
  // ASSERT macros need a function that returns void, so this helper uses EXPECT and carries on
  // after a failure.
  EXPECT_TRUE(w.has_value());
  uint32_t id = 1;
  for (uint32_t n : lengths) {
    std::string t(n, 'a');
    for (uint32_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i * 7 + id) % 26);
    EXPECT_TRUE(w->append_item(item(id, id), t).has_value());
    ++id;
  }
  EXPECT_TRUE(w->finish().has_value());
  return std::filesystem::file_size(dir / "tri.bin");
}

// An item counts for its length plus one, and a block closes after the item that takes the sum
// past 1,048,575. With two texts of 524,287 bytes the sum is 1,048,576, so the second closes the
// block and the third item starts a new one.
TEST(IndexWriter, BlockClosesOnlyWhenTheSumPassesTheLimit) {
  struct Case {
    std::vector<uint32_t> lengths;
    uint64_t blocks;
  } cases[] = {
      {{1'048'574}, 0},                // 1,048,575 exactly: stays open
      {{1'048'575}, 1},                // one byte more closes it
      {{524'287, 524'286}, 0},         // (524,288) + (524,287) = 1,048,575
      {{524'287, 524'287, 3}, 1},      // closes after the second item
      {{3'000'000}, 1},                // a long item closes its block alone
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    // 32 bytes of tag and 8 for the block count, then 8,196 for each closed block: 4 for its item
    // value and 8,192 for the bitmap.
    EXPECT_EQ(write_lengths(dir.path(), c.lengths), 32 + 8 + 8196 * c.blocks);
    auto idx = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
    ASSERT_TRUE(idx.has_value());
    // The open block is listed too, even when no item has gone into it yet, as after the single
    // long text.
    EXPECT_EQ(idx->block_starts().size(), c.blocks + 1);
    if (c.blocks == 1 && c.lengths.size() == 3) {
      EXPECT_EQ(idx->block_starts()[1], 2u);
    }
  }
}

TEST(IndexWriter, BitmapsMatchTheOnesTheIndexComputes) {
  test_support::TempDir dir;
  // The first two items add up to 1,300,002 and close a block. The next three reach 900,010, and
  // the last takes the sum to 1,200,011 and closes the second. With the open block that makes
  // three starts.
  write_lengths(dir.path(), {700'000, 600'000, 5, 2, 900'000, 300'000});
  auto from_file = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(from_file.has_value());
  // A copy, since the index it comes from is closed before the comparison.
  std::vector<uint64_t> cached = from_file->bitmaps();
  // Assigning an error destroys the index held here, so its files are closed before tri.bin is
  // removed and the directory is opened again.
  from_file = std::unexpected(IndexOpenError::reason(""));
  std::filesystem::remove(dir.path() / "tri.bin");
  // tri.bin is a cache: without it the open still succeeds and builds the bitmaps from the texts,
  // which must give the same bits as the writer's.
  auto computed = SearchIndex::open(dir.path(), NORMALIZE_VERSION);
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(computed->block_starts().size(), 3u);
  EXPECT_EQ(computed->bitmaps(), cached);
}

}  // namespace
}  // namespace v2uvad

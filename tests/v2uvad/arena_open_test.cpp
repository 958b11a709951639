// Opening the search index: reasons, the valid-prefix cut, the clean test,
// slots and the reuse of cached trigram bitmaps.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "test_support/temp_dir.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;

// Collects log lines for as long as it lives, each in the form "LEVEL target message". The sink
// captures this, so the object must stay where it was built; its mutex member already rules out
// copying. Create it before the call under test, and read lines once that call has returned.
struct LogCapture {
  std::vector<std::string> lines;
  std::mutex mu;
  base::LogSink old;
  LogCapture() {
    old = base::set_log_sink([this](base::Level l, std::string_view target, std::string_view msg) {
      // Log calls may come from more than one thread, so the push is made under the lock.
      std::lock_guard lock(mu);
      lines.push_back(fmt::format("{} {} {}", base::level_name(l), target, msg));
    });
  }
  // The old sink goes back in the destructor body, before mu and lines are destroyed, so no later
  // message reaches a dead object.
  ~LogCapture() { base::set_log_sink(std::move(old)); }
};

constexpr const char* kUncleanLine =
    "INFO v2uvad::arena search index was not closed cleanly; checking it against the database";

// Writes arena.bin and items.bin by hand, both of the header's set.
void write_files(const std::filesystem::path& dir, const IndexHeader& h, const std::string& texts,
                 const std::vector<ItemRecord>& records) {
  // Offsets in records count from the end of the 4096-byte header, so the texts follow it
  // directly. Nothing here checks that records, texts and header agree, which lets a test write
  // files that contradict each other.
  put_file(dir / "arena.bin", header_bytes(h) + texts);
  std::string items = tag_bytes(ITEMS_MAGIC, h.set_id);
  for (const auto& r : records) items += record_bytes(r);
  put_file(dir / "items.bin", items);
}

// Only the count and last_seq vary; the other fields pass the open checks with expected version 1.
// Tests pass numbers that differ from the records on purpose to make the clean test fail.
IndexHeader clean_header(uint64_t count, uint64_t last_seq) {
  IndexHeader h;
  h.normalize_version = NORMALIZE_VERSION;
  h.clean = true;
  h.item_count = count;
  h.last_seq = last_seq;
  h.epoch = 1;
  h.set_id = test_set();
  return h;
}

// A record whose text lies at offset, counted from the start of the texts. Records are valid only
// when each starts where the one before ends, as in 0+4 followed by 4+3.
ItemRecord at(uint32_t id, uint32_t seq, uint64_t offset, uint32_t length) {
  ItemRecord r = item(id, seq);
  r.offset = offset;
  r.length = length;
  return r;
}

// Each row has one flaw that decides the outcome, and the reason text is compared exactly. Several
// rows also leave items.bin empty, which would give "bad items header" by itself, so those rows
// show too that a problem in arena.bin is reported first.
TEST(IndexOpen, FailsWithEachReason) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    uint32_t expected_version;
    std::string reason;
  } cases[] = {
      {"no items.bin", [](auto& d) { put_file(d / "arena.bin", header_bytes(clean_header(0, 0))); }, 1, "missing"},
      {"no arena.bin", [](auto& d) { put_file(d / "items.bin", ""); }, 1, "missing"},
      {"4095 bytes",
       [](auto& d) {
         // One byte less than a whole header, so the length fails before any field counts.
         put_file(d / "arena.bin", header_bytes(clean_header(0, 0)).substr(0, 4095));
         put_file(d / "items.bin", "");
       },
       1, "short header"},
      {"bad magic",
       [](auto& d) {
         std::string h = header_bytes(clean_header(0, 0));
         // The length stays right and a single byte changes, which gives "bad header" and not
         // "short header".
         h[7] = '\x01';
         put_file(d / "arena.bin", h);
         put_file(d / "items.bin", "");
       },
       1, "bad header"},
      {"format 2",
       [](auto& d) {
         IndexHeader h = clean_header(0, 0);
         h.format_version = 2;
         write_files(d, h, "", {});
       },
       1, "bad header"},
      {"format 3, whose files carry no set",
       [](auto& d) {
         IndexHeader h = clean_header(1, 1);
         h.format_version = 3;
         // Here items.bin starts with a record and has no tag, yet the expected reason is the
         // header's: the format number decides before the tag matters.
         put_file(d / "arena.bin", header_bytes(h) + "abc");
         put_file(d / "items.bin", record_bytes(at(1, 1, 0, 3)));
       },
       1, "bad header"},
      {"items.bin without its tag",
       [](auto& d) { put_file(d / "arena.bin", header_bytes(clean_header(0, 0)));  put_file(d / "items.bin", ""); },
       1, "bad items header"},
      {"items.bin of another set",
       [](auto& d) {
         IndexHeader other = clean_header(0, 0);
         // Both files are well formed by themselves; only the set ids differ. test_set() starts at
         // byte 16 and test_set(2) at byte 32.
         other.set_id = test_set(2);
         put_file(d / "arena.bin", header_bytes(clean_header(0, 0)));
         put_file(d / "items.bin", tag_bytes(ITEMS_MAGIC, other.set_id));
       },
       1, "items.bin of another set"},
      {"normalize 2",
       [](auto& d) {
         IndexHeader h = clean_header(0, 0);
         // The message names the version found first and the expected one second, so this row
         // gives "2 != 1" and the next, with the roles swapped, "1 != 3".
         h.normalize_version = 2;
         write_files(d, h, "", {});
       },
       1, "normalize version 2 != 1"},
      {"normalize expected 3",
       [](auto& d) { write_files(d, clean_header(0, 0), "", {}); }, 3, "normalize version 1 != 3"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    c.make(dir.path());
    auto idx = SearchIndex::open(dir.path(), c.expected_version);
    // error() may be read only when there is no value, so this check has to stop the test.
    ASSERT_FALSE(idx.has_value()) << c.name;
    EXPECT_TRUE(idx.error().is_reason()) << c.name;
    EXPECT_EQ(idx.error().text(), c.reason) << c.name;
  }
}

// A directory called arena.bin exists, so the answer is not "missing", but it cannot be opened as
// a file. Such a failure must come back as an I/O error that callers can tell from a reason.
TEST(IndexOpen, AnUnopenableArenaIsAnIoError) {
  test_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "arena.bin");
  put_file(dir.path() / "items.bin", "");
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_FALSE(idx.has_value());
  EXPECT_FALSE(idx.error().is_reason());
}

TEST(IndexOpen, RecordRunningPastTheTextsIsCutWithAllAfterItAndLogged) {
  test_support::TempDir dir;
  // Record 1 claims 10 bytes where 6 remain; record 2 would fit but follows it.
  write_files(dir.path(), clean_header(3, 3), "abcdefghij",
              {at(1, 1, 0, 4), at(2, 2, 4, 10), at(3, 3, 14, 0)});
  // Five bytes are less than one 32-byte record, so this stands for a record only partly written.
  // It must go together with the cut records.
  std::string tail_bytes = std::string(5, '\x01');
  put_file(dir.path() / "items.bin", file_bytes(dir.path() / "items.bin") + tail_bytes);
  LogCapture log;
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  // The header says clean with 3 items, but one record is left after the cut.
  EXPECT_FALSE(idx->clean_at_open());
  ASSERT_EQ(idx->items().size(), 1u);
  EXPECT_EQ(idx->text(0), "abcd");
  // What stays is the 32-byte tag and one 32-byte record; in arena.bin it is the header and the 4
  // bytes of "abcd".
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "items.bin"), 32u + 32);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "arena.bin"), 4096u + 4);
  EXPECT_EQ(log.lines, std::vector<std::string>{kUncleanLine});
  // The open never writes the header: it still says clean.
  EXPECT_EQ(file_bytes(dir.path() / "arena.bin").substr(0, 4096), header_bytes(clean_header(3, 3)));
}

// The second record ends at 5+3=8, exactly the size of the texts, so its range fits. It is cut
// only because it starts at 5 while the first one ends at 4.
TEST(IndexOpen, RecordWithAGapIsCut) {
  test_support::TempDir dir;
  write_files(dir.path(), clean_header(2, 2), "abcdefgh", {at(1, 1, 0, 4), at(2, 2, 5, 3)});
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->items().size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "arena.bin"), 4100u);
}

// Both records fit the 7 bytes of text exactly (4+3), so nothing is cut and only the header's
// claims decide. An index that fails the clean test still keeps all its items.
TEST(IndexOpen, CleanTestComparesCountAndLastSeqWithoutCutting) {
  struct Case {
    IndexHeader header;
    bool clean;
    // The log line is expected only when the header's own flag is unset. A count or last_seq that
    // differs makes the index unclean without a line.
    bool logged;
  } cases[] = {
      {clean_header(2, 2), true, false},
      {clean_header(2, 5), false, false},  // last_seq differs
      {clean_header(3, 2), false, false},  // item_count differs
      {[] { auto h = clean_header(2, 2); h.clean = false; return h; }(), false, true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    write_files(dir.path(), c.header, "abcdefg", {at(1, 1, 0, 4), at(2, 2, 4, 3)});
    // Must exist before the open, which is when the line is written.
    LogCapture log;
    auto idx = SearchIndex::open(dir.path(), 1);
    ASSERT_TRUE(idx.has_value());
    EXPECT_EQ(idx->clean_at_open(), c.clean);
    EXPECT_EQ(idx->items().size(), 2u);
    EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "arena.bin"), 4096u + 7);
  }
}

// The record ends at 4 of 7 bytes, so "XYZ" belongs to no item and the file shrinks to 4096+4.
// mapped_len counts text bytes only, without the header.
TEST(IndexOpen, ExtraTextBytesPastTheLastRecordAreCut) {
  test_support::TempDir dir;
  write_files(dir.path(), clean_header(1, 1), "abcdXYZ", {at(1, 1, 0, 4)});
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "arena.bin"), 4100u);
  EXPECT_EQ(idx->mapped_len(), 4u);
}

// Clip 7 has records in slots 0 and 2. The later one stays live and slot 0 is marked dead, so live
// bytes are 6+2=8 and dead bytes 4, with two live clips.
TEST(IndexOpen, LaterOfTwoLiveLookingRecordsWins) {
  test_support::TempDir dir;
  write_files(dir.path(), clean_header(3, 3), "aaaabbbbbbcc", {at(7, 1, 0, 4), at(8, 2, 4, 6), at(7, 3, 10, 2)});
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->live_slot(7), 2u);
  EXPECT_TRUE(idx->items()[0].dead());
  EXPECT_EQ(idx->live_bytes(), 8u);
  EXPECT_EQ(idx->dead_bytes(), 4u);
  EXPECT_EQ(idx->slots().live_count(), 2u);
  // Only in memory: the file's flags byte is untouched.
  EXPECT_EQ(file_bytes(dir.path() / "items.bin")[record_position(0) + 29], '\0');
}

// Empty texts after the last mapped one count towards a block like any, but
// a block closed among them would start past the mapped records.
TEST(IndexOpen, EmptyTextsAtTheEndCloseNoBlock) {
  test_support::TempDir dir;
  // This text ends 576 bytes short of 1 MiB, and the 599 empty records after it all start at its
  // end, 1,048,000.
  std::vector<ItemRecord> records{at(1, 1, 0, 1'048'000)};
  for (uint32_t i = 2; i <= 600; ++i) records.push_back(at(i, i, 1'048'000, 0));
  write_files(dir.path(), clean_header(records.size(), 600), std::string(1'048'000, 'x'), records);
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_TRUE(idx->clean_at_open());
  EXPECT_EQ(idx->items().size(), 600u);
  // A block closed among the empty texts would add a second start here.
  EXPECT_EQ(idx->block_starts(), std::vector<uint64_t>{0});
  EXPECT_EQ(idx->live_bytes(), 1'048'000u);
}

// Ids near the top of the 32-bit range sit beside a small one. A table indexed directly by id
// would need about four billion entries for them; the test checks that lookup, iteration and
// removal still work for such ids.
TEST(IndexOpen, HugeClipIdFromADamagedRecordNeedsNoHugeTable) {
  test_support::TempDir dir;
  write_files(dir.path(), clean_header(3, 3), "abcdef",
              {at(0xFFFFFFFFu, 1, 0, 2), at(3, 2, 2, 2), at(0xF0000000u, 3, 4, 2)});
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->live_slot(0xFFFFFFFFu), 0u);
  EXPECT_EQ(idx->live_slot(3), 1u);
  EXPECT_EQ(idx->live_slot(0xF0000000u), 2u);
  // The argument is wider than 32 bits, and an id above the largest possible one finds no slot.
  EXPECT_EQ(idx->live_slot(0x1'0000'0000ull), NO_SLOT);
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  idx->slots().for_each([&](uint32_t id, uint32_t slot) { seen.emplace_back(id, slot); });
  // for_each goes by rising id, not by slot: the slots come out as 1, 2, 0.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {0xF0000000u, 2}, {0xFFFFFFFFu, 0}}));
  auto removed = idx->remove(0xFFFFFFFFu);
  ASSERT_TRUE(removed.has_value());
  // The outer result says whether the removal worked, the inner bool whether the clip was live.
  EXPECT_TRUE(*removed);
  EXPECT_EQ(idx->live_slot(0xFFFFFFFFu), NO_SLOT);
}

// Three closed blocks of about 1 MiB each and an open one.
void write_blocks(const std::filesystem::path& dir) {
  auto w = IndexWriter::create(dir, "", 1);
  ASSERT_TRUE(w.has_value());
  for (uint32_t i = 1; i <= 4; ++i) {
    std::string t(1'048'576, 'a');
    // Every 97th byte steps through the alphabet, starting at a letter that depends on i: text 1
    // has b at 0 and c at 97. The rest stays a.
    for (size_t k = 0; k < t.size(); k += 97) t[k] = static_cast<char>('a' + (k / 97 + i) % 26);
    ASSERT_TRUE(w->append_item(item(i, i), i == 4 ? t.substr(0, 100) : t).has_value());
  }
  ASSERT_TRUE(w->finish().has_value());
}

// Rewrites tri.bin with the first `blocks` blocks and bitmap 0 set to all ones.
void write_marked_tri(const std::filesystem::path& dir, uint32_t blocks, size_t extra = 0) {
  std::string tri = file_bytes(dir / "tri.bin");
  // The old count is needed to find where the bitmaps start; the new one would point into the
  // wrong place when blocks are dropped.
  uint32_t b = get_u32(reinterpret_cast<const std::byte*>(tri.data()) + TAG_SIZE);
  std::string out = tri.substr(0, TAG_SIZE) + std::string(4, '\0');
  put_u32(reinterpret_cast<std::byte*>(out.data()) + TAG_SIZE, blocks);
  out += tri.substr(TAG_SIZE + 4, 4 * (blocks + 1));
  std::string maps = tri.substr(TAG_SIZE + 8 + 4 * b, 8192 * blocks);
  // All ones is a mark: a test that finds it in the index knows that the bitmap was loaded and not
  // computed.
  std::fill(maps.begin(), maps.begin() + 8192, '\xff');
  put_file(dir / "tri.bin", out + maps + std::string(extra, '\0'));
}

TEST(IndexOpen, TrigramFilePrefixIsReusedAndTheRestComputed) {
  test_support::TempDir dir;
  write_blocks(dir.path());
  auto fresh = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(fresh.has_value());
  // Four starts but three bitmaps: the open block at the end has none.
  ASSERT_EQ(fresh->block_starts().size(), 4u);
  std::vector<uint64_t> computed = fresh->bitmaps();
  // Assigning an error destroys the first index, so it holds nothing in the folder while tri.bin
  // is rewritten and opened again. The bitmaps were copied before.
  fresh = std::unexpected(IndexOpenError::reason(""));

  write_marked_tri(dir.path(), 2);
  auto idx = SearchIndex::open(dir.path(), 1);
  ASSERT_TRUE(idx.has_value());
  ASSERT_EQ(idx->bitmaps().size(), 3 * BITMAP_WORDS);
  EXPECT_EQ(idx->bitmaps()[0], ~uint64_t{0});  // block 0 came from the file
  // Block 1 was in the file unmarked and block 2 was not there at all; both must equal what the
  // first open gave.
  EXPECT_TRUE(std::equal(idx->bitmaps().begin() + BITMAP_WORDS, idx->bitmaps().end(),
                         computed.begin() + BITMAP_WORDS));
}

// Each variant spoils one thing: a byte too many at the end, a shifted boundary, or a foreign set
// in the tag. Any of them must make the open compute all three bitmaps, even though the rest of
// the file would fit.
TEST(IndexOpen, TrigramFileOfAWrongSizeOtherBoundariesOrAnotherSetIsIgnored) {
  for (int variant = 0; variant < 3; ++variant) {
    test_support::TempDir dir;
    write_blocks(dir.path());
    write_marked_tri(dir.path(), 3, /*extra=*/variant == 0 ? 1 : 0);
    std::string tri = file_bytes(dir.path() / "tri.bin");
    if (variant == 1) tri[TAG_SIZE + 8] = '\x02';  // block 0 ends at slot 2 instead of 1
    if (variant == 2) tri.replace(0, TAG_SIZE, tag_bytes(TRIGRAM_MAGIC, test_set(3)));  // of another set
    put_file(dir.path() / "tri.bin", tri);
    auto idx = SearchIndex::open(dir.path(), 1);
    ASSERT_TRUE(idx.has_value());
    ASSERT_EQ(idx->bitmaps().size(), 3 * BITMAP_WORDS);
    // The mark in block 0 must not show up, since it could only have come from the file.
    EXPECT_NE(idx->bitmaps()[0], ~uint64_t{0}) << variant;
  }
}

}  // namespace
}  // namespace v2uvad

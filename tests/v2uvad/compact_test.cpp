// Compaction of the search index, the exchange of its files, the re-cap plan
// and the re-indexing of single clips.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "test_support/temp_dir.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/reconcile_support.h"
#include "v2uvad/search/scan.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/store_fixture.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::SizeIs;

// ---- the re-cap plan

std::vector<ItemRecord> lengths(std::vector<uint32_t> ls) {
  std::vector<ItemRecord> out;
  for (uint32_t l : ls) {
    ItemRecord r;
    r.length = l;
    out.push_back(r);
  }
  return out;
}

uint64_t sum(const std::vector<ItemRecord>& rs) {
  uint64_t s = 0;
  for (const auto& r : rs) s += r.length;
  return s;
}

TEST(RecapPlan, CutsOldestFirstDownToTheTargetAndNeverTheNewest) {
  struct Case {
    const char* what;
    std::vector<uint32_t> items;
    uint64_t extra_live;  // live = sum of the items + this
    uint64_t cap;
    std::vector<uint32_t> want;
    uint64_t recapped;
  };
  const uint64_t big = 1'000'000;
  std::vector<Case> cases = {
      {"live equal to the cap", {20'000, 100}, big - 20'100, big, {20'000, 100}, 0},
      // Both walks lower the one long old text; it counts once.
      {"one old long text", {20'000, 100}, big + 1 - 20'100, big, {4'096, 100}, 1},
      {"only item larger than the cap", {2'000'000}, 0, big, {2'000'000}, 0},
      {"newest is never cut", {100, 50'000}, big, big, {100, 50'000}, 0},
      // The first walk reaches the target after two items.
      {"stops at the target", {30'000, 30'000, 30'000, 10}, 0, 70'000, {16'384, 16'384, 30'000, 10}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = lengths(c.items);
    RecapPlan plan = plan_recap(items, sum(items) + c.extra_live, c.cap);
    EXPECT_EQ(plan.caps, c.want);
    EXPECT_EQ(plan.recapped, c.recapped);
  }
}

// ---- compaction in a store

class Compaction : public StoreFixture {
 protected:
  // The schema is made by one open; each test inserts its rows and opens the
  // store again with the options it needs.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_store());
    close_store();
  }

  void insert(int64_t id, int64_t seq, const std::string& text, const char* title = nullptr) {
    auto conn = raw_connection();
    ASSERT_TRUE(conn);
    auto n = conn->execute(
        "INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text, title) "
        "VALUES (?1, ?2, ?3, ?3, 0, randomblob(32), ?4, ?5)",
        id, seq, kStartMs, text, title ? std::optional<std::string>(title) : std::nullopt);
    ASSERT_TRUE(n) << n.error().text();
  }
  void open_with(uint64_t cap) {
    options_.index_cap_bytes = cap;
    ASSERT_NO_FATAL_FAILURE(open_store());
    // The open may have started a compaction or a vocabulary build.
    join_maintenance(inner());
  }
  void compact() {
    auto r = compact_index(inner_of(*store_));
    ASSERT_TRUE(r) << r.error().text();
  }
  std::filesystem::path search() const { return data_dir() / "search"; }

  LogLines log_;
};

TEST_F(Compaction, KeepsEveryLiveClipWithItsTitleAndDropsDeadText) {
  for (int id = 1; id <= 5; ++id) insert(id, id, fmt::format("Clip number {}", id), id == 4 ? "Named" : nullptr);
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  // A deletion and a paste, as the store makes them.
  raw_exec("DELETE FROM clips WHERE id = 2; UPDATE clips SET seq = 6 WHERE id = 3");
  {
    auto index = inner().index.write();
    ASSERT_TRUE(index->remove(2));
    ASSERT_TRUE(index->restamp(3, 6, kStartMs));
  }
  const uint64_t epoch = inner().index.read()->epoch();
  {
    auto vocab = inner().vocab.write();
    vocab->note_words("lateword");
  }
  log_.clear();
  ASSERT_NO_FATAL_FAILURE(compact());

  {
    auto index = inner().index.read();
    EXPECT_EQ(index->dead_bytes(), 0u);
    EXPECT_EQ(index->epoch(), epoch + 1);
    EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(3, 6), Pair(4, 4), Pair(5, 5)));
    EXPECT_THAT(index->items(), SizeIs(4));
    EXPECT_EQ(index->items().back().clip_id, 3u);  // slot order kept: the restamped item stays last
    EXPECT_EQ(live_text(*index, 3), "clip number 3");
    EXPECT_EQ(index->titles().at(4), "named");
  }
  {
    auto vocab = inner().vocab.read();
    EXPECT_TRUE(vocab->transducer.contains("clip"));
    EXPECT_TRUE(vocab->delta.contains("lateword"));  // noted during the build's lifetime, carried over
  }
  EXPECT_FALSE(TypoVocabulary::is_stale(search() / "vocab.fst", 4));
  for (const char* name : {kNewFolder, "swap.tmp"}) {
    EXPECT_FALSE(std::filesystem::exists(search() / name)) << name;
  }
  EXPECT_THAT(log_.matching("search index compacted in "), SizeIs(1));
  EXPECT_THAT(log_.matching(" ms: 0 MB live, 0 MB reclaimed, 0 clips re-capped"), SizeIs(1));

  ASSERT_NO_FATAL_FAILURE(reopen_store());
  auto index = inner().index.read();
  EXPECT_TRUE(index->clean_at_open());
  EXPECT_THAT(live_items(*index), SizeIs(4));
}

// The live items in slot order as the scan sees them: record and text.
std::vector<std::pair<ItemRecord, std::string>> live_contents(const SearchIndex& index) {
  std::vector<std::pair<ItemRecord, std::string>> out;
  for (const ItemRecord& r : index.items()) {
    if (r.dead()) continue;
    ItemRecord key = r;
    key.offset = 0;
    out.emplace_back(key, std::string(index.text(r)));
  }
  return out;
}

TEST_F(Compaction, ChangesMadeWhileItCopiesAreCaughtUp) {
  for (int id = 1; id <= 40; ++id) insert(id, id, fmt::format("Clip number {} with some words", id));
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  auto pinboard = store_->create_pinboard("Kept", Color{1, 2, 3});
  ASSERT_TRUE(pinboard);
  auto copy = [&](const std::string& text) {
    clock_->advance(1000);
    CapturedClip clip;
    clip.text = text;
    auto done = store_->ingest(std::move(clip));
    ASSERT_TRUE(done && *done) << (done ? "nothing stored" : done.error().text());
  };
  auto ok = [](const StoreResult<void>& r) { ASSERT_TRUE(r) << r.error().text(); };
  // Each kind of change, once while the rounds can still take it into the
  // new files and once for the last catch-up after the swap. The store's
  // operations take the writer mutex: the compaction must not hold it here.
  CompactHooks hooks;
  hooks.copied = [&] {
    copy("first new clip");
    copy("second new clip");
    ok(store_->touch_clip(5));
    const int64_t gone[] = {7};
    ok(store_->delete_to_trash(gone));
    ok(store_->set_pinboard(9, *pinboard));
    ok(store_->rename_clip(11, "Renamed meanwhile"));
  };
  // Once more while the new index is open and its own rounds can take them.
  hooks.opened = [&] {
    copy("third new clip");
    ok(store_->touch_clip(6));
    ok(store_->touch_clip(41));  // the first new clip, appended by a round
    const int64_t gone[] = {8, 42};
    ok(store_->delete_to_trash(gone));
    ok(store_->set_pinboard(10, *pinboard));
    ok(store_->set_pinboard(5, *pinboard));  // touched and copied by a round
  };
  std::vector<std::pair<ItemRecord, std::string>> expected;
  hooks.finished = [&] {
    copy("fourth new clip");
    ok(store_->touch_clip(12));
    ok(store_->touch_clip(43));  // appended to the new index by its round
    const int64_t gone[] = {14, 41};
    ok(store_->delete_to_trash(gone));
    ok(store_->set_pinboard(16, *pinboard));
    ok(store_->set_pinboard(6, *pinboard));  // touched in the new index's round
    expected = live_contents(*inner().index.read());
  };
  auto r = compact_index_with(inner_of(*store_), hooks);
  ASSERT_TRUE(r) << r.error().text();

  {
    auto index = inner().index.read();
    EXPECT_EQ(live_contents(*index), expected);
    EXPECT_EQ(index->titles().at(11), "renamed meanwhile");
    EXPECT_EQ(index->slots().live_count(), expected.size());
  }
  QueryTerms terms = QueryTerms::parse("clip", AppTable{}).value();
  {
    auto index = inner().index.read();
    auto hits = exact_hits(*index, terms, {}, 0, 0, nullptr, [] { return kStartMs; }, {});
    ASSERT_TRUE(hits);
    EXPECT_EQ(hits->ids.size(), expected.size());
  }
  // The changes applied after the swap reach the files by the next open.
  ASSERT_NO_FATAL_FAILURE(reopen_store());
  auto index = inner().index.read();
  EXPECT_TRUE(index->clean_at_open());
  EXPECT_EQ(live_contents(*index), expected);
}

TEST_F(Compaction, ThousandsOfClipsAppendedWhileItCopiesAreAllCaughtUp) {
  for (int id = 1; id <= 10; ++id) insert(id, id, fmt::format("Clip number {}", id));
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  // More clips, and more text, than a round takes in one hold of the lock.
  uint32_t next = 11;
  auto append = [&](size_t n) {
    auto index = inner().index.write();
    for (size_t i = 0; i < n; ++i, ++next) {
      ItemRecord r;
      r.clip_id = next;
      r.seq = next;
      r.kind = static_cast<uint8_t>(next % 3);
      auto added = index->add_item(r, fmt::format("appended {} {}", next, std::string(300, 'x')));
      ASSERT_TRUE(added) << added.error().message();
    }
  };
  auto remove_every = [&](uint32_t from, uint32_t to, uint32_t step) {
    auto index = inner().index.write();
    for (uint32_t id = from; id < to; id += step) ASSERT_TRUE(index->remove(id));
  };
  // Texts copied apart, with a long dead one between them, and together.
  {
    auto index = inner().index.write();
    for (uint32_t id : {100'001, 100'002, 100'003}) {
      ItemRecord r;
      r.clip_id = id;
      r.seq = id;
      ASSERT_TRUE(index->add_item(r, fmt::format("long {} {}", id, std::string(100'000, 'y'))));
    }
    ASSERT_TRUE(index->remove(100'002));
  }
  CompactHooks hooks;
  hooks.copied = [&] { append(kCompactChunk + 1'000); };
  hooks.opened = [&] {
    remove_every(11, next, 7);  // some taken into the new files by the rounds
    append(kCompactChunk + 500);
  };
  std::vector<std::pair<ItemRecord, std::string>> expected;
  hooks.finished = [&] {
    remove_every(next - 600, next, 5);  // some taken into the new index by its rounds
    append(10);
    expected = live_contents(*inner().index.read());
  };
  auto r = compact_index_with(inner_of(*store_), hooks);
  ASSERT_TRUE(r) << r.error().text();

  auto index = inner().index.read();
  EXPECT_EQ(live_contents(*index), expected);
  EXPECT_EQ(index->slots().live_count(), expected.size());
  EXPECT_GT(expected.size(), 2 * kCompactChunk);
  EXPECT_EQ(live_text(*index, 100'003), fmt::format("long 100003 {}", std::string(100'000, 'y')));
}

TEST_F(Compaction, EmptyIndexGivesEmptyFiles) {
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  ASSERT_NO_FATAL_FAILURE(compact());
  EXPECT_EQ(std::filesystem::file_size(search() / "tri.bin"), TAG_SIZE + 8);
  EXPECT_EQ(std::filesystem::file_size(search() / "items.bin"), TAG_SIZE);
  EXPECT_EQ(inner().vocab.read()->transducer.size(), 0u);
  EXPECT_THAT(log_.matching(": 0 MB live, 0 MB reclaimed, 0 clips re-capped"), SizeIs(1));
}

TEST_F(Compaction, RecapCutsOldTextsAtCharacterBoundaries) {
  // 4,094 ASCII bytes, then a three-byte character over the 4,096 mark.
  insert(1, 1, std::string(4'094, 'a') + "\xE4\xB8\xAD" + std::string(30'000, 'b'));
  insert(2, 2, std::string(3'000, 'c'));
  ASSERT_NO_FATAL_FAILURE(open_with(20'000));  // the open's check compacts
  auto index = inner().index.read();
  EXPECT_TRUE(live_text(*index, 1) == std::string(4'094, 'a'));
  EXPECT_TRUE(live_text(*index, 2) == std::string(3'000, 'c'));
  EXPECT_EQ(index->live_bytes(), 7'094u);
  EXPECT_THAT(log_.matching("1 clips re-capped"), SizeIs(1));
}

TEST_F(Compaction, LiveTextThatStaysOverTheLimitDoesNotRetriggerUntilItGrows) {
  // Every text is already short, so no re-cap can help.
  const uint64_t cap = 40'000;
  for (int id = 1; id <= 20; ++id) insert(id, id, std::string(3'000, static_cast<char>('a' + id % 26)));
  ASSERT_NO_FATAL_FAILURE(open_with(cap));
  const uint64_t live = inner().index.read()->live_bytes();
  ASSERT_GT(live, cap + cap / 20);
  const uint64_t floor = inner().compact_live_floor.load();
  EXPECT_EQ(floor, live + cap / 20);
  EXPECT_FALSE(compaction_due(live, 0, cap, floor));
  EXPECT_FALSE(compaction_due(floor, 0, cap, floor));
  EXPECT_TRUE(compaction_due(floor + 1, 0, cap, floor));
  // The dead-bytes rule is unchanged.
  EXPECT_TRUE(compaction_due(live, 16'777'217, cap, floor));
}

TEST_F(Compaction, IndexOverTheCapWithNothingToRecapOrReclaimIsNotRewritten) {
  const uint64_t cap = 40'000;
  // Old texts already at the last cut; only the newest is long, and it is never cut.
  std::string words;
  while (words.size() < 30'000) words += "river stone ";
  for (int id = 1; id <= 20; ++id) insert(id, id, words.substr(0, 4'096));
  insert(21, 21, words.substr(0, 30'000));
  ASSERT_NO_FATAL_FAILURE(open_with(cap));
  const uint64_t epoch = inner().index.read()->epoch();
  // Nor at the next start.
  close_store();
  ASSERT_NO_FATAL_FAILURE(open_with(cap));
  auto index = inner().index.read();
  EXPECT_EQ(index->epoch(), epoch);
  EXPECT_THAT(log_.matching("search index compacted"), SizeIs(0));
  EXPECT_THAT(log_.matching("search index not compacted: 0 MB live, nothing to reclaim or re-cap"), SizeIs(2));
  EXPECT_EQ(inner().compact_live_floor.load(), index->live_bytes() + cap / 20);
  // Words were still counted into a vocabulary, as a compaction would have.
  EXPECT_GT(inner().vocab.read()->word_count(), 0u);
}

TEST_F(Compaction, CompactionAndVocabularyBuildGiveUpWhenTheStoreCloses) {
  for (int id = 1; id <= 5; ++id) insert(id, id, fmt::format("Clip number {}", id));
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  raw_exec("DELETE FROM clips WHERE id = 2");
  ASSERT_TRUE(inner().index.write()->remove(2));
  const uint64_t epoch = inner().index.read()->epoch();
  const uint64_t words = inner().vocab.read()->word_count();
  log_.clear();
  inner().closing.store(true);
  maintenance_worker(compact_index, inner_of(*store_));
  maintenance_worker(build_typo_vocabulary, inner_of(*store_));
  EXPECT_THAT(log_.matching("maintenance stopped: the store is closing"), SizeIs(2));
  EXPECT_THAT(log_.matching("maintenance failed"), SizeIs(0));
  {
    auto index = inner().index.read();
    EXPECT_EQ(index->epoch(), epoch);
    EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(3, 3), Pair(4, 4), Pair(5, 5)));
  }
  EXPECT_EQ(inner().vocab.read()->word_count(), words);
  // What the stopped compaction wrote is swept at the next open.
  close_store();
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  EXPECT_FALSE(std::filesystem::exists(search() / kNewFolder));
  EXPECT_THAT(live_items(*inner().index.read()), SizeIs(4));
}

TEST_F(Compaction, LetterRunsAreFoundAfterTheOpenAndServeTheCompactedIndex) {
  insert(1, 1, "Riverbank stonework");
  insert(2, 2, "Mountain lake");
  insert(3, 3, "Other words");
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  {
    auto index = inner().index.read();
    EXPECT_TRUE(index->runs_complete());
    EXPECT_TRUE(index->runs().any_contains("stonew"));
  }
  raw_exec("DELETE FROM clips WHERE id = 2");
  ASSERT_TRUE(inner().index.write()->remove(2));
  ASSERT_NO_FATAL_FAILURE(compact());
  auto index = inner().index.read();
  EXPECT_EQ(index->items().size(), 2u);
  EXPECT_TRUE(index->runs_complete());
  EXPECT_TRUE(index->runs().any_contains("words"));
  EXPECT_FALSE(index->runs().any_contains("volcano"));
}

TEST_F(Compaction, FloorIsClearedOnceACompactionGetsUnderTheLimit) {
  insert(1, 1, std::string(60'000, 'x'));
  insert(2, 2, std::string(100, 'y'));
  ASSERT_NO_FATAL_FAILURE(open_with(40'000));  // the open's check compacts
  inner().compact_live_floor.store(123);
  ASSERT_NO_FATAL_FAILURE(compact());
  EXPECT_EQ(inner().compact_live_floor.load(), 0u);
  EXPECT_EQ(inner().index.read()->live_bytes(), 16'484u);
}

// ---- re-indexing

TEST_F(Compaction, ReindexAddsTheRowWithItsNewSeqTitleAndWords) {
  insert(1, 1, "Original words");
  ASSERT_NO_FATAL_FAILURE(open_with(StoreOptions{}.index_cap_bytes));
  raw_exec("UPDATE clips SET title = 'Shown Title' WHERE id = 1");
  {
    auto writer = inner().writer.lock();
    auto r = reindex_clips(inner(), *writer->conn, 1, 9);
    ASSERT_TRUE(r) << r.error().text();
    // A clip without a row changes nothing.
    r = reindex_clips(inner(), *writer->conn, 77, 10);
    ASSERT_TRUE(r) << r.error().text();
  }
  auto index = inner().index.read();
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 9)));
  EXPECT_THAT(index->items(), SizeIs(2));
  EXPECT_TRUE(index->items()[0].dead());
  EXPECT_EQ(index->titles().at(1), "shown title");
  EXPECT_TRUE(inner().vocab.read()->delta.contains("original") ||
              inner().vocab.read()->transducer.contains("original"));
}

// ---- the exchange of files

class Swap : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp_.path(); }
  std::filesystem::path new_dir() const { return dir() / kNewFolder; }
  // A set of files in `folder`, items numbered from seq 1.
  void write_set(const std::filesystem::path& folder, uint64_t epoch,
                 const std::vector<std::pair<uint32_t, std::string>>& items) {
    auto w = IndexWriter::create(folder, "", epoch);
    ASSERT_TRUE(w);
    uint32_t seq = 1;
    for (const auto& [id, text] : items) ASSERT_TRUE(w->append_item(item(id, seq++), text));
    ASSERT_TRUE(w->finish());
  }
  SearchIndex open(std::shared_ptr<IndexFs> fs = os_index_fs()) {
    auto index = SearchIndex::open(dir(), NORMALIZE_VERSION, std::move(fs));
    EXPECT_TRUE(index);
    return std::move(*index);
  }
  SearchIndex open_new() {
    auto fresh = open_compacted(dir());
    EXPECT_TRUE(fresh) << fresh.error().message();
    return std::move(*fresh);
  }
  test_support::TempDir tmp_;
};

TEST_F(Swap, ExchangesTheFilesAndKeepsTheTitles) {
  ASSERT_NO_FATAL_FAILURE(write_set(dir(), 1, {{1, "old one"}, {2, "old two"}}));
  SearchIndex index = open();
  index.set_title(2, "title");
  ASSERT_TRUE(index.remove(1));
  ASSERT_TRUE(make_new_folder(dir()));
  ASSERT_NO_FATAL_FAILURE(write_set(new_dir(), 2, {{2, "new two"}}));
  RetiredIndex retired;
  ASSERT_TRUE(swap_compacted(index, open_new(), retired, false));
  EXPECT_EQ(index.dir(), dir());
  EXPECT_EQ(index.epoch(), 2u);
  EXPECT_THAT(live_items(index), ElementsAre(Pair(2, 1)));
  EXPECT_EQ(live_text(index, 2), "new two");
  EXPECT_EQ(index.titles().at(2), "title");
  ASSERT_TRUE(index.add_item(item(3, 5), "after"));
  // The old mapping outlives the swap, for the caller to drop after its locks.
  ASSERT_NE(retired.old(), nullptr);
  EXPECT_EQ(retired.old()->text(1), "old two");
  retired.release();
  EXPECT_EQ(retired.old(), nullptr);
  for (const char* left : {"swap.tmp", "arena.bin.old", "items.bin.old", kNewFolder}) {
    EXPECT_FALSE(std::filesystem::exists(dir() / left)) << left;
  }
  EXPECT_EQ(live_text(index, 3), "after");
  // A remap maps the moved file, and the close writes its bitmaps beside it.
  ASSERT_TRUE(index.add_item(item(4, 6), std::string(TAIL_REMAP_BYTES, 'm')));
  ASSERT_EQ(index.tail_len(), 0u);
  EXPECT_EQ(live_text(index, 3), "after");
  { SearchIndex closing = std::move(index); }
  SearchIndex again = open();
  EXPECT_TRUE(again.clean_at_open());
  EXPECT_THAT(live_items(again), ElementsAre(Pair(2, 1), Pair(3, 5), Pair(4, 6)));
  EXPECT_EQ(again.bitmaps().size(), (again.block_starts().size() - 1) * BITMAP_WORDS);
}

TEST_F(Swap, FailedRenamePutsEveryFileBack) {
  ASSERT_NO_FATAL_FAILURE(write_set(dir(), 1, {{1, "one"}, {2, "two"}}));
  SearchIndex index = open();
  ASSERT_TRUE(make_new_folder(dir()));
  ASSERT_NO_FATAL_FAILURE(write_set(new_dir(), 2, {{1, "new one"}, {2, "new two"}}));
  SearchIndex fresh = open_new();
  // arena.bin and items.bin move in, then tri.bin cannot: both go back.
  std::filesystem::remove(new_dir() / "tri.bin");
  RetiredIndex retired;
  auto r = swap_compacted(index, std::move(fresh), retired, false);
  ASSERT_FALSE(r);
  EXPECT_FALSE(index.disabled());
  EXPECT_TRUE(std::filesystem::exists(dir() / "tri.bin"));  // the old set's, which the old index keeps
  EXPECT_TRUE(std::filesystem::exists(new_dir() / "arena.bin"));
  EXPECT_TRUE(std::filesystem::exists(new_dir() / "items.bin"));
  EXPECT_EQ(index.epoch(), 1u);
  EXPECT_THAT(live_items(index), SizeIs(2));
  EXPECT_EQ(live_text(index, 2), "two");
  EXPECT_TRUE(index.add_item(item(3, 3), "three"));
}

TEST_F(Swap, UnreadableNewFilesAreNeverExchanged) {
  ASSERT_NO_FATAL_FAILURE(write_set(dir(), 1, {{1, "one"}}));
  SearchIndex index = open();
  ASSERT_TRUE(make_new_folder(dir()));
  ASSERT_TRUE(base::replace_file_atomic(new_dir() / "arena.bin", std::string(4096, 'z')));
  ASSERT_TRUE(base::replace_file_atomic(new_dir() / "items.bin", std::string()));
  LogLines log;
  EXPECT_FALSE(open_compacted(dir()));
  EXPECT_THAT(log.matching("compacted index unreadable: bad header"), SizeIs(1));
  EXPECT_EQ(live_text(index, 1), "one");
}

TEST_F(Swap, FailedRenameWithNothingReadableLeftDisablesTheIndexAndTheNextReconcileRebuilds) {
  ClipsDb db;
  db.insert_range(1, 2);
  auto fs = std::make_shared<FaultFs>();
  bool swapping = false;
  fs->fail = [&](const FsOp& op) { return swapping && op.file == "arena.bin" && op.what == "open"; };
  ASSERT_TRUE(reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), 65'536));
  auto opened = SearchIndex::open(db.search_dir(), NORMALIZE_VERSION, fs);
  ASSERT_TRUE(opened);
  SearchIndex index = std::move(*opened);
  ASSERT_TRUE(make_new_folder(db.search_dir()));
  ASSERT_NO_FATAL_FAILURE(write_set(db.search_dir() / kNewFolder, 2, {{1, "one"}}));
  auto fresh = open_compacted(db.search_dir());
  ASSERT_TRUE(fresh);
  std::filesystem::remove(db.search_dir() / kNewFolder / "tri.bin");
  RetiredIndex retired;
  swapping = true;
  auto r = swap_compacted(index, std::move(*fresh), retired, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(index.disabled());
  EXPECT_THAT(index.items(), SizeIs(0));
  EXPECT_EQ(index.live_slot(1), NO_SLOT);
  auto added = index.add_item(item(3, 3), "three");
  ASSERT_FALSE(added);
  EXPECT_FALSE(index.remove(1).value_or(true));
  { SearchIndex closing = std::move(index); }
  retired.release();

  LogLines log;
  auto again = reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), 65'536);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_THAT(log.matching("rebuilding the search index (missing)"), SizeIs(1));
  EXPECT_THAT(live_items(*again), SizeIs(2));
}

// arena.bin of a new set beside the items.bin of the old one, as a stop
// between the renames leaves them: the start finishes the exchange when
// the new files' folder holds the rest of the new set, and rebuilds from
// the database otherwise; it never reads the two sets together.
TEST_F(Swap, AStartFinishesAnExchangeLeftPartWayOrRebuilds) {
  for (const bool rest_of_the_set : {true, false}) {
    SCOPED_TRACE(rest_of_the_set ? "the rest of the new set in its folder" : "nothing else of the new set");
    ClipsDb db;
    db.insert_range(1, 2);
    ASSERT_TRUE(reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), 65'536));
    const std::filesystem::path fresh = db.search_dir() / kNewFolder;
    ASSERT_TRUE(make_new_folder(db.search_dir()));
    // The new set's texts differ in length from the old ones': read with
    // the old records, they would give each clip another's text.
    ASSERT_NO_FATAL_FAILURE(write_set(fresh, 2, {{1, "clip 1"}, {2, "clip 2"}, {3, "a clip gone since"}}));
    std::filesystem::rename(fresh / "arena.bin", db.search_dir() / "arena.bin");
    if (!rest_of_the_set) std::filesystem::remove(fresh / "items.bin");
    LogLines log;
    auto index = reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), 65'536);
    ASSERT_TRUE(index) << index.error().text();
    if (rest_of_the_set) {
      EXPECT_THAT(log.matching("finished an exchange of its files"), SizeIs(1));
      EXPECT_EQ(index->epoch(), 2u);
      EXPECT_FALSE(std::filesystem::exists(fresh / "items.bin"));
    } else {
      EXPECT_THAT(log.matching("rebuilding the search index (items.bin of another set)"), SizeIs(1));
    }
    EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(2, 2)));
    EXPECT_EQ(live_text(*index, 1), "clip 1");
    EXPECT_EQ(live_text(*index, 2), "clip 2");
  }
}

TEST_F(Swap, NewFolderIsMadeEmptyAndLeftoversGo) {
  // A file or a link in the folder's place goes itself; a killed job's files
  // go; a file not ours keeps the folder.
  put_file(new_dir(), "a file in the folder's place");
  ASSERT_TRUE(make_new_folder(dir()));
  EXPECT_TRUE(std::filesystem::is_directory(new_dir()));
  EXPECT_EQ(remove_new_folder(dir()), 0u);
  EXPECT_FALSE(std::filesystem::exists(new_dir()));
#ifndef _WIN32
  const std::filesystem::path outside = dir() / "outside";
  std::filesystem::create_directories(outside);
  put_file(outside / "arena.bin", "outside");
  std::filesystem::create_directory_symlink(outside, new_dir());
  ASSERT_TRUE(make_new_folder(dir()));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(new_dir())));
  EXPECT_EQ(file_bytes(outside / "arena.bin"), "outside");
#endif
  ASSERT_TRUE(make_new_folder(dir()));
  for (const char* name : {"arena.bin", "items.bin", "tri.bin"}) put_file(new_dir() / name, "left");
  ASSERT_TRUE(make_new_folder(dir()));
  EXPECT_TRUE(std::filesystem::is_empty(new_dir()));
  for (const char* name : {"arena.bin", "items.bin"}) put_file(new_dir() / name, "left");
  EXPECT_EQ(remove_new_folder(dir()), 2u);
  EXPECT_FALSE(std::filesystem::exists(new_dir()));
  ASSERT_TRUE(make_new_folder(dir()));
  put_file(new_dir() / "notes.txt", "mine");
  EXPECT_EQ(remove_new_folder(dir()), 0u);
  EXPECT_EQ(file_bytes(new_dir() / "notes.txt"), "mine");
}

}  // namespace
}  // namespace v2uvad

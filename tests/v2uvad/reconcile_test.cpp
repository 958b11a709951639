// Reconcile and rebuild of the search index against the clips table, and
// the index text and record made from a clip row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/reconcile_support.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;

// Limit in bytes on the text indexed for one clip.
constexpr uint64_t kMax = 65'536;

// Without a text the column is NULL, which differs from an empty string: only then can another
// source column supply the text.
ClipRow row(int64_t id, int64_t seq, std::optional<std::string> text = std::nullopt) {
  ClipRow r;
  r.id = id;
  r.seq = seq;
  r.text = std::move(text);
  return r;
}

// An index row with one source column set: "text", "blob" or "files".
IndexRow source(const char* column, std::string value) {
  IndexRow r;
  std::string_view c = column;
  (c == "text" ? r.text : c == "blob" ? r.text_blob : r.files) = std::move(value);
  return r;
}

// Each test gets a fresh database and log capture. The usual pattern is to build an index, close
// it, change the table or the files, clear the log and reconcile again, then judge by the log
// lines and the live items which path was taken.
class Reconcile : public ::testing::Test {
 protected:
  StoreResult<SearchIndex> reconcile() {
    return reconcile_index(db_.conn(), db_.search_dir(), db_.blobs_dir(), kMax);
  }
  // Reconciles, expecting success, and closes the index (cleanly).
  void reconcile_and_close() {
    // The index is local, so leaving this function closes it and marks it clean. Tests that need
    // an unclean one must call `mark_unclean` after this.
    auto index = reconcile();
    ASSERT_TRUE(index) << index.error().text();
  }

  ClipsDb db_;
  LogLines log_;
};

// With no files on disk there is nothing to repair, so the index is built from the table, starting
// at epoch 1.
TEST_F(Reconcile, MissingIndexIsRebuiltWithEveryClip) {
  db_.insert_range(1, 3);
  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("rebuilding the search index"),
              ElementsAre("INFO v2uvad::maint rebuilding the search index (missing)"));
  EXPECT_THAT(log_.matching("search index rebuilt: 3 clips in "), SizeIs(1));
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(2, 2), Pair(3, 3)));
  EXPECT_EQ(live_text(*index, 2), "clip 2");
  EXPECT_EQ(index->epoch(), 1u);
  EXPECT_TRUE(index->clean_at_open());
}

TEST_F(Reconcile, RebuildWritesTheVocabularyWithMetaEqualToTheRowCount) {
  db_.insert(row(1, 1, "alpha beta words"));
  db_.insert(row(2, 2, "words again"));
  // An empty text adds no words but still counts as a row, which is why the vocabulary is fresh at
  // 3.
  db_.insert(row(3, 3, ""));
  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  const auto vocab_path = db_.search_dir() / "vocab.fst";
  EXPECT_FALSE(TypoVocabulary::is_stale(vocab_path, 3));
  auto vocab = TypoVocabulary::load(vocab_path);
  ASSERT_TRUE(vocab) << vocab.error().message();
  EXPECT_EQ(vocab->transducer.size(), 4u);  // alpha, beta, words, again
  // The stored value is the number of clips holding the word: "words" occurs in clips 1 and 2.
  EXPECT_EQ(vocab->transducer.get("words"), 2u);
}

// Replay takes the rows whose seq lies above the last one in the index. That was 3, so seqs 4, 5
// and 9 give three clips. Afterwards the counts agree at five, and a cleanly closed index then
// needs no comparison row by row.
TEST_F(Reconcile, CleanIndexReplaysNewerClipsWithoutAFullCheck) {
  db_.insert_range(1, 3);
  reconcile_and_close();
  db_.insert_range(4, 2);
  // A clip moved to the top behind the index's back: its item is replaced.
  db_.exec("UPDATE clips SET seq = 9, text = 'moved' WHERE id = 2");
  // The first reconcile logged a rebuild, which would otherwise fail the checks below that expect
  // no such line.
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("replayed"),
              ElementsAre("INFO v2uvad::maint search index: replayed 3 clips the index had missed"));
  EXPECT_THAT(log_.matching("reconciled in"), IsEmpty());
  // The shortened word covers both "rebuilding" and "rebuilt".
  EXPECT_THAT(log_.matching("rebuil"), IsEmpty());
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(2, 9), Pair(3, 3), Pair(4, 4), Pair(5, 5)));
  EXPECT_EQ(live_text(*index, 2), "moved");
}

// The unclean mark alone must force the full check, even though the counts agree after the replay.
TEST_F(Reconcile, UncleanIndexThatAgreesIsCheckedAndKept) {
  db_.insert_range(1, 3);
  reconcile_and_close();
  mark_unclean(db_.search_dir());
  db_.insert_range(4, 1);
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  auto lines = log_.matching("reconciled in");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_NE(lines[0].find(": 0 stale, 0 missing"), std::string::npos) << lines[0];
  EXPECT_THAT(log_.matching("rebuil"), IsEmpty());
  EXPECT_THAT(live_items(*index), SizeIs(4));
  // Counts all slots, dead ones included, so 4 shows that no clip was appended twice.
  EXPECT_THAT(index->items(), SizeIs(4));  // the opened files plus the replay
}

// The index was closed cleanly, so the full check is set off by the counts: three live items
// against two rows.
TEST_F(Reconcile, ClipDeletedInTheDatabaseIsStaleAndRemoved) {
  db_.insert_range(1, 3);
  reconcile_and_close();
  db_.exec("DELETE FROM clips WHERE id = 2");
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  auto lines = log_.matching("reconciled in");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_NE(lines[0].find(": 1 stale, 0 missing"), std::string::npos) << lines[0];
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(3, 3)));
  EXPECT_EQ(index->epoch(), 1u);  // repaired, not rebuilt
  // A removed item's text stays in the arena and is only counted as dead, here 6 bytes.
  EXPECT_EQ(index->dead_bytes(), std::string("clip 2").size());
}

// The index holds clip 2 at seq 20 while the table says 5, so that item is stale and the clip
// itself is missing. Items are kept in seq order, and 5 cannot be appended behind 10, which leaves
// only a rebuild.
TEST_F(Reconcile, DatabaseOlderThanTheIndexMakesAStaleItemAndARebuild) {
  db_.insert(row(1, 10, "one"));
  db_.insert(row(2, 20, "two"));
  reconcile_and_close();
  // Both sides hold two clips and no seq is newer, so without the mark nothing would prompt the
  // full check.
  mark_unclean(db_.search_dir());
  db_.exec("UPDATE clips SET seq = 5 WHERE id = 2");
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("out of order"),
              ElementsAre("INFO v2uvad::maint search index out of order after a crash (1 clips missing); "
                          "rebuilding"));
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 10), Pair(2, 5)));
}

// Replay starts above seq 20 and passes over 15. The counts, three rows against two items, reveal
// the gap, and since the clip belongs between existing items the index is rebuilt.
TEST_F(Reconcile, ClipTheReplayCannotSeeIsMissingAndRebuilt) {
  db_.insert(row(1, 10, "one"));
  db_.insert(row(2, 20, "two"));
  reconcile_and_close();
  // Below the index's last seq, so only the count tells it is missing.
  db_.insert(row(3, 15, "three"));
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("(1 clips missing)"), SizeIs(1));
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 10), Pair(2, 20), Pair(3, 15)));
  EXPECT_EQ(live_text(*index, 3), "three");
}

TEST_F(Reconcile, IndexCutAfterACrashGetsItsLostClipBackFromTheReplay) {
  db_.insert_range(1, 3);
  reconcile_and_close();
  // The last record's text never reached the disk.
  const auto arena = db_.search_dir() / "arena.bin";
  // Two bytes less leave the last text running past the end of the file, so opening drops that
  // record and the last seq falls back to 2. Replay then fetches clip 3 again. The full check runs
  // although the file had been closed cleanly.
  std::filesystem::resize_file(arena, std::filesystem::file_size(arena) - 2);
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("replayed 1 clips"), SizeIs(1));
  auto lines = log_.matching("reconciled in");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_NE(lines[0].find(": 0 stale, 0 missing"), std::string::npos) << lines[0];
  EXPECT_THAT(live_items(*index), SizeIs(3));
  EXPECT_EQ(live_text(*index, 3), "clip 3");
}

// A file whose header cannot be recognized gives nothing to repair, so its contents are discarded
// and the table supplies every clip.
TEST_F(Reconcile, DamagedHeaderIsRebuiltFromTheDatabase) {
  db_.insert_range(1, 2);
  reconcile_and_close();
  auto arena = base::read_file(db_.search_dir() / "arena.bin");
  ASSERT_TRUE(arena);
  (*arena)[0] = 'X';
  ASSERT_TRUE(base::replace_file_atomic(db_.search_dir() / "arena.bin", *arena));
  log_.clear();

  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_THAT(log_.matching("rebuilding the search index"),
              ElementsAre("INFO v2uvad::maint rebuilding the search index (bad header)"));
  EXPECT_THAT(live_items(*index), ElementsAre(Pair(1, 1), Pair(2, 2)));
}

// The index stores the kind in one byte, and 300 would wrap to 44 if it were cut. Both ways of
// reading rows must refuse it with a database error that names the value.
TEST_F(Reconcile, KindOutsideAByteFailsReplayAndRebuildWithDb) {
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "replay" : "rebuild");
    ClipsDb db;
    db.insert_range(1, 1);
    if (with_index) {
      // The index returned here is a temporary, closed before the bad row is inserted, so the next
      // call opens it and replays only that row.
      ASSERT_TRUE(reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), kMax));
    }
    ClipRow bad = row(2, 2, "bad");
    bad.kind = 300;
    db.insert(bad);
    auto index = reconcile_index(db.conn(), db.search_dir(), db.blobs_dir(), kMax);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().kind(), StoreError::Kind::Db);
    EXPECT_NE(index.error().message().find("kind 300"), std::string::npos) << index.error().text();
  }
}

// A map cut short by an error would make the remaining clips look deleted, and reconcile would
// then remove valid items. The error must therefore reach the caller.
TEST_F(Reconcile, FailedStepWhileCollectingIdsIsAnErrorNotAShortMap) {
  db_.insert_range(1, 3);
  // abs() of the smallest integer fails when the third row is stepped.
  auto stmt = db_.conn().prepare(
      "SELECT id, CASE WHEN id = 3 THEN abs(-9223372036854775807 - 1) ELSE seq END FROM clips ORDER BY id");
  ASSERT_TRUE(stmt) << stmt.error().text();
  IdSeqMap map;
  auto r = collect_id_seq(*stmt, map);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Db);
}

// Unlike a failed step, a value of the wrong type concerns one row only, so that row is skipped
// and the others are still collected.
TEST_F(Reconcile, UnreadableIdRowsAreLeftOutOfTheMap) {
  db_.insert_range(1, 3);
  auto stmt = db_.conn().prepare("SELECT id, CASE WHEN id = 2 THEN 'x' ELSE seq END FROM clips");
  ASSERT_TRUE(stmt) << stmt.error().text();
  IdSeqMap map;
  auto r = collect_id_seq(*stmt, map);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(map.size(), 2u);
  EXPECT_FALSE(map.contains(2));
}

// ---- rows, records and texts

IndexRow read_one(ClipsDb& db, int64_t id) {
  // `read_index_row` reads by position, so any statement passed to it must select these columns in
  // this order.
  auto stmt = db.conn().prepare(
      "SELECT id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files FROM clips WHERE id = ?1");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(id));
  // The row can be read only after a step has landed on it.
  auto more = stmt->step();
  EXPECT_TRUE(more && *more);
  auto row = read_index_row(*stmt);
  EXPECT_TRUE(row) << row.error().text();
  return row ? *row : IndexRow{};
}

// The statements select literals in the column order the reader expects, so a single value is
// wrong in each case and no table constraint interferes. The byte ff never occurs in UTF-8, and c0
// af is an overlong form of "/"; both must be refused, since SQLite does not check text for
// validity.
TEST(IndexRowRead, RejectsWrongTypesAndTextThatIsNotUtf8) {
  struct Case {
    const char* what;
    const char* select;
  };
  for (const Case& c : {
           Case{"seq as text", "SELECT 1, 'x', 0, 0, NULL, NULL, NULL, NULL, NULL"},
           Case{"kind as real", "SELECT 1, 1, 0, 1.5, NULL, NULL, NULL, NULL, NULL"},
           Case{"negative kind", "SELECT 1, 1, 0, -1, NULL, NULL, NULL, NULL, NULL"},
           Case{"text as blob", "SELECT 1, 1, 0, 0, NULL, NULL, x'41', NULL, NULL"},
           Case{"ill-formed text", "SELECT 1, 1, 0, 0, NULL, NULL, CAST(x'41ff' AS TEXT), NULL, NULL"},
           Case{"ill-formed files", "SELECT 1, 1, 0, 0, NULL, NULL, NULL, NULL, CAST(x'c0af' AS TEXT)"},
       }) {
    SCOPED_TRACE(c.what);
    ClipsDb db;
    auto stmt = db.conn().prepare(c.select);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step());
    auto row = read_index_row(*stmt);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().kind(), StoreError::Kind::Db);
  }
}

// Records hold time as whole seconds since the start of 2020 and ids in 16 bits. Earlier times and
// negative ids become 0, and larger ids become 65,535.
TEST(IndexRowRead, RecordClampsTimeAndIds) {
  ClipsDb db;
  ClipRow old = row(7, 70);
  old.kind = 2;
  old.last_used_at = 1'500'000'000'000;
  old.app_id = 70'000;
  old.pinboard_id = 3;
  db.insert(old);
  ClipRow recent = row(8, 80);
  recent.last_used_at = 1'577'836'801'999;
  recent.app_id = -4;
  db.insert(recent);
  ItemRecord a = index_record(read_one(db, 7));
  EXPECT_EQ(a.clip_id, 7u);
  EXPECT_EQ(a.seq, 70u);
  EXPECT_EQ(a.time, 0u);  // before 2020
  EXPECT_EQ(a.app_id, 65'535);
  EXPECT_EQ(a.pinboard_id, 3);
  EXPECT_EQ(a.kind, 2);
  EXPECT_EQ(a.flags, 0);
  ItemRecord b = index_record(read_one(db, 8));
  // 1,577,836,800 seconds is the start of 2020 UTC, so this time is 1.999 seconds later, and the
  // fraction is dropped.
  EXPECT_EQ(b.time, 1u);
  EXPECT_EQ(b.app_id, 0);
  EXPECT_EQ(b.pinboard_id, 0);
}

// Text comes before files when a row has both. The cap is in bytes, yet the result must stay valid
// UTF-8, so it can end up shorter than the cap. A blob that cannot be read gives an empty text,
// not an error.
TEST(IndexText, TakesTheFirstSourceCutAtACharacterBoundary) {
  const std::string long_ascii(70'000, 'A');
  // A two-byte character over byte 65,536 moves the cut back before it.
  const std::string straddling = std::string(65'535, 'b') + "\xC3\x89" + "tail";
  struct Case {
    const char* what;
    IndexRow row;
    std::string want;
  };
  std::vector<Case> cases = {
      {"text first", [] { IndexRow r = source("text", "Hello"); r.files = "C:\\x.txt"; return r; }(), "hello"},
      {"long text", source("text", long_ascii), std::string(65'536, 'a')},
      {"cut inside a character", source("text", straddling), std::string(65'535, 'b')},
      {"files without text", source("files", "C:\\Docs\\Report.PDF\nD:\\b.txt"), normalize("C:\\Docs\\Report.PDF\nD:\\b.txt")},
      {"nothing", IndexRow{}, ""},
      {"missing blob file", source("blob", "ab/ab" + std::string(62, '0') + ".txt"), ""},
      {"blob name escaping the folder", source("blob", "../../secret.txt"), ""},
  };
  ClipsDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(index_text(c.row, db.blobs_dir(), kMax), c.want);
  }
}

// Reading only the start of the file bounds the cost of a huge blob.
TEST(IndexText, ReadsOnlyTheStartOfATextBlobAndRepairsItsBytes) {
  ClipsDb db;
  const std::string hex(64, 'e');
  const std::string name = "ee/" + hex + ".txt";
  std::filesystem::create_directories(db.blobs_dir() / "ee");
  // An ill-formed byte, then far more text than is indexed.
  std::string body = "Big\xFF" + std::string(200'000, 'Z');
  ASSERT_TRUE(base::replace_file_atomic(db.blobs_dir() / name, body));
  // The ill-formed byte becomes the three-byte replacement character, and the cap applies after
  // that: 3 bytes for "Big", 3 for the replacement and 4 for "zzzz" make 10.
  EXPECT_EQ(index_text(source("blob", name), db.blobs_dir(), 10), normalize("Big\xEF\xBF\xBDzzzz"));
  std::string full = index_text(source("blob", name), db.blobs_dir(), kMax);
  // Although the repair makes the text longer than the bytes read, the result is exactly at the
  // cap and not beyond it.
  EXPECT_EQ(full.size(), kMax);
  EXPECT_EQ(full.substr(0, 6), "big\xEF\xBF\xBD");
}

// A clip whose blob has vanished still gets an item with empty text. Leaving it out would make the
// item count differ from the row count and have the clip reported as missing at the next start.
TEST_F(Reconcile, RebuildIndexesBlobTextsAndFilesAndSkipsVanishedBlobs) {
  const std::string name = "ab/" + std::string("ab") + std::string(62, '0') + ".txt";
  std::filesystem::create_directories(db_.blobs_dir() / "ab");
  ASSERT_TRUE(base::replace_file_atomic(db_.blobs_dir() / name, std::string("From A Blob")));
  ClipRow blob = row(1, 1);
  blob.text_blob = name;
  db_.insert(blob);
  ClipRow vanished = row(2, 2);
  vanished.text_blob = "cd/cd" + std::string(62, '1') + ".txt";
  db_.insert(vanished);
  ClipRow files = row(3, 3);
  files.files = "C:\\A.txt";
  files.kind = 3;
  db_.insert(files);
  auto index = reconcile();
  ASSERT_TRUE(index) << index.error().text();
  EXPECT_EQ(live_text(*index, 1), "from a blob");
  // An empty string, not nullopt, shows that the item is live.
  EXPECT_EQ(live_text(*index, 2), "");
  EXPECT_EQ(live_text(*index, 3), normalize("C:\\A.txt"));
  EXPECT_EQ(index->items()[index->live_slot(3)].kind, 3);
}

}  // namespace
}  // namespace v2uvad

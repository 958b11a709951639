/*
 * Opens stores in temporary folders and checks them from two sides: through the database file,
 * which raw SQL can change while the store is closed, and through the inner state that inner_of
 * exposes. The tests go from first open and reopen, over damaged or refused files, to the reader
 * pool, the write-ahead log's checkpoints, error texts and poisoned locks. A writer guard has to
 * be gone before the store closes, so tests that go on to close it keep the guard in a block of
 * its own. Options are handed over at the open, so a test that changes them reopens the store
 * first.
 */
#include "v2uvad/store/store.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <regex>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "test_support/wait.h"
#include "v2uvad/db/checkpoint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/state/store_sync.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Every table and index with its SQL, in name order: what an open must not change.
std::vector<std::string> schema_of(db::Connection& conn) {
  std::vector<std::string> out;
  // SQLite keeps NULL as the SQL of the indexes it makes by itself, and joining NULL with || gives
  // NULL for the whole line; COALESCE keeps such an index in the list by its type and name.
  auto stmt = conn.prepare("SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  EXPECT_TRUE(stmt);
  while (stmt->step().value()) out.push_back(stmt->column<std::string>(0).value());
  return out;
}

std::vector<std::string> meta_of(db::Connection& conn) {
  std::vector<std::string> out;
  // The || turns the integer values into text, so a row reads "batch=0"; the order by key lets the
  // tests compare the whole table as one fixed list.
  auto stmt = conn.prepare("SELECT key || '=' || value FROM meta ORDER BY key");
  EXPECT_TRUE(stmt);
  while (stmt->step().value()) out.push_back(stmt->column<std::string>(0).value());
  return out;
}

std::vector<std::string> names_of(db::Connection& conn, const char* type) {
  std::vector<std::string> out;
  // Names that begin with sqlite_ belong to SQLite itself, such as its automatic indexes, and are
  // left out so that the lists hold just what the schema declares.
  auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(type));
  while (stmt->step().value()) out.push_back(stmt->column<std::string>(0).value());
  return out;
}

// Tests of this suite start with a store already open. Those under StoreOpenTest open their own,
// because the folder's state before the first open, or the open itself, is what they check.
class StoreTest : public StoreFixture {};

TEST(StoreOpenTest, FreshFolderGetsFoldersTablesAndSeedRows) {
  test_support::TempDir dir;
  // None of these three levels exists yet, so the open has to create the whole chain and not just
  // the last folder.
  fs::path data = dir.path() / "not" / "yet" / "there";
  auto store = ClipStore::open(data);
  ASSERT_TRUE(store) << store.error().text();
  StoreInner& inner = *inner_of(**store);

  EXPECT_TRUE(fs::is_directory(data / "search"));
  EXPECT_TRUE(fs::is_directory(data / "blobs"));
  EXPECT_TRUE(fs::is_regular_file(data / "roziv.db"));
  EXPECT_EQ(inner.db_path, data / "roziv.db");
  EXPECT_EQ(inner.search_dir, data / "search");
  EXPECT_EQ(inner.blobs_dir, data / "blobs");

  auto writer = inner.writer.lock();
  db::Connection& conn = *writer->conn;
  EXPECT_THAT(names_of(conn, "table"), ElementsAre("app_icons", "apps", "clips", "meta", "pinboards", "trash"));
  EXPECT_THAT(names_of(conn, "index"), ElementsAre("apps_exe", "clips_app_seq", "clips_kind_seq", "clips_pin_seq",
                                                   "clips_retain", "clips_titled"));
  EXPECT_THAT(meta_of(conn), ElementsAre("batch=0", "blob_bytes=0", "schema=1"));
  // Without clips the numbering starts at 1. take_seq() hands out the current number and then
  // moves on, so 1 is returned and 2 is next.
  EXPECT_EQ(writer->next_seq, 1);
  EXPECT_EQ(writer->take_seq(), 1);
  EXPECT_EQ(writer->next_seq, 2);

  // Column order matters to the trash, which copies whole rows.
  std::vector<std::string> clip_columns, trash_columns;
  for (auto [table, out] : {std::pair{"clips", &clip_columns}, std::pair{"trash", &trash_columns}}) {
    auto stmt = conn.prepare_uncached(fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table));
    ASSERT_TRUE(stmt);
    while (stmt->step().value()) out->push_back(stmt->column<std::string>(0).value());
  }
  // A trash row is the batch followed by the clip's columns, so clip column i must be trash column
  // i + 1. A column added to one table alone, or in another place, would put copied values under
  // the wrong names. The sizes are asserted first because the comparison below reads 28 names from
  // the second trash column on.
  ASSERT_EQ(clip_columns.size(), 28u);
  ASSERT_EQ(trash_columns.size(), 29u);
  EXPECT_EQ(trash_columns.front(), "batch");
  EXPECT_TRUE(std::equal(clip_columns.begin(), clip_columns.end(), trash_columns.begin() + 1));
  // SQLite leaves foreign keys off unless each connection turns them on, so this is a property of
  // the open and not of the file.
  EXPECT_EQ(conn.query_value<int64_t>("PRAGMA foreign_keys").value(), 1);
}

TEST_F(StoreTest, SecondOpenChangesNothing) {
  std::vector<std::string> schema_before;
  {
    auto writer = inner().writer.lock();
    db::Connection& conn = *writer->conn;
    schema_before = schema_of(conn);
    // Both values differ from the seed rows, so an open that wrote its seeds again would show up
    // as batch=0 or blob_bytes=0. The clip's seq of 41 leaves a gap below it, which tells the
    // highest seq from the row count.
    ASSERT_TRUE(conn.exec("UPDATE meta SET value = 7 WHERE key = 'blob_bytes';"
                          "UPDATE meta SET value = 3 WHERE key = 'batch';"
                          "INSERT INTO apps(id, exe_path, exe_name, name) VALUES (4, 'C:\\a.exe', 'a.exe', 'A');"
                          "INSERT INTO clips(seq, created_at, last_used_at, kind, hash) VALUES (41, 1, 1, 0, x'01');"));
  }
  ASSERT_NO_FATAL_FAILURE(reopen_store());

  auto writer = inner().writer.lock();
  EXPECT_EQ(schema_of(*writer->conn), schema_before);
  EXPECT_THAT(meta_of(*writer->conn), ElementsAre("batch=3", "blob_bytes=7", "schema=1"));
  EXPECT_EQ(writer->conn->query_value<int64_t>("SELECT COUNT(*) FROM clips").value(), 1);
  // The numbering goes on from the highest stored seq, 41 + 1, although the table holds just one
  // clip.
  EXPECT_EQ(writer->next_seq, 42);
}

TEST_F(StoreTest, JournalModeIsWalOnWriterAndReaders) {
  {
    auto writer = inner().writer.lock();
    EXPECT_EQ(writer->conn->query_value<std::string>("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(writer->conn->query_value<int64_t>("PRAGMA synchronous").value(), 1);  // NORMAL
    // A negative cache_size is in KiB and not in pages: 1 MiB for the writer here, and half of
    // that for a reader below.
    EXPECT_EQ(writer->conn->query_value<int64_t>("PRAGMA cache_size").value(), -1024);
    EXPECT_EQ(writer->conn->query_value<int64_t>("PRAGMA busy_timeout").value(), 5000);
  }
  auto reader = inner().reader();
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ((*reader)->query_value<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ((*reader)->query_value<int64_t>("PRAGMA cache_size").value(), -512);
  EXPECT_EQ((*reader)->query_value<int64_t>("PRAGMA busy_timeout").value(), 5000);
  // A reader must refuse writes, so that changes can only go through the one writer and its lock.
  auto write = (*reader)->exec("INSERT INTO meta(key, value) VALUES ('x', 1);");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind(), StoreError::Kind::Db);
}

TEST_F(StoreTest, SchemaVersionOtherThanOneIsRefused) {
  struct Case {
    const char* value;
    const char* message;  // empty: any Db error
    StoreError::Cause cause;  // only a later schema is a newer version's history
  };
  const Case cases[] = {
      {"2", "database schema 2 is newer than this build (1)", StoreError::Cause::NewerSchema},
      {"0", "database schema 0 is newer than this build (1)", StoreError::Cause::Other},
      {"'one'", "", StoreError::Cause::Other}, // TEXT
      {"1.5", "", StoreError::Cause::Other},   // REAL
  };
  close_store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each round overwrites the value of the round before. The store stays closed all along, so
    // the next open finds exactly this value.
    ASSERT_NO_FATAL_FAILURE(raw_exec(fmt::format("UPDATE meta SET value = {} WHERE key = 'schema';", c.value)));
    auto opened = try_open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::Db);
    if (*c.message) {
      EXPECT_EQ(opened.error().message(), c.message);
    }
    EXPECT_EQ(opened.error().cause(), c.cause);
    // A refused open releases its connection: the log files go with it.
    EXPECT_FALSE(fs::exists(data_dir() / "roziv.db-wal"));
  }
}

TEST_F(StoreTest, AppsLoadInOrderWithTheLowBitsOfTheirIds) {
  close_store();
  // 4294967301 is 2^32 + 5: the low bits leave 5 as the entry's id, while by_path keeps the full
  // row id. Code that needs the row itself has to take the id from by_path.
  ASSERT_NO_FATAL_FAILURE(
      raw_exec("INSERT INTO apps(id, exe_path, exe_name, name) VALUES (3, 'C:\\w\\word.exe', 'word.exe', 'Wörd Ⅸ');"
               "INSERT INTO apps(id, exe_path, exe_name, name) VALUES (4294967301, 'C:\\n.exe', 'n.exe', 'Notes');"));
  ASSERT_NO_FATAL_FAILURE(open_store());
  auto apps = inner().apps.read();
  ASSERT_EQ(apps->entries.size(), 2u);
  EXPECT_EQ(apps->entries[0].exe_name, "word.exe");
  EXPECT_EQ(apps->entries[0].id, 3u);
  // The search text is the normalized name followed by the exe name: the accent goes, the single
  // character for the Roman numeral becomes the letters "ix", and capitals become small.
  EXPECT_EQ(apps->entries[0].search_text, "word ix word.exe");
  EXPECT_EQ(apps->entries[1].search_text, "notes n.exe");
  EXPECT_EQ(apps->entries[1].exe_name, "n.exe");
  EXPECT_EQ(apps->entries[1].id, 5u);
  EXPECT_EQ(apps->by_path.at("C:\\w\\word.exe"), 3);
  EXPECT_EQ(apps->by_path.at("C:\\n.exe"), 4294967301);
}

TEST_F(StoreTest, AppsRowOfWrongTypeFailsTheOpen) {
  const char* rows[] = {
      "(1, x'00', 'a.exe', 'A')",  // exe_path BLOB
      "(1, 'C:\\a.exe', x'00', 'A')",  // exe_name BLOB
      "(1, 'C:\\a.exe', 'a.exe', x'00')",  // name BLOB
  };
  close_store();
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    // The old row is deleted first, so just one bad column is tested per round. SQLite stores a
    // BLOB in a TEXT column unconverted, so the insert succeeds and the fault is met only when the
    // open reads the row.
    ASSERT_NO_FATAL_FAILURE(raw_exec(fmt::format("DELETE FROM apps; INSERT INTO apps VALUES {};", row)));
    auto opened = try_open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::Db);
    EXPECT_THAT(opened.error().message(), ::testing::HasSubstr("holds BLOB, expected TEXT"));
  }
}

TEST(StoreOpenTest, AppsRowWithNullFailsTheOpen) {
  // Only a damaged file holds such a row; the schema's own table forbids it.
  test_support::TempDir dir;
  {
    // This apps table stands before the store's first open, which keeps it and reads its row. The
    // block closes the connection before that open.
    auto conn = db::Connection::open(dir.path() / "roziv.db", db::Access::ReadWrite);
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("CREATE TABLE apps (id INTEGER PRIMARY KEY, exe_path TEXT, exe_name TEXT, name TEXT);"
                              "INSERT INTO apps VALUES (1, 'C:\\a.exe', 'a.exe', NULL);"));
  }
  auto opened = ClipStore::open(dir.path());
  ASSERT_FALSE(opened);
  // Columns count from 0: id, exe_path, exe_name, then name as 3.
  EXPECT_EQ(opened.error().text(), "database: column 3 (name) holds NULL, expected TEXT");
}

TEST_F(StoreTest, UnreadableIconRowIsSkipped) {
  close_store();
  // The middle row has a BLOB as its exe name. Unlike a bad apps row it does not fail the open:
  // the rows before and after it are still loaded.
  ASSERT_NO_FATAL_FAILURE(raw_exec("INSERT INTO app_icons VALUES ('a.exe', x'89'), (x'01', x'89'), ('b.exe', x'89');"));
  ASSERT_NO_FATAL_FAILURE(open_store());
  auto names = inner().icon_names.lock();
  EXPECT_THAT(*names, UnorderedElementsAre("a.exe", "b.exe"));
}

TEST_F(StoreTest, ReaderPoolKeepsAtMostTwoIdleConnections) {
  StoreInner& s = inner();
  EXPECT_EQ(s.readers.idle_count(), 0u) << "readers open on first demand";
  std::vector<std::unique_ptr<db::Connection>> taken;
  // All three are held at the same time, so none can be a reused one and the pool has to open
  // three connections.
  for (int i = 0; i < 3; ++i) {
    auto conn = s.take_reader();
    ASSERT_TRUE(conn) << conn.error().text();
    taken.push_back(std::move(*conn));
  }
  // These addresses serve only to tell the connections apart. The third one is closed on its
  // return, so its pointer may be compared afterwards but never followed.
  db::Connection* second = taken[1].get();
  db::Connection* third = taken[2].get();
  s.put_reader(std::move(taken[0]));
  s.put_reader(std::move(taken[1]));
  EXPECT_EQ(s.readers.idle_count(), 2u);
  s.put_reader(std::move(taken[2]));
  EXPECT_EQ(s.readers.idle_count(), 2u) << "the third is closed on return";

  // The most recently returned idle connection goes out first.
  auto again = s.take_reader();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), second);
  EXPECT_NE(again->get(), third);
  s.put_reader(std::move(*again));

  {
    auto guard = s.reader();
    ASSERT_TRUE(guard);
    // The guard has taken one of the two idle connections, leaving one.
    EXPECT_EQ(s.readers.idle_count(), 1u);
  }
  EXPECT_EQ(s.readers.idle_count(), 2u) << "the guard gives its connection back";
}

TEST_F(StoreTest, ReadersSeeCommittedWritesBesideTheWriter) {
  auto reader = inner().reader();
  ASSERT_TRUE(reader);
  {
    auto writer = inner().writer.lock();
    ASSERT_TRUE(writer->conn->execute("UPDATE meta SET value = ?1 WHERE key = 'batch'", 9));
  }
  // Outside a transaction each query reads the newest committed state, so a reader borrowed before
  // the update still sees 9.
  EXPECT_EQ((*reader)->query_value<int64_t>("SELECT value FROM meta WHERE key = 'batch'").value(), 9);
}

TEST_F(StoreTest, ConcurrentReadersEachGetTheirOwnConnectionBesideTheWriter) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto reader = inner().reader();
        // Errors are counted and not asserted here, since an ASSERT in a thread would leave only
        // this lambda; the total is checked after the join.
        if (!reader) {
          ++failures;
          continue;
        }
        auto batch = (*reader)->query_value<int64_t>("SELECT value FROM meta WHERE key = 'batch'");
        // Three things count as a failure: the query's error, a missing value and a negative
        // number. The writer stores 0 to 49, and the seed is 0.
        if (!batch || !*batch || **batch < 0) ++failures;
      }
    });
  }
  // The writer runs beside the four readers, so a reader that had to wait for its lock too long,
  // or met a locked database, would add to the failures.
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto writer = inner().writer.lock();
      if (!writer->conn->execute("UPDATE meta SET value = ?1 WHERE key = 'batch'", i)) ++failures;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Up to four readers may be out at once, but returning them must not leave more than the pool's
  // limit behind.
  EXPECT_LE(inner().readers.idle_count(), ReaderPool::kMaxIdle);
}

TEST_F(StoreTest, WalFilesAreGoneAfterTheHandleDrops) {
  {
    auto writer = inner().writer.lock();
    ASSERT_TRUE(writer->conn->execute("UPDATE meta SET value = 5 WHERE key = 'batch'"));
  }
  {
    // Leave idle readers in the pool: they must not be the last to close.
    auto a = inner().reader();
    auto b = inner().reader();
    ASSERT_TRUE(a && b);
    // The queries make both readers really use the database and its log before they go back to the
    // pool as idle connections.
    EXPECT_TRUE((*a)->query_value<int64_t>("SELECT COUNT(*) FROM clips"));
    EXPECT_TRUE((*b)->query_value<int64_t>("SELECT COUNT(*) FROM clips"));
  }
  ASSERT_EQ(inner().readers.idle_count(), 2u);
  EXPECT_TRUE(fs::exists(data_dir() / "roziv.db-wal"));
  // SQLite empties the log into the database and deletes both side files when the last connection
  // closes. A reader cannot do that work, so the close has to let the idle readers go before the
  // writer.
  close_store();
  EXPECT_FALSE(fs::exists(data_dir() / "roziv.db-wal"));
  EXPECT_FALSE(fs::exists(data_dir() / "roziv.db-shm"));
  ASSERT_NO_FATAL_FAILURE(open_store());
  auto writer = inner().writer.lock();
  EXPECT_THAT(meta_of(*writer->conn), ElementsAre("batch=5", "blob_bytes=0", "schema=1"));
}

// Short texts ingested until `done` holds; false when it never did.
template <typename Done>
bool ingest_until(ClipStore& store, Done done) {
  // The condition is asked once before each ingest and once after the last, so a caller may count
  // ingests inside it. 20,000 ingests are the bound, and a failed or empty ingest ends the run
  // with false. The number in the text makes every clip different.
  for (int i = 0; i < 20'000; ++i) {
    if (done()) return true;
    CapturedClip clip;
    clip.text = fmt::format("checkpoint note {} with a few words", i);
    auto out = store.ingest(std::move(clip));
    if (!out || !*out) return false;
  }
  return done();
}

// Frames of 4 KiB pages in the write-ahead log file, header aside.
uint64_t wal_frames(const fs::path& data_dir) {
  // A missing or unreadable log counts as 0 frames. SQLite reuses the file from its beginning
  // after a restart without making it shorter, so this measures the longest log so far and not the
  // frames in use.
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(data_dir / "roziv.db-wal", ec);
  // The file is a 32-byte header followed by frames of 24 + 4,096 bytes: 41,232 bytes less 32,
  // divided by 4,120, are 10 frames. A partial frame is rounded away.
  return ec || bytes < 32 ? 0 : (bytes - 32) / (4'096 + 24);
}

TEST_F(StoreTest, IngestNeverCheckpointsTheLogItself) {
  // A size no test reaches: only the ingest's own commits could checkpoint.
  options_.checkpoint_pages = UINT32_MAX;
  ASSERT_NO_FATAL_FAILURE(reopen_store());
  // SQLite's automatic checkpoint would have restarted the log at 1,000 pages.
  EXPECT_TRUE(ingest_until(*store_, [&] { return wal_frames(data_dir()) > 1'500; }));
  EXPECT_EQ(inner().checkpointer.checkpoints(), 0u);
  // Nothing is lost when the close checkpoints the long log.
  const int64_t count = inner().writer.lock()->conn->query_value<int64_t>("SELECT COUNT(*) FROM clips")->value();
  // Closing is the first checkpoint this log gets, so the count after the next open shows whether
  // its rows reached the database.
  close_store();
  EXPECT_FALSE(fs::exists(data_dir() / "roziv.db-wal"));
  ASSERT_NO_FATAL_FAILURE(open_store());
  EXPECT_EQ(inner().writer.lock()->conn->query_value<int64_t>("SELECT COUNT(*) FROM clips")->value(), count);
}

TEST_F(StoreTest, ALogPastItsSizeIsCheckpointedBesideTheWriter) {
  options_.checkpoint_pages = 40;
  ASSERT_NO_FATAL_FAILURE(reopen_store());
  // The rows reach the database file itself while the store stays open: a
  // copy of it without the log holds them. Only commits ask for a
  // checkpoint, and one may run while a commit holds the newest frames, so
  // ingests go on until a checkpoint has moved rows.
  const fs::path copy = dir_.path() / "copy.db";
  // Counts the clips in a copy of the database file made without its log, so rows that are still
  // only in the log are not seen. A copy, open or query that fails gives 0, which the caller takes
  // as "not yet" and tries again after the next ingest.
  const auto rows_in_file = [&]() -> int64_t {
    std::error_code ec;
    fs::remove(copy, ec);
    fs::copy_file(db_path(), copy, ec);
    if (ec) return 0;
    auto conn = db::Connection::open(copy, db::Access::ReadWrite);
    if (!conn) return 0;
    auto rows = (*conn)->query_value<int64_t>("SELECT COUNT(*) FROM clips");
    return rows ? rows->value_or(0) : 0;
  };
  // The copy is made only once a checkpoint has run, since && stops at the first false part;
  // before that each ingest costs no file copy.
  EXPECT_TRUE(ingest_until(*store_, [&] { return inner().checkpointer.checkpoints() > 0 && rows_in_file() > 0; }));
  EXPECT_GT(inner().checkpointer.checkpoints(), 0u);
}

TEST_F(StoreTest, ALongRunOfCommitsStartsTheLogAgainInsteadOfGrowingIt) {
  // Back to back, the checkpoints beside the writer never catch up with it;
  // a log of 64 times this size is emptied with the writer held off.
  options_.checkpoint_pages = 10;
  ASSERT_NO_FATAL_FAILURE(reopen_store());
  // Enough ingests for a dozen pauses or more, whatever the disk's speed.
  int ingests = 0;
  // The counter moves only after the third pause, so 6,000 more ingests follow it. At about nine
  // frames each they write some 54,000 frames, and the bound below is a quarter of that, 13,500.
  // The long size itself is 64 * 10 = 640 frames.
  EXPECT_TRUE(ingest_until(*store_, [&] { return inner().checkpointer.pauses() >= 3 && ingests++ >= 6'000; }));
  // The log started again from its beginning each time, so its file holds
  // the longest log between two pauses (the long size and what commits
  // added while the checkpoints ran, most at the first, whose connection
  // opens then): without the pauses it would hold every frame written,
  // about nine per ingest.
  EXPECT_LT(wal_frames(data_dir()), 9u * 6'000 / 4);
  const int64_t count = inner().writer.lock()->conn->query_value<int64_t>("SELECT COUNT(*) FROM clips")->value();
  close_store();
  ASSERT_NO_FATAL_FAILURE(open_store());
  // Restarting the log overwrites its old frames, so an equal count shows that each was in the
  // database before it was overwritten.
  EXPECT_EQ(inner().writer.lock()->conn->query_value<int64_t>("SELECT COUNT(*) FROM clips")->value(), count);
}

TEST_F(StoreTest, NoPauseBeginsWhileAnotherHoldsTheDiskTurnAndIngestsGoOnMeanwhile) {
  options_.checkpoint_pages = 10;
  ASSERT_NO_FATAL_FAILURE(reopen_store());
  {
    // Far past the long log: a pause would have run many times over.
    auto turn = inner().checkpointer.disk_turn();
    // The turn stays held to the end of this block, and 3,000 ingests have to finish meanwhile:
    // commits must not wait for the turn, or the test would hang here.
    int ingests = 0;
    EXPECT_TRUE(ingest_until(*store_, [&] { return ingests++ >= 3'000; }));
    EXPECT_EQ(inner().checkpointer.pauses(), 0u);
    // The log has passed the 640 frames at which a pause falls due, so the missing pauses come
    // from the held turn and not from a short log.
    EXPECT_GT(wal_frames(data_dir()), 64u * 10);
  }
  EXPECT_EQ(inner().checkpointer.take_pause_times().count, 0u);
  // Once the turn is free the long log is emptied with the writer held off,
  // and the pause's hold is told.
  EXPECT_TRUE(ingest_until(*store_, [&] { return inner().checkpointer.pauses() > 0; }));
  const WalCheckpointer::PauseTimes times = inner().checkpointer.take_pause_times();
  EXPECT_GE(times.count, 1u);
  EXPECT_GT(times.longest.count(), 0);
  // With a single pause the two are equal; further pauses only add to the total.
  EXPECT_GE(times.total, times.longest);
}

TEST(WalPaceTest, IngestsWaitLongerAsTheLogGrowsAndPastTheLongestUntilTheCatchUpEnds) {
  using std::chrono::microseconds;
  constexpr uint32_t kPages = 1'000;  // the long log is 64 times this
  // With kPages at 1,000 the long log is 64,000 frames. The wait steps up at 2, 4 and 8 times that
  // size, and the first frame count of a step already has the longer wait: 127,999 still gives 200
  // microseconds, 128,000 gives 1,000. From 16 times on there is no fixed wait, and the ingest
  // waits for the catch-up to end.
  const struct {
    uint64_t frames;
    std::optional<microseconds> wait;
  } cases[] = {
      {0, microseconds{200}},           {127'999, microseconds{200}},
      {128'000, microseconds{1'000}},   {255'999, microseconds{1'000}},
      {256'000, microseconds{5'000}},   {511'999, microseconds{5'000}},
      {512'000, microseconds{20'000}},  {1'023'999, microseconds{20'000}},
      {1'024'000, std::nullopt},        {UINT32_MAX, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WalCheckpointer::pace_wait(c.frames, kPages), c.wait) << c.frames;
  // Never shorter for a longer log, so the commits slow down steadily.
  microseconds last{0};
  // The sweep stops below 1,024,000, where the wait stops being a number, so each step must give
  // one.
  for (uint64_t frames = 0; frames < 1'024'000; frames += 1'000) {
    const auto wait = WalCheckpointer::pace_wait(frames, kPages);
    ASSERT_TRUE(wait);
    EXPECT_GE(*wait, last) << frames;
    last = *wait;
  }
}

TEST(StoreOpenTest, DataFolderThatIsAFileFailsWithIo) {
  test_support::TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // open tries to use its path as a folder.
  std::ofstream(dir.path() / "file") << "x";
  auto opened = ClipStore::open(dir.path() / "file");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Io);
}

TEST(StoreOpenTest, FileThatIsNotADatabaseFailsWithDb) {
  test_support::TempDir dir;
  // The file must not be empty, because SQLite takes an empty file for a new database. One page of
  // wrong bytes fails its header check instead.
  std::ofstream(dir.path() / "roziv.db") << std::string(4096, 'z');
  auto opened = ClipStore::open(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "database: file is not a database");
}

TEST(StoreOpenTest, OpenLogsItsDuration) {
  std::vector<std::string> lines;
  std::mutex mutex;
  auto old = base::set_log_sink([&](base::Level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex);
    // A fresh folder also gets its search index built, logged by the index.
    if (target == "v2uvad::store") lines.push_back(fmt::format("{} {}", target, message));
  });
  test_support::TempDir dir;
  auto opened = ClipStore::open(dir.path());
  // The old sink goes back before the first assertion: a failed ASSERT returns from the test and
  // would leave the process logging into locals that are gone.
  base::set_log_sink(old);
  ASSERT_TRUE(opened);
  ASSERT_EQ(lines.size(), 1u);
  // std::regex: GoogleTest's own matcher on Windows knows no bracket expressions.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(v2uvad::store store opened in [0-9]+\.[0-9] ms)")))
      << lines[0];
}

TEST_F(StoreTest, ClockBefore1970GivesZero) {
  EXPECT_EQ(inner().now_ms(), kStartMs);
  // One millisecond before the epoch is enough to show the clamp; a negative time never reaches
  // the callers of now_ms().
  clock_->set(-1);
  EXPECT_EQ(inner().now_ms(), 0);
}

TEST(StoreOptionsTest, DefaultsAreTheApplicationsConstants) {
  StoreOptions options;
  EXPECT_EQ(options.max_index_bytes, 65'536u);
  EXPECT_EQ(options.thumb_max_width, 480u);
  EXPECT_EQ(options.thumb_max_height, 360u);
  EXPECT_EQ(options.index_cap_bytes, 320u * 1024 * 1024);
}

TEST(StoreErrorTest, DisplayTexts) {
  EXPECT_EQ(StoreError::db("x").text(), "database: x");
  EXPECT_EQ(StoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)).text(),
            "io: No such file or directory");
  EXPECT_EQ(StoreError::image("bad png").text(), "image: bad png");
  EXPECT_EQ(StoreError::not_found(-3).text(), "clip -3 not found");
  // Without a connection to ask, the text is SQLite's general one for the result code.
  EXPECT_EQ(StoreError::from_db(nullptr, SQLITE_BUSY).text(), "database: database is locked");
}

TEST(StoreErrorTest, CauseNamesWhatTheUserCanActOn) {
  using Cause = StoreError::Cause;
  // The cause comes from the error code and never from the text: the same words, "database is
  // locked", mean Locked when they come with SQLITE_BUSY and Other when the store wrote them
  // itself.
  const std::pair<StoreError, Cause> cases[] = {
      {StoreError::from_db(nullptr, SQLITE_FULL), Cause::DiskFull},
      {StoreError::from_db(nullptr, SQLITE_BUSY), Cause::Locked},
      {StoreError::from_db(nullptr, SQLITE_LOCKED), Cause::Locked},
      {StoreError::from_db(nullptr, SQLITE_READONLY), Cause::NoAccess},
      {StoreError::from_db(nullptr, SQLITE_IOERR), Cause::Other},
      {StoreError::db("database is locked"), Cause::Other},  // a text of the store's own
      {StoreError::io(std::make_error_code(std::errc::no_space_on_device)), Cause::DiskFull},
      {StoreError::io(std::make_error_code(std::errc::permission_denied)), Cause::NoAccess},
      {StoreError::io(std::make_error_code(std::errc::read_only_file_system)), Cause::NoAccess},
      {StoreError::io(std::make_error_code(std::errc::io_error)), Cause::Other},
      {StoreError::image("bad png"), Cause::Other},
  };
  for (const auto& [error, cause] : cases) EXPECT_EQ(error.cause(), cause) << error.text();
}

TEST(StoreSyncDeathTest, LockPoisonedByAFailedHolderIsFatalForTheNextUser) {
  // This style starts the test program anew for each death check instead of only forking, which
  // matters when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exception destroys the guard while it unwinds, and that marks the lock as poisoned,
  // because the value may be half changed. The lock itself is free again, so without the mark the
  // next lock() would simply succeed.
  Guarded<int> value(1);
  try {
    auto held = value.lock();
    *held = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The empty pattern accepts any output; only the end of the process is checked.
  EXPECT_DEATH(value.lock(), "");

  RwGuarded<int> shared(1);
  try {
    // A writer that fails poisons the lock for readers too, even though it had changed nothing
    // yet.
    auto held = shared.write();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH(shared.read(), "");
}

}  // namespace
}  // namespace v2uvad

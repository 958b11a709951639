#pragma once
// state/, the store's shared state: `StoreInner` with its lock order
// (here), the guarded values (store_sync.h), the open's options
// (store_options.h) and the pool of read connections. Every module above it
// reaches the database and the index through here.
//
// The clip store's shared state, `StoreInner`: the folders, the one writer
// connection with its sequence counter, the pool of read connections, the
// in-memory apps table and icon names, the options and the clock. The
// `ClipStore` handle holds one reference; threads the store starts hold
// their own. Each store module (ingest, queries, updates, deletion, the
// search index) reaches the database and its shared data through here.
//
// Lock order. A thread that holds a lock takes only locks later in this list:
//   (1) writer mutex (`writer`): every database write and `next_seq`, held
//       for the whole write, index update included;
//   (2) apps lock (`apps`);
//   (3) vocabulary lock, or (4) index lock: never both at once; release one
//       before taking the other.
// The icon-name mutex, the maintenance-slot mutex and the checkpointer's
// mutex may be taken under the writer mutex; the vocabulary inbox's mutex
// under the writer mutex and the vocabulary write lock; the reader-pool
// mutex is taken under no other lock; while one of these five is held, no
// further lock is taken.
//
// Thread-safe: every mutable field sits behind its lock (store_sync.h); the
// rest is fixed at open.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/latch.h"
#include "base/thread.h"
#include "v2uvad/common/error.h"
#include "v2uvad/db/checkpoint.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/search/apps.h"
#include "v2uvad/search/scan_pool.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/state/store_options.h"
#include "v2uvad/state/store_sync.h"

namespace v2uvad {

// Texts whose words are noted while a vocabulary is put in place
// (vocab_store.h): an ingest leaves them here instead of waiting for the
// merge of a large delta under the vocabulary write lock.
struct VocabInbox {
  bool installing = false;
  std::vector<std::string> texts;
};

// The writer's state (under the writer mutex).
struct StoreWriter {
  std::unique_ptr<db::Connection> conn;  // the only read-write connection
  // The `seq` the next change that moves a clip to the top gives it.
  int64_t next_seq = 1;

  // Hands out the next recency position. REQUIRES: the writer mutex is held.
  int64_t take_seq() { return next_seq++; }
};

// One new read-only connection to the database at `db_path`: busy timeout
// 5,000 ms and a 512 KiB page cache.
StoreResult<std::unique_ptr<db::Connection>> open_reader(const std::filesystem::path& db_path);

// Idle read-only connections, opened on demand. Keeps at most `kMaxIdle`;
// there is no cap on connections in use at once. Thread-safe.
class ReaderPool {
 public:
  static constexpr size_t kMaxIdle = 2;

  explicit ReaderPool(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}

  // The most recently returned idle connection, or a new one when none is
  // idle (opened outside the lock). A failure to open leaves the pool as it was.
  StoreResult<std::unique_ptr<db::Connection>> take();
  // Gives a connection back; closes it when the pool already holds kMaxIdle.
  // REQUIRES: all of the connection's statements are dropped.
  void put(std::unique_ptr<db::Connection> conn);

  size_t idle_count() const;
  // Closes every idle connection.
  void close_all();

 private:
  std::filesystem::path db_path_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<db::Connection>> idle_;
};

// A read connection borrowed from the pool and given back when dropped,
// whether its query worked or not. Declare statements after it so they go
// first.
class PooledReader {
 public:
  PooledReader(ReaderPool& pool, std::unique_ptr<db::Connection> conn) : pool_(&pool), conn_(std::move(conn)) {}
  PooledReader(PooledReader&& other) noexcept = default;
  PooledReader& operator=(PooledReader&&) = delete;
  ~PooledReader() {
    if (conn_) pool_->put(std::move(conn_));
  }

  db::Connection& operator*() const { return *conn_; }
  db::Connection* operator->() const { return conn_.get(); }

 private:
  ReaderPool* pool_;
  std::unique_ptr<db::Connection> conn_;
};

// The folders and files of one data folder.
struct StorePaths {
  std::filesystem::path data_dir;
  std::filesystem::path search_dir;  // data_dir/search: the index files
  std::filesystem::path db_path;     // data_dir/roziv.db
  std::filesystem::path blobs_dir;   // data_dir/blobs

  static StorePaths in(const std::filesystem::path& data_dir);
};

class StoreInner {
 public:
  // What the open has built by the time the shared state is assembled.
  struct Parts {
    StorePaths paths;
    StoreOptions options;
    std::shared_ptr<const base::Clock> clock;
    StoreWriter writer;
    AppTable apps;
    std::unordered_set<std::string> icon_names;
    std::optional<SearchIndex> index;  // REQUIRES: present
    TypoVocabulary vocab;
    std::unique_ptr<ScanPool> scan_pool;  // REQUIRES: present
    uint64_t records_at_open = 0;         // the index's item records at open, dead ones included
  };

  explicit StoreInner(Parts parts);
  // Stops the checkpoints and closes the idle read connections before the
  // writer, so that the writer's close is the last one: it checkpoints the
  // whole write-ahead log, and SQLite removes `roziv.db-wal` and `roziv.db-shm`.
  ~StoreInner();
  StoreInner(const StoreInner&) = delete;
  StoreInner& operator=(const StoreInner&) = delete;

  // The current time in Unix milliseconds; a clock before 1970 gives 0.
  int64_t now_ms() const;

  // The read-connection pool; see ReaderPool.
  StoreResult<std::unique_ptr<db::Connection>> take_reader() { return readers.take(); }
  void put_reader(std::unique_ptr<db::Connection> conn) { readers.put(std::move(conn)); }
  // take_reader with the put_reader done by the guard's drop.
  StoreResult<PooledReader> reader();

  const std::filesystem::path data_dir;
  const std::filesystem::path search_dir;
  const std::filesystem::path db_path;
  const std::filesystem::path blobs_dir;
  const StoreOptions options;
  const std::shared_ptr<const base::Clock> clock;

  Guarded<StoreWriter> writer;                            // (1) writer mutex
  ReaderPool readers;                                     // reader-pool mutex
  RwGuarded<AppTable> apps;                               // (2) apps lock
  Guarded<std::unordered_set<std::string>> icon_names;    // icon-name mutex: exe_names with an icon row
  RwGuarded<SearchIndex> index;                           // (4) index lock
  RwGuarded<TypoVocabulary> vocab;                        // (3) vocabulary lock (vocab_store.h)
  // The vocabulary in use does not fit the index (set by its load after the
  // open, cleared when a build is installed): its meta must not be stamped at close.
  std::atomic<bool> vocab_stale{true};
  Guarded<VocabInbox> vocab_inbox;                        // vocabulary inbox mutex
  // Opened once the vocabulary's files are loaded after the open (vocab_store.h).
  base::Latch vocab_loaded{1};
  const uint64_t records_at_open;
  const std::unique_ptr<ScanPool> scan_pool;              // parallel index scans; thread-safe
  WalCheckpointer checkpointer;                           // watches the writer's commits

  // Background threads (maint.h).
  Guarded<std::optional<base::Thread>> maintenance;       // maintenance-slot mutex: the last maintenance thread
  std::atomic<bool> maintenance_running{false};           // a job runs or is about to
  // Set by a compaction whose live text stayed above the compaction limit
  // (every item already short): the live-text trigger waits until live text
  // passes it, a twentieth of the cap above what that compaction left; 0 otherwise.
  std::atomic<uint64_t> compact_live_floor{0};
  // Set at close: a compaction or a vocabulary build gives up at its next
  // chunk, leaving the index and the vocabulary as they were, so that a quit
  // or the end of the session never waits for one over a large history.
  std::atomic<bool> closing{false};
  Guarded<std::optional<base::Thread>> warmup;            // the last warm-up thread, joined at close
  Guarded<std::optional<base::Thread>> index_check;       // the open's row count (index_check.h), joined at close
  std::atomic<bool> warming{false};                       // a warm-up runs
  std::atomic<bool> warmup_stop{false};                   // set at close: the warm-up ends at its next chunk
};

}  // namespace v2uvad

// The open sequence of the store. Each step runs only when the ones before it
// worked; the first failure is returned and everything built so far is
// released by its owner's destructor.

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/db/store_schema.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/index_check.h"
#include "v2uvad/maint/index_titles.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/trash.h"

namespace v2uvad {
namespace {

constexpr std::string_view kLog = "v2uvad::store";

StoreResult<void> create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return io_error(ec);
  // create_directories reports success for an existing path of any type.
  if (!std::filesystem::is_directory(dir, ec)) {
    return io_error(ec ? ec : std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

// The writer connection with its pragmas: write-ahead log, a busy timeout of
// 5 s, foreign keys, NORMAL sync and a 1,024 KiB page cache.
StoreResult<std::unique_ptr<db::Connection>> open_writer(const std::filesystem::path& db_path) {
  auto conn = db::Connection::open(db_path, db::Access::ReadWrite);
  if (!conn) return conn;
  auto mode = (*conn)->query_value<std::string>("PRAGMA journal_mode = WAL");
  if (!mode) return fail(mode);
  // SQLite answers with the mode it kept, which is not WAL where WAL cannot work.
  if (*mode != "wal") {
    return std::unexpected(StoreError::db(fmt::format("journal mode is {} instead of wal", mode->value_or("none"))));
  }
  if (auto r = (*conn)->set_busy_timeout(5'000); !r) return fail(r);
  for (std::string_view pragma :
       {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -1024"}) {
    if (auto r = (*conn)->exec(pragma); !r) return fail(r);
  }
  return conn;
}

StoreResult<void> check_schema_version(db::Connection& conn) {
  auto version = conn.query_value<int64_t>("SELECT value FROM meta WHERE key = 'schema'");
  if (!version) return fail(version);
  if (!*version) return std::unexpected(StoreError::db("meta has no schema version"));
  if (**version != kSchemaVersion) {
    std::string text = fmt::format("database schema {} is newer than this build ({})", **version, kSchemaVersion);
    // Only a later schema is a newer version's history; another is no history of ours.
    return std::unexpected(**version > kSchemaVersion ? StoreError::newer_schema(std::move(text))
                                                      : StoreError::db(std::move(text)));
  }
  return {};
}

StoreResult<int64_t> read_next_seq(db::Connection& conn) {
  auto next = conn.query_value<int64_t>("SELECT COALESCE(MAX(seq), 0) + 1 FROM clips");
  if (!next) return fail(next);
  if (!*next) return std::unexpected(StoreError::db("no next sequence number"));
  return **next;
}

// Every row must read cleanly: an app the table cannot describe would make
// the source filter silently wrong.
StoreResult<AppTable> load_apps(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT id, exe_path, exe_name, name FROM apps");
  if (!stmt) return fail(stmt);
  AppTable table;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row);
    if (!*row) break;
    auto id = stmt->column<int64_t>(0);
    if (!id) return fail(id);
    auto exe_path = stmt->column<std::string>(1);
    if (!exe_path) return fail(exe_path);
    auto exe_name = stmt->column<std::string>(2);
    if (!exe_name) return fail(exe_name);
    auto name = stmt->column<std::string_view>(3);
    if (!name) return fail(name);
    table.by_path[std::move(*exe_path)] = *id;
    table.entries.push_back(make_app_entry(*id, std::move(*exe_name), *name));
  }
  return table;
}

// Icon names are only a cache of which icons exist: an unreadable row is
// skipped and a failed step ends the list with what was read.
StoreResult<std::unordered_set<std::string>> load_icon_names(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT exe_name FROM app_icons");
  if (!stmt) return fail(stmt);
  std::unordered_set<std::string> names;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (auto name = stmt->column<std::string>(0)) names.insert(std::move(*name));
  }
  return names;
}

// The temporary files of the search folder: a compaction's stand-in and the
// old files it moves aside (compact.h; its new files have a folder of their
// own), the new files of earlier versions, the vocabulary's files before
// their rename (vocab.cpp). Each has a fixed name and is only ever written
// by the one maintenance job that runs at a time.
std::vector<std::string> index_temporary_names(const std::filesystem::path& search_dir) {
  std::vector<std::string> names = exchange_temporary_names();
  for (const char* file : {ARENA_FILE, ITEMS_FILE, TRIGRAM_FILE}) names.push_back(std::string(file) + ".new");
  const VocabPaths vocab = VocabPaths::of(search_dir / kVocabFileName);
  names.push_back(vocab.fst_tmp.filename().string());
  names.push_back(vocab.delta_tmp.filename().string());
  return names;
}

// Temporary files that a killed write left behind. One instance runs per
// data folder, and this runs as the first maintenance job: the search
// folder's temporaries are written only by maintenance jobs (and by the
// close, which waits for this), and the blob temporaries of this process's
// own writes are spared, so every one removed is stale. Only regular files
// of our own names are removed; links stay.
size_t remove_stale_temporaries(const StoreInner& inner) {
  size_t removed = remove_blob_temporaries(inner.blobs_dir) + remove_new_folder(inner.search_dir);
  if (auto folder = base::Folder::open(inner.search_dir)) {
    const std::vector<std::string> ours = index_temporary_names(inner.search_dir);
    if (auto entries = folder->entries()) {
      for (const base::FolderEntry& e : *entries) {
        if (e.kind != base::EntryKind::File || std::find(ours.begin(), ours.end(), e.name) == ours.end()) continue;
        if (folder->remove(e.name)) ++removed;
      }
    }
  }
  return removed;
}

// Reads the index of the clips' hashes through once, so that its pages are
// in the system's file cache: every ingest looks up a page of it at random
// (new hashes fall anywhere), and at a million clips, after a restart, one
// read from the disk each was most of an ingest's time. Failures only
// leave the pages where they were. A connection of its own, closed after:
// the pool's are opened on demand.
void warm_hash_index(const StoreInner& inner) {
  auto conn = open_reader(inner.db_path);
  if (!conn) return;
  (void)(*conn)->query_value<int64_t>("SELECT COUNT(*) FROM clips WHERE hash >= x''");
}

// What the first screen does not need follows the open as a maintenance
// job: the sweep of temporary files, the vocabulary's load, the hash
// index's pages, the scans' summaries and the letter runs of the index
// texts, then the compaction or the vocabulary build the open found
// due (a compaction rebuilds the vocabulary itself).
StoreResult<void> settle_after_open(const std::shared_ptr<StoreInner>& inner) {
  if (size_t removed = remove_stale_temporaries(*inner); removed > 0) {
    base::log_info(kLog, "removed {} temporary files left by an interrupted write", removed);
  }
  const bool stale = load_store_vocabulary(*inner);
  warm_hash_index(*inner);
  // Before the letter runs, which may take seconds to find.
  warm_scan_filters(*inner);
  find_index_runs(*inner);
  if (store_compaction_due(*inner)) {
    auto compacted = compact_index_if_useful(inner);
    if (!compacted) return std::unexpected(std::move(compacted.error()));
    if (*compacted) return {};
  }
  if (stale) return build_typo_vocabulary(inner);
  return {};
}

}  // namespace

StoreResult<std::unique_ptr<ClipStore>> ClipStore::open(const std::filesystem::path& data_dir,
                                                        const StoreOptions& options,
                                                        std::shared_ptr<const base::Clock> clock) {
  const auto started = std::chrono::steady_clock::now();
  StoreInner::Parts parts;
  parts.paths = StorePaths::in(data_dir);
  parts.options = options;
  parts.clock = clock ? std::move(clock) : base::system_clock();
  const StorePaths& paths = parts.paths;

  if (auto r = create_folder(paths.data_dir); !r) return fail(r);
  if (auto r = create_folder(paths.search_dir); !r) return fail(r);

  auto conn = open_writer(paths.db_path);
  if (!conn) return fail(conn);
  db::Connection& writer = **conn;
  if (auto r = writer.exec(schema_sql()); !r) return fail(r);
  if (auto r = check_schema_version(writer); !r) return fail(r);
  if (auto r = create_folder(paths.blobs_dir); !r) return fail(r);

  // Only the session that deleted a batch may undo it.
  if (auto r = purge_trash(writer, paths.blobs_dir); !r) return fail(r);

  auto next_seq = read_next_seq(writer);
  if (!next_seq) return fail(next_seq);
  auto apps = load_apps(writer);
  if (!apps) return fail(apps);
  auto icon_names = load_icon_names(writer);
  if (!icon_names) return fail(icon_names);

  // A clean index's row count waits for the maintenance thread.
  auto index = reconcile_index(writer, paths.search_dir, paths.blobs_dir, options.max_index_bytes, RowCount::Later);
  if (!index) return fail(index);

  auto scan_pool = ScanPool::create(default_scan_threads());
  if (!scan_pool) return std::unexpected(StoreError::db(std::move(scan_pool.error())));

  parts.writer = StoreWriter{.conn = std::move(*conn), .next_seq = *next_seq};
  parts.apps = std::move(*apps);
  parts.icon_names = std::move(*icon_names);
  parts.index.emplace(std::move(*index));
  parts.vocab = TypoVocabulary::empty();
  parts.scan_pool = std::move(*scan_pool);
  parts.records_at_open = parts.index->items().size();
  auto inner = std::make_shared<StoreInner>(std::move(parts));
  // From here a failure releases the state through the handle's drop.
  auto handle = std::unique_ptr<ClipStore>(new ClipStore(inner));
  if (auto r = load_titles(*inner); !r) return fail(r);

  // Before the index check, which waits for the maintenance thread's turn
  // when it has to write the index anew. Where no thread starts, the job
  // runs here: the vocabulary must be loaded before anything reads it.
  if (!spawn_maintenance(inner, settle_after_open)) maintenance_worker(settle_after_open, inner);
  start_index_check(inner);

  if (base::log_enabled(base::Level::Info)) {
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    base::log_info(kLog, "store opened in {:.1f} ms", took.count());
  }
  return handle;
}

}  // namespace v2uvad

/*
 * Assembles the state behind a store handle and closes it in order. Dropping the handle raises
 * `closing`, joins the background threads, saves the vocabulary and only then lets its reference
 * go. The state's own destructor runs wherever the last reference is dropped; it stops the
 * checkpoints and closes the idle readers before the writer. Building an app's search entry and
 * ending the program on a poisoned lock are done here as well.
 */
#include "v2uvad/store.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "v2uvad/index_check.h"
#include "v2uvad/maint.h"
#include "v2uvad/normalize.h"
#include "v2uvad/store_inner.h"
#include "v2uvad/store_schema.h"
#include "v2uvad/vocab_store.h"

namespace v2uvad {

void fail_poisoned_lock() {
  base::log_error("v2uvad::store", "lock poisoned by a failure of its last holder");
  std::abort();
}

StorePaths StorePaths::in(const std::filesystem::path& data_dir) {
  return StorePaths{
      .data_dir = data_dir,
      .search_dir = data_dir / kSearchFolder,
      .db_path = data_dir / kDatabaseFile,
      .blobs_dir = data_dir / kBlobsFolder,
  };
}

// Name "Editor" and exe name "edit.exe" are joined as "Editor edit.exe" and normalized, so one
// search text covers both. `exe_name` is moved into the entry only after it has been copied into
// `joined`.
AppEntry make_app_entry(int64_t id, std::string exe_name, std::string_view name) {
  AppEntry entry;
  std::string joined;
  joined.reserve(name.size() + 1 + exe_name.size());
  joined.append(name).append(1, ' ').append(exe_name);
  normalize_into(joined, entry.search_text);
  entry.exe_name = std::move(exe_name);
  entry.id = static_cast<uint32_t>(static_cast<uint64_t>(id));
  return entry;
}

// Members are initialized in the order the class declares them, not the order written here.
// `readers` and `checkpointer` use the member `db_path`, which is set by then, because the path in
// `parts` has already been moved from.
StoreInner::StoreInner(Parts parts)
    : data_dir(std::move(parts.paths.data_dir)),
      search_dir(std::move(parts.paths.search_dir)),
      db_path(std::move(parts.paths.db_path)),
      blobs_dir(std::move(parts.paths.blobs_dir)),
      options(parts.options),
      clock(std::move(parts.clock)),
      writer(std::move(parts.writer)),
      readers(db_path),
      apps(std::move(parts.apps)),
      icon_names(std::move(parts.icon_names)),
      index(std::move(*parts.index)),
      vocab(std::move(parts.vocab)),
      records_at_open(parts.records_at_open),
      scan_pool(std::move(parts.scan_pool)),
      checkpointer(db_path, options.checkpoint_pages, [this](const std::function<void()>& run) {
        auto held = writer.lock();
        run();
      }) {
  checkpointer.watch(writer.lock()->conn->handle());
}

StoreInner::~StoreInner() {
  checkpointer.stop();
  readers.close_all();
  auto w = writer.lock();
  // A failure leaves the log to SQLite's own checkpoint at the close.
  if (w->conn) (void)w->conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  w->conn.reset();
}

int64_t StoreInner::now_ms() const { return std::max<int64_t>(0, clock->now_ms()); }

StoreResult<PooledReader> StoreInner::reader() {
  auto conn = readers.take();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return PooledReader(readers, std::move(*conn));
}

ClipStore::~ClipStore() {
  if (!inner_) return;
  // A running compaction or vocabulary build stops before anything below.
  inner_->closing.store(true, std::memory_order_release);
  // The joins come before the save below, so that no background build is still replacing the
  // vocabulary while it is written.
  join_index_check(*inner_);
  join_maintenance(*inner_);
  join_warm_up(*inner_);
  // Then the vocabulary's delta and meta are saved (a failure is logged).
  // The index is flushed and marked clean when the last reference to the
  // shared state goes.
  save_store_vocabulary(*inner_);
  inner_.reset();
}

}  // namespace v2uvad

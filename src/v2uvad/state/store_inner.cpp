/*
 * Builds the store's shared state from the parts the open has made and takes it down in a fixed
 * order. The constructor moves the parts into their members, then sets the checkpointer to watch
 * the writer's connection. At the end checkpoints stop first, the idle readers close next, and the
 * writer goes last.
 */
#include "v2uvad/state/store_inner.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "v2uvad/db/store_schema.h"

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
        // The checkpointer's work runs with the writer mutex held, so it never overlaps a write
        // made under that mutex.
        auto held = writer.lock();
        run();
      }) {
  checkpointer.watch(writer.lock()->conn->handle());
}

StoreInner::~StoreInner() {
  // Stopped before the writer mutex is taken below, because a checkpoint's run takes that same
  // mutex.
  checkpointer.stop();
  readers.close_all();
  auto w = writer.lock();
  // A failure leaves the log to SQLite's own checkpoint at the close.
  if (w->conn) (void)w->conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Closed with the mutex still held; `w` releases it when the body ends, before the `writer`
  // member is destroyed.
  w->conn.reset();
}

int64_t StoreInner::now_ms() const { return std::max<int64_t>(0, clock->now_ms()); }

StoreResult<PooledReader> StoreInner::reader() {
  auto conn = readers.take();
  if (!conn) return std::unexpected(std::move(conn.error()));
  return PooledReader(readers, std::move(*conn));
}

}  // namespace v2uvad

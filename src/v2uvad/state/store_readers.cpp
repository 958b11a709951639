/*
 * Opens read-only connections and keeps a few idle ones for reuse. A caller takes the newest idle
 * connection or opens a fresh one, and gives it back when done; the mutex guards only the idle
 * list, so opening and closing never hold up other readers.
 */
#include "v2uvad/state/store_inner.h"

namespace v2uvad {

StoreResult<std::unique_ptr<db::Connection>> open_reader(const std::filesystem::path& db_path) {
  auto conn = db::Connection::open(db_path, db::Access::ReadOnly);
  if (!conn) return conn;
  if (auto r = (*conn)->set_busy_timeout(5'000); !r) return std::unexpected(std::move(r.error()));
  // A negative cache_size counts KiB instead of pages. If this or the timeout fails, the return
  // destroys `conn`, which closes the connection.
  if (auto r = (*conn)->exec("PRAGMA cache_size = -512"); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

StoreResult<std::unique_ptr<db::Connection>> ReaderPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
  }
  // Opening touches the disk; other readers need not wait for it.
  return open_reader(db_path_);
}

void ReaderPool::put(std::unique_ptr<db::Connection> conn) {
  if (!conn) return;
  std::unique_ptr<db::Connection> surplus;
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(std::move(conn));
    } else {
      surplus = std::move(conn);
    }
  }
  // `surplus` closes here, outside the lock.
}

size_t ReaderPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void ReaderPool::close_all() {
  std::vector<std::unique_ptr<db::Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    // Connections lent out at this moment are not in the list, so they stay open and may still
    // come back through put.
    idle.swap(idle_);
  }
}

}  // namespace v2uvad

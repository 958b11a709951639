/*
 * Adds, changes and deletes rows of the pinboards table over the store's writer connection, with
 * the writer mutex held while the database is changed. A delete removes the pinboard's clips first
 * and its own row last. The first database error ends a method and is returned.
 */
#include "v2uvad/store/pinboards.h"

#include <vector>

#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/trash.h"

namespace v2uvad {

StoreResult<int64_t> ClipStore::create_pinboard(std::string_view name, Color color) {
  auto writer = inner_->writer.lock();
  db::Connection& conn = *writer->conn;
  // With positions 1 and 4 taken, the new row gets 5.
  auto inserted = conn.execute(
      "INSERT INTO pinboards(name, color, pos) VALUES (?1, ?2, (SELECT COALESCE(MAX(pos), 0) + 1 FROM pinboards))",
      name, pack_color(color));
  if (!inserted) return fail(inserted);
  // The row id belongs to the connection, so it is read before the mutex is released and another
  // insert can replace it.
  return conn.last_insert_rowid();
}

StoreResult<void> ClipStore::update_pinboard(int64_t id, std::string_view name, Color color) {
  auto writer = inner_->writer.lock();
  auto updated =
      writer->conn->execute("UPDATE pinboards SET name = ?1, color = ?2 WHERE id = ?3", name, pack_color(color), id);
  if (!updated) return fail(updated);
  return {};
}

StoreResult<void> ClipStore::delete_pinboard(int64_t id) {
  {
    auto writer = inner_->writer.lock();
    db::Connection& conn = *writer->conn;
    // The ids are collected before any delete, because SQLite does not define what a running
    // SELECT sees of rows deleted meanwhile.
    std::vector<int64_t> ids;
    {
      auto stmt = conn.prepare("SELECT id FROM clips WHERE pinboard_id = ?1");
      if (!stmt) return fail(stmt);
      if (auto bound = stmt->bind_all(id); !bound) return fail(bound);
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row);
        if (!*row) break;
        auto clip = stmt->column<int64_t>(0);
        if (!clip) return fail(clip);
        ids.push_back(*clip);
      }
    }
    if (auto deleted = delete_clips(*inner_, *writer, ids); !deleted) return fail(deleted);
    // The batch in the trash keeps its clips of this pinboard; an undo brings them back unpinned.
    if (auto r = conn.execute("UPDATE trash SET pinboard_id = NULL WHERE pinboard_id = ?1", id); !r) return fail(r);
    // Last, so that a failure above returns with the pinboard still listed.
    if (auto r = conn.execute("DELETE FROM pinboards WHERE id = ?1", id); !r) return fail(r);
  }
  // Runs after the block above has released the writer mutex.
  check_compaction(inner_);
  return {};
}

}  // namespace v2uvad

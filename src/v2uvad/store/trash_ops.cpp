// The store's deletion operations: delete to the trash, undo, erase the
// history and retention. Each holds the writer mutex for its whole run.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "v2uvad/maint/compact.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/trash.h"

namespace v2uvad {
namespace {

// Every id the statement returns in its first column.
StoreResult<std::vector<int64_t>> collect_ids(db::Statement& stmt) {
  std::vector<int64_t> ids;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row);
    // The list leaves only when the rows run out, so a failed step or read returns the error and
    // no partial list.
    if (!*row) return ids;
    auto id = stmt.column<int64_t>(0);
    if (!id) return fail(id);
    ids.push_back(*id);
  }
}

// Binds the arguments to ?1, ?2 and so on in the order given and reads every id before returning.
// Callers change the queried table only afterwards, when the statement is already gone.
template <typename... Args>
StoreResult<std::vector<int64_t>> query_ids(db::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt);
  if (auto bound = stmt->bind_all(args...); !bound) return fail(bound);
  return collect_ids(*stmt);
}

const std::string& to_trash_sql() {
  // Built once, on first use. The same column list names both sides, so each value lands in its
  // own column, with the batch number put in front as ?1.
  static const std::string sql =
      fmt::format("INSERT INTO trash (batch, {}) SELECT ?1, {} FROM clips WHERE id = ?2", kClipColumns, kClipColumns);
  return sql;
}

const std::string& restore_sql() {
  // OR IGNORE turns a clash with a stored clip into a count of 0 instead of an error that would
  // end the whole undo.
  static const std::string sql = fmt::format(
      "INSERT OR IGNORE INTO clips ({}) SELECT {} FROM trash WHERE batch = ?1 AND id = ?2", kClipColumns, kClipColumns);
  return sql;
}

// What an undo put back, and what it had to let go.
struct Restored {
  // In the order of their old seq, so position i takes the new seq base + i.
  std::vector<int64_t> ids;
  DoomedBlobs dropped;
};

}  // namespace

// The purge commits by itself, then the new batch moves in one transaction, then the index forgets
// the ids. The byte total is left alone because trashed rows still count. An id that is unknown,
// or given twice, copies and deletes nothing the second time.
StoreResult<void> ClipStore::delete_to_trash(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  {
    auto writer = inner_->writer.lock();
    db::Connection& conn = *writer->conn;
    // From here on the previous batch is gone, whatever happens next.
    if (auto purged = purge_trash(conn, inner_->blobs_dir); !purged) return purged;
    auto moved = db::in_transaction(conn, [&]() -> StoreResult<void> {
      if (auto r = conn.execute("UPDATE meta SET value = value + 1 WHERE key = 'batch'"); !r) return fail(r);
      auto batch = conn.query_value<int64_t>("SELECT value FROM meta WHERE key = 'batch'");
      if (!batch) return fail(batch);
      if (!*batch) return std::unexpected(StoreError::db("meta has no batch counter"));
      for (int64_t id : ids) {
        if (auto r = conn.execute(to_trash_sql(), **batch, id); !r) return fail(r);
        if (auto r = conn.execute("DELETE FROM clips WHERE id = ?1", id); !r) return fail(r);
      }
      return {};
    });
    if (!moved) return moved;
    if (auto forgotten = forget_in_index(*inner_, ids); !forgotten) return forgotten;
  }
  // Runs after the block has ended, since the check needs the writer mutex released.
  check_compaction(inner_);
  return {};
}

StoreResult<std::vector<int64_t>> ClipStore::undo_delete() {
  auto writer = inner_->writer.lock();
  db::Connection& conn = *writer->conn;
  auto batch = conn.query_value<std::optional<int64_t>>("SELECT MAX(batch) FROM trash");
  if (!batch) return fail(batch);
  // MAX over an empty table gives one row holding NULL, so both the missing row and the NULL value
  // mean there is nothing to undo.
  if (!*batch || !**batch) return std::vector<int64_t>{};
  const int64_t number = ***batch;
  auto ids = query_ids(conn, "SELECT id FROM trash WHERE batch = ?1 ORDER BY seq", number);
  if (!ids) return fail(ids);
  // The whole range is spent, however many clips come back.
  const int64_t base = writer->next_seq;
  // Advanced before the transaction, so a failed undo leaves a gap and never hands a number out
  // twice. With next_seq 50 and three ids, base is 50 and the next clip gets 53.
  writer->next_seq += static_cast<int64_t>(ids->size());

  auto restored = db::in_transaction(conn, [&]() -> StoreResult<Restored> {
    Restored out;
    // A clip whose pinboard went meanwhile comes back unpinned.
    if (auto r = conn.execute(
            "UPDATE trash SET pinboard_id = NULL WHERE batch = ?1 AND pinboard_id IS NOT NULL "
            "AND pinboard_id NOT IN (SELECT id FROM pinboards)",
            number);
        !r) {
      return fail(r);
    }
    for (int64_t id : *ids) {
      auto inserted = conn.execute(restore_sql(), number, id);
      if (!inserted) return fail(inserted);
      // One row inserted means the clip is back; 0 means the insert was ignored and the row must
      // be counted as dropped.
      if (*inserted == 1) {
        out.ids.push_back(id);
        continue;
      }
      // Its id or content is taken by a clip stored since: the row leaves
      // for good, so its bytes and blob names go as a purge's would.
      auto stmt = conn.prepare(
          "SELECT image_blob, text_blob, html_blob, rtf_blob, blob_bytes FROM trash WHERE batch = ?1 AND id = ?2");
      if (!stmt) return fail(stmt);
      if (auto bound = stmt->bind_all(number, id); !bound) return fail(bound);
      for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row);
        if (!*row) break;
        out.dropped.add_row(*stmt, 0);
      }
    }
    // Takes restored and dropped rows alike, so a second undo finds no batch. It must follow the
    // loop, which still reads dropped rows from the trash.
    if (auto r = conn.execute("DELETE FROM trash WHERE batch = ?1", number); !r) return fail(r);
    // Numbers only the clips that came back, without holes between them. If ids 7, 9 and 4 were
    // trashed, 9 was dropped and base is 50, then 7 gets 50 and 4 gets 51.
    for (size_t i = 0; i < out.ids.size(); ++i) {
      if (auto r = conn.execute("UPDATE clips SET seq = ?1 WHERE id = ?2", base + static_cast<int64_t>(i), out.ids[i]);
          !r) {
        return fail(r);
      }
    }
    if (out.dropped.bytes > 0) {
      if (auto r = lower_blob_bytes(conn, out.dropped.bytes); !r) return fail(r);
    }
    return out;
  });
  if (!restored) return fail(restored);

  // A failure here is held until the restored clips are indexed, because their rows are already
  // committed.
  auto collected = remove_orphan_blobs(conn, inner_->blobs_dir, restored->dropped.names);
  for (size_t i = 0; i < restored->ids.size(); ++i) {
    auto indexed = reindex_clips(*inner_, conn, restored->ids[i], base + static_cast<int64_t>(i));
    if (!indexed) return fail(indexed);
  }
  if (!collected) return fail(collected);
  return std::move(restored->ids);
}

// The ids are read before the purge, so a failed query leaves the trash as it was. Once the purge
// has committed, a failing delete does not bring the batch back.
StoreResult<size_t> ClipStore::clear_history() {
  StoreResult<size_t> deleted;
  {
    auto writer = inner_->writer.lock();
    db::Connection& conn = *writer->conn;
    auto ids = query_ids(conn, "SELECT id FROM clips WHERE pinboard_id IS NULL");
    if (!ids) return fail(ids);
    if (auto purged = purge_trash(conn, inner_->blobs_dir); !purged) return fail(purged);
    deleted = delete_clips(*inner_, *writer, *ids);
  }
  if (deleted) check_compaction(inner_);
  return deleted;
}

// The cutoff is exclusive: with 1000, a clip last used at 999 goes and one at 1000 stays. Pinned
// clips are kept whatever their age, and the trash batch is untouched, so an undo still works.
StoreResult<size_t> ClipStore::expire_clips(int64_t cutoff_ms) {
  StoreResult<size_t> deleted;
  {
    auto writer = inner_->writer.lock();
    auto ids = query_ids(*writer->conn, "SELECT id FROM clips WHERE pinboard_id IS NULL AND last_used_at < ?1",
                         cutoff_ms);
    if (!ids) return fail(ids);
    deleted = delete_clips(*inner_, *writer, *ids);
  }
  if (deleted) check_compaction(inner_);
  return deleted;
}

}  // namespace v2uvad

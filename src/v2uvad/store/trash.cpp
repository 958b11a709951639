// Permanent deletion, the trash purge and the blob collection behind them.

#include "v2uvad/store/trash.h"

#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "v2uvad/db/blobs.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"

namespace v2uvad {
namespace {

constexpr std::string_view kClipBlobNames =
    "SELECT image_blob, text_blob, html_blob, rtf_blob FROM clips WHERE image_blob IS NOT NULL "
    "OR text_blob IS NOT NULL OR html_blob IS NOT NULL OR rtf_blob IS NOT NULL";
constexpr std::string_view kTrashBlobNames =
    "SELECT image_blob, text_blob, html_blob, rtf_blob FROM trash WHERE image_blob IS NOT NULL "
    "OR text_blob IS NOT NULL OR html_blob IS NOT NULL OR rtf_blob IS NOT NULL";
constexpr std::string_view kLowerBlobBytes =
    "UPDATE meta SET value = MAX(0, value - ?1) WHERE key = 'blob_bytes'";

}  // namespace

void DoomedBlobs::add_row(const db::Statement& stmt, int first_col) {
  // The columns are declared TEXT and INTEGER but SQLite keeps whatever was
  // written; a value of another type cannot name a blob or count its bytes,
  // and refusing it would make the trash impossible to empty.
  for (int col = first_col; col < first_col + 4; ++col) {
    auto name = stmt.column<std::optional<std::string>>(col);
    if (name && *name) names.push_back(std::move(**name));
  }
  auto row_bytes = stmt.column<std::optional<int64_t>>(first_col + 4);
  if (row_bytes && *row_bytes && **row_bytes > 0) {
    int64_t room = std::numeric_limits<int64_t>::max() - bytes;
    bytes += **row_bytes < room ? **row_bytes : room;
  }
}

StoreResult<void> lower_blob_bytes(db::Connection& conn, int64_t bytes) {
  auto done = conn.execute(kLowerBlobBytes, bytes);
  if (!done) return fail(done);
  return {};
}

StoreResult<void> remove_orphan_blobs(db::Connection& conn, const std::filesystem::path& blobs_dir,
                                      std::span<const std::string> names) {
  if (names.empty()) return {};
  // No index covers the blob columns, so asking per name would scan both
  // tables once per name: quadratic for a long erase. One pass over the rows
  // that name any blob finds every name still in use.
  std::unordered_set<std::string_view> unused(names.begin(), names.end());
  for (std::string_view sql : {kClipBlobNames, kTrashBlobNames}) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt);
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row);
      if (!*row) break;
      for (int col = 0; col < 4; ++col) {
        if (auto name = stmt->column<std::optional<std::string_view>>(col); name && *name) unused.erase(**name);
      }
    }
    if (unused.empty()) return {};
  }
  for (const std::string& name : names) {
    if (!unused.contains(name)) continue;
    // A name a damaged or hostile row holds never becomes a path, and a link
    // in the blobs folder is removed itself, never what it points to.
    remove_blob_file(blobs_dir, name);
  }
  return {};
}

StoreResult<void> purge_trash(db::Connection& conn, const std::filesystem::path& blobs_dir) {
  DoomedBlobs doomed;
  auto purged = db::in_transaction(conn, [&]() -> StoreResult<int64_t> {
    auto stmt = conn.prepare("SELECT image_blob, text_blob, html_blob, rtf_blob, blob_bytes FROM trash WHERE ?1 = 1");
    if (!stmt) return fail(stmt);
    if (auto bound = stmt->bind_all(int64_t{1}); !bound) return fail(bound);
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row);
      if (!*row) break;
      doomed.add_row(*stmt, 0);
    }
    stmt = db::Statement();
    auto deleted = conn.execute("DELETE FROM trash");
    if (!deleted) return deleted;
    if (*deleted == 0) return int64_t{0};
    if (auto lowered = lower_blob_bytes(conn, doomed.bytes); !lowered) return fail(lowered);
    return *deleted;
  });
  if (!purged) return fail(purged);
  if (*purged == 0) return {};
  return remove_orphan_blobs(conn, blobs_dir, doomed.names);
}

StoreResult<void> forget_in_index(StoreInner& inner, std::span<const int64_t> ids) {
  auto index = inner.index.write();
  for (int64_t id : ids) {
    auto removed = index->remove(static_cast<uint64_t>(id));
    if (!removed) return io_error(removed.error());
    index->set_title(id, std::nullopt);
  }
  return {};
}

StoreResult<size_t> delete_clips(StoreInner& inner, StoreWriter& writer, std::span<const int64_t> ids) {
  if (ids.empty()) return size_t{0};
  db::Connection& conn = *writer.conn;
  DoomedBlobs doomed;
  auto deleted = db::in_transaction(conn, [&]() -> StoreResult<void> {
    for (int64_t id : ids) {
      auto stmt = conn.prepare("SELECT image_blob, text_blob, html_blob, rtf_blob, blob_bytes FROM clips WHERE id = ?1");
      if (!stmt) return fail(stmt);
      if (auto bound = stmt->bind_all(id); !bound) return fail(bound);
      auto row = stmt->step();
      if (!row) return fail(row);
      if (*row) doomed.add_row(*stmt, 0);
      stmt = db::Statement();
      if (auto gone = conn.execute("DELETE FROM clips WHERE id = ?1", id); !gone) return fail(gone);
    }
    return lower_blob_bytes(conn, doomed.bytes);
  });
  if (!deleted) return fail(deleted);

  // The rows are gone whatever the collection finds, so the index must
  // forget them too, or searches would keep finding ghosts.
  auto collected = remove_orphan_blobs(conn, inner.blobs_dir, doomed.names);
  auto forgotten = forget_in_index(inner, ids);
  if (!collected) return fail(collected);
  if (!forgotten) return fail(forgotten);
  return ids.size();
}

void check_compaction(const std::shared_ptr<StoreInner>& inner) { maybe_compact(inner, compact_index_when_useful); }

}  // namespace v2uvad

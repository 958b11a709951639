#pragma once
// Deletion: moving clips to the trash with one level of undo, the permanent
// delete behind erasing, retention and pinboard removal, and the blob
// collection that follows both.
//
// The trash holds at most one batch, labelled by the `meta` counter `batch`:
//
//   state     event                                      next state
//   empty     store opened                               empty (purged at open)
//   empty     ClipStore::delete_to_trash                 batch n (the new counter value)
//   batch n   ClipStore::undo_delete                     empty; the clips back on top
//   empty     ClipStore::undo_delete                     empty; nothing restored
//   batch n   ClipStore::delete_to_trash                 batch n + 1; batch n purged
//   batch n   ClipStore::clear_history                   empty; purged, unpinned clips deleted
//   batch n   store opened again                         empty; purged
//   batch n   ClipStore::expire_clips, delete_pinboard   batch n (a deleted pinboard's
//                                                        pins are cleared in the batch)
//
// Promises:
//  (1) `meta` blob_bytes moves with the rows in the same transaction: it
//      loses the bytes of every row that leaves `clips` and `trash` for good
//      (purged, permanently deleted, or trashed and not restorable by an
//      undo), and never goes below 0.
//  (2) A blob file is removed only when no row of `clips` or `trash` names
//      it, only after the rows that named it are committed away, and only
//      when its name has the exact blob form, so it lies inside the blobs
//      folder. A file that cannot be removed stays, silently.
//  (3) Clips that leave `clips` leave the search index before the call
//      returns, also when their blob collection failed.
//
// Threads: the ClipStore methods from any thread; they hold the writer mutex
// for their whole run and take the index lock after the commit. The
// functions below are the store's own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/common/error.h"
#include "v2uvad/db/db.h"

namespace v2uvad {

class StoreInner;
struct StoreWriter;

// The columns of `clips` in schema order, which `trash` repeats after its
// `batch` column: whole rows move between the two tables with it.
inline constexpr std::string_view kClipColumns =
    "id, seq, created_at, last_used_at, kind, app_id, pinboard_id, hash, title, text, text_blob, "
    "char_count, line_count, is_code, preview, html, html_blob, rtf, rtf_blob, files, file_count, "
    "image_blob, width, height, thumb, thumb_fmt, source_url, blob_bytes";

// The blob names and bytes of rows on their way out for good.
struct DoomedBlobs {
  std::vector<std::string> names;
  int64_t bytes = 0;  // saturating; negative row values count 0

  // Takes the names (image, text, html, rtf) and blob_bytes from the five
  // columns starting at `first_col` of the statement's current row.
  void add_row(const db::Statement& stmt, int first_col);
};

// Lowers `meta` blob_bytes by `bytes`, floored at 0.
StoreResult<void> lower_blob_bytes(db::Connection& conn, int64_t bytes);

// Removes each named blob file that no row of `clips` or `trash` names, in
// one pass over the rows that name blobs. A name that is not a blob name is
// skipped. A failed query returns `Db` and removes nothing.
// REQUIRES: the writer mutex is held (or the store is not shared yet).
StoreResult<void> remove_orphan_blobs(db::Connection& conn, const std::filesystem::path& blobs_dir,
                                      std::span<const std::string> names);

// Empties the trash, lowers blob_bytes by the purged rows' bytes in the same
// transaction, then collects their blob files.
// REQUIRES: the writer mutex is held (or the store is not shared yet).
StoreResult<void> purge_trash(db::Connection& conn, const std::filesystem::path& blobs_dir);

// Deletes the clips for good: rows and blob_bytes in one transaction, then
// their blob files, then their index items and titles. Returns the number of
// ids given, not the number of rows found.
// REQUIRES: the writer mutex is held; `writer` is its state.
StoreResult<size_t> delete_clips(StoreInner& inner, StoreWriter& writer, std::span<const int64_t> ids);

// Drops the clips' index items and titles. A file error returns `Io` at
// once; the ids after it keep their items.
// REQUIRES: the writer mutex is held, the index lock is not.
StoreResult<void> forget_in_index(StoreInner& inner, std::span<const int64_t> ids);

// The compaction check after a change, with no lock held.
void check_compaction(const std::shared_ptr<StoreInner>& inner);

}  // namespace v2uvad

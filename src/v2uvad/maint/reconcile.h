#pragma once
// Bringing the search index into agreement with the `clips` table when the
// store opens, and building it anew from the table when that is the only
// way back. The index files are written beside the database, not inside its
// transactions, so after a crash, a full disk or a database changed behind
// the program's back they can hold too few, too many or outdated items.
//
// Promises:
//  (1) On success the index holds as many live items as `clips` has rows;
//      after a full check or a rebuild every clip has exactly one live item
//      carrying its current seq, and no other item is live.
//  (2) A clean index that agrees with the table costs two queries: the
//      replay of rows the index missed (normally none) and the row count,
//      which RowCount::Later leaves to the caller.
//  (3) No live item is removed because its row could not be read: a failed
//      step while collecting the table's ids fails the reconcile with `Db`.
//  (4) A `text_blob` name reaches the file system only through `read_blob_file`;
//      a bad name, like a missing or unreadable blob, indexes an empty text.
//
// Threads: reconcile_index and rebuild_index run once per store open, on the
// opening thread, before the index is shared. The row helpers are pure (bar
// the blob read) and may be called from any thread that owns the statement.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "v2uvad/common/error.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/search/word_counts.h"

namespace v2uvad {

// The columns of a clip that the index is made from, always in this order.
inline constexpr std::string_view kIndexColumns =
    "id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files";

struct IndexRow {
  int64_t id = 0;
  int64_t seq = 0;
  int64_t last_used_at = 0;  // Unix ms
  uint8_t kind = 0;
  std::optional<int64_t> app_id;
  std::optional<int64_t> pinboard_id;
  std::optional<std::string> text;
  std::optional<std::string> text_blob;
  std::optional<std::string> files;
};

// Reads the current row of a statement whose columns are kIndexColumns. A
// column of another storage type, text that is not valid UTF-8, or a kind
// outside 0 .. 255 is a `Db` error.
StoreResult<IndexRow> read_index_row(const db::Statement& stmt);

// The item record of a row: low 32 bits of id and seq, the index time of
// last_used_at, app and pinboard clamped to 0 .. 65,535 (none gives 0), the
// kind, flags 0. Offset and length are set by whoever writes the text.
ItemRecord index_record(const IndexRow& row);

// The normalized index text of a row: one source, cut to at most
// `max_bytes` at a character boundary, normalized. The source is `text`;
// else the first max_bytes + 4 bytes of the `text_blob` file (ill-formed
// UTF-8 replaced by U+FFFD; empty when the name is bad or the read fails);
// else `files`; else nothing. Never fails.
std::string index_text(const IndexRow& row, const std::filesystem::path& blobs_dir, uint64_t max_bytes);

// Fills `map` with clip id to seq of every row of "SELECT id, seq FROM
// clips" (prepared by the caller); a later row for an id replaces an earlier
// one. A row whose values cannot be read is left out; a failed step is a
// `Db` error, so a partial map is never taken for the whole table.
using IdSeqMap = std::unordered_map<int64_t, int64_t>;
StoreResult<void> collect_id_seq(db::Statement& stmt, IdSeqMap& map);

// The clip ids with a live item that is stale: its id is absent from `map`,
// or its seq differs from the map's (compared as 64-bit values). In
// increasing id order.
std::vector<uint32_t> collect_stale_ids(const SearchIndex& index, const IdSeqMap& map);

// Opens the index in `search_dir` and reconciles it with the `clips` table
// of `conn` (the writer connection): finishes an exchange of files that
// ended part-way (compact.h), replays the rows with a seq above the
// index's last record, runs the full check when the index was not closed
// cleanly or holds a different number of live items than the table has rows,
// removes stale items, and rebuilds when clips are missing or the files are
// unusable. Errors: `Io` for the index files, `Db` for the database.
// With RowCount::Later a clean index is returned after the replay, without
// the row count: the caller counts later (index_check.h).
enum class RowCount { Now, Later };
StoreResult<SearchIndex> reconcile_index(db::Connection& conn, const std::filesystem::path& search_dir,
                                         const std::filesystem::path& blobs_dir, uint64_t max_index_bytes,
                                         RowCount row_count = RowCount::Now);

// Appends the item of every clip through `writer`, in seq order, and counts
// the words of each text into `counts`; returns the number of clips.
StoreResult<uint64_t> write_every_clip(db::Connection& conn, IndexWriter& writer,
                                       const std::filesystem::path& blobs_dir, uint64_t max_index_bytes,
                                       WordCounts& counts);

// Deletes the index files and vocab.fst, writes new ones from every clip in
// seq order (with the typo vocabulary's word counts), and opens the result.
// The files deleted first stay deleted when the rebuild then fails, so the
// next open rebuilds again.
StoreResult<SearchIndex> rebuild_index(db::Connection& conn, const std::filesystem::path& search_dir,
                                       const std::filesystem::path& blobs_dir, uint64_t max_index_bytes);

}  // namespace v2uvad

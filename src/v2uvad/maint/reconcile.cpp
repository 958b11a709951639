// Reconcile and rebuild of the search index at store open.

#include "v2uvad/maint/reconcile.h"

#include <chrono>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"
#include "v2uvad/text/utf8.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::maint";

std::unexpected<StoreError> db_fail(std::string text) { return std::unexpected(StoreError::db(std::move(text))); }

// Carries an error from a result of one value type into a function that returns another. The error
// is moved out, so call it only on a failed result that is not used again.
template <typename T>
std::unexpected<StoreError> pass(StoreResult<T>& r) {
  return std::unexpected(std::move(r.error()));
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}


// Ill-formed sequences become U+FFFD, one per maximal ill-formed prefix.
std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    Utf8Char ch = decode_utf8(bytes, i);
    if (ch.c == kReplacementChar) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(bytes.substr(i, ch.len));
    }
    i += ch.len;
  }
  return out;
}

// A null column passes through as an empty optional; only text that is present is checked for
// UTF-8.
StoreResult<std::optional<std::string>> text_column(const db::Statement& stmt, int col) {
  auto value = stmt.column<std::optional<std::string>>(col);
  if (!value) return value;
  if (*value && !is_valid_utf8(**value)) return db_fail(fmt::format("column {} holds text that is not UTF-8", col));
  return value;
}

// The first `limit` bytes of the blob file, or nothing when it cannot be read.
std::optional<std::string> read_blob_prefix(const std::filesystem::path& blobs_dir, std::string_view name,
                                            uint64_t limit) {
  auto bytes = read_blob_file(blobs_dir, name, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// read_index_row takes these columns by position, so both queries must keep this order. Sorting by
// seq matters as well: reconcile_index takes the seq of the index's last item as the point from
// which to replay.
constexpr std::string_view kSelectAll =
    "SELECT id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files FROM clips ORDER BY seq";
constexpr std::string_view kSelectAfter =
    "SELECT id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files FROM clips "
    "WHERE seq > ?1 ORDER BY seq";

// An open fails either with a system error code or with a reason found in the files; the first
// stays an `Io` error, the second becomes `Db` with the reason as text.
StoreError open_error(const IndexOpenError& e, std::string_view prefix) {
  if (!e.is_reason()) return StoreError::io(e.io_code());
  return StoreError::db(fmt::format("{}{}", prefix, e.reason_text()));
}

}  // namespace

StoreResult<IndexRow> read_index_row(const db::Statement& stmt) {
  IndexRow row;
  auto id = stmt.column<int64_t>(0);
  if (!id) return pass(id);
  auto seq = stmt.column<int64_t>(1);
  if (!seq) return pass(seq);
  auto used = stmt.column<int64_t>(2);
  if (!used) return pass(used);
  auto kind = stmt.column<int64_t>(3);
  if (!kind) return pass(kind);
  // Checked before the narrowing cast below, which would turn a kind of 256 into 0.
  if (*kind < 0 || *kind > 255) return db_fail(fmt::format("clip {} has kind {}, outside 0 to 255", *id, *kind));
  auto app = stmt.column<std::optional<int64_t>>(4);
  if (!app) return pass(app);
  auto pinboard = stmt.column<std::optional<int64_t>>(5);
  if (!pinboard) return pass(pinboard);
  auto text = text_column(stmt, 6);
  if (!text) return pass(text);
  auto blob = text_column(stmt, 7);
  if (!blob) return pass(blob);
  auto files = text_column(stmt, 8);
  if (!files) return pass(files);
  row.id = *id;
  row.seq = *seq;
  row.last_used_at = *used;
  row.kind = static_cast<uint8_t>(*kind);
  row.app_id = *app;
  row.pinboard_id = *pinboard;
  row.text = std::move(*text);
  row.text_blob = std::move(*blob);
  row.files = std::move(*files);
  return row;
}

ItemRecord index_record(const IndexRow& row) {
  ItemRecord r;
  r.clip_id = static_cast<uint32_t>(static_cast<uint64_t>(row.id));
  r.seq = static_cast<uint32_t>(static_cast<uint64_t>(row.seq));
  r.time = index_time(row.last_used_at);
  r.app_id = index_small_id(row.app_id.value_or(0));
  r.pinboard_id = index_small_id(row.pinboard_id.value_or(0));
  r.kind = row.kind;
  r.flags = 0;
  return r;
}

std::string index_text(const IndexRow& row, const std::filesystem::path& blobs_dir, uint64_t max_bytes) {
  std::string out;
  // The source is chosen by which column is not null, not by its content: an empty `text` still
  // wins over a blob.
  if (row.text) {
    normalize_into(cut_at_char_boundary(*row.text, max_bytes), out);
  } else if (row.text_blob) {
    // The spare bytes keep a character that straddles the limit whole. With max_bytes 10 and a
    // four-byte character at byte 7, reading only 10 bytes would leave a three-byte stump, decoded
    // to a U+FFFD that just fits; reading 14 gives the whole character, which the cut then drops.
    // The test keeps the sum from overflowing.
    const uint64_t limit = max_bytes > std::numeric_limits<uint64_t>::max() - 4 ? max_bytes : max_bytes + 4;
    if (auto bytes = read_blob_prefix(blobs_dir, *row.text_blob, limit)) {
      normalize_into(cut_at_char_boundary(decode_lossy(*bytes), max_bytes), out);
    }
  } else if (row.files) {
    normalize_into(cut_at_char_boundary(*row.files, max_bytes), out);
  }
  return out;
}

StoreResult<void> collect_id_seq(db::Statement& stmt, IdSeqMap& map) {
  for (;;) {
    auto more = stmt.step();
    if (!more) return pass(more);
    if (!*more) break;
    auto id = stmt.column<int64_t>(0);
    auto seq = stmt.column<int64_t>(1);
    if (id && seq) map.insert_or_assign(*id, *seq);
  }
  return {};
}

std::vector<uint32_t> collect_stale_ids(const SearchIndex& index, const IdSeqMap& map) {
  std::vector<uint32_t> stale;
  const auto& items = index.items();
  // Ids are only gathered during the walk; the caller removes them afterwards, so the slot table
  // does not change under the iteration.
  index.slots().for_each([&](uint32_t id, uint32_t slot) {
    auto it = map.find(int64_t{id});
    if (it == map.end() || it->second != int64_t{items[slot].seq}) stale.push_back(id);
  });
  return stale;
}

// Hands every row of a statement over kIndexColumns to `fn` (which returns
// StoreResult<void>), stopping at the first error; gives the number of rows.
template <typename Fn>
StoreResult<uint64_t> for_each_index_row(db::Statement& stmt, Fn&& fn) {
  uint64_t rows = 0;
  for (;;) {
    auto more = stmt.step();
    if (!more) return pass(more);
    if (!*more) return rows;
    auto row = read_index_row(stmt);
    if (!row) return pass(row);
    // The row is counted only once `fn` has accepted it, so the total is the number of rows fully
    // handled.
    if (auto r = fn(*row); !r) return pass(r);
    ++rows;
  }
}

StoreResult<uint64_t> write_every_clip(db::Connection& conn, IndexWriter& writer,
                                       const std::filesystem::path& blobs_dir, uint64_t max_index_bytes,
                                       WordCounts& counts) {
  auto stmt = conn.prepare_uncached(kSelectAll);
  if (!stmt) return pass(stmt);
  return for_each_index_row(*stmt, [&](const IndexRow& row) -> StoreResult<void> {
    const std::string text = index_text(row, blobs_dir, max_index_bytes);
    // Words are counted in the same pass, which spares the vocabulary a second read of every text
    // and blob.
    count_words(counts, text);
    if (auto r = writer.append_item(index_record(row), text); !r) return io_error(r.error());
    return {};
  });
}

StoreResult<SearchIndex> rebuild_index(db::Connection& conn, const std::filesystem::path& search_dir,
                                       const std::filesystem::path& blobs_dir, uint64_t max_index_bytes) {
  const auto started = std::chrono::steady_clock::now();
  for (std::string_view name : {std::string_view(ARENA_FILE), std::string_view(ITEMS_FILE),
                                std::string_view(TRIGRAM_FILE), std::string_view(RUNS_FILE), kVocabFileName}) {
    // Removal errors are dropped, since some of these files may simply not exist.
    std::error_code ignored;
    std::filesystem::remove(search_dir / name, ignored);
  }

  auto writer = IndexWriter::create(search_dir, "", 1);
  if (!writer) return io_error(writer.error());
  WordCounts counts;
  auto written = write_every_clip(conn, *writer, blobs_dir, max_index_bytes, counts);
  if (!written) return pass(written);
  const uint64_t rows = *written;
  // The index must be finished before it is opened below. A failure here or in the vocabulary
  // fails the whole rebuild.
  if (auto r = writer->finish(); !r) return io_error(r.error());
  // The vocabulary is loaded by the store's open afterwards; the one built here is only its file.
  if (auto vocab = build_vocab_fst(std::move(counts), search_dir / kVocabFileName, rows); !vocab) {
    return io_error(vocab.error());
  }
  base::log_info(kLog, "search index rebuilt: {} clips in {:.0f} ms", rows, ms_since(started));

  // Opened from disk in the same way as at a normal start, so the new files pass the same checks
  // before they are used.
  auto index = SearchIndex::open(search_dir, NORMALIZE_VERSION);
  if (!index) return std::unexpected(open_error(index.error(), "rebuilt search index unreadable: "));
  return std::move(*index);
}

StoreResult<SearchIndex> reconcile_index(db::Connection& conn, const std::filesystem::path& search_dir,
                                         const std::filesystem::path& blobs_dir, uint64_t max_index_bytes,
                                         RowCount row_count) {
  // An exchange of files that a stop ended part-way is finished first, so
  // the open meets one whole set or rebuilds.
  finish_exchange(search_dir);
  auto opened = SearchIndex::open(search_dir, NORMALIZE_VERSION);
  if (!opened) {
    // Only files that were read and found unusable lead to a rebuild. A system error is returned
    // instead, so that a failing disk does not cost the existing index files.
    if (!opened.error().is_reason()) return io_error(opened.error().io_code());
    base::log_info(kLog, "rebuilding the search index ({})", opened.error().reason_text());
    return rebuild_index(conn, search_dir, blobs_dir, max_index_bytes);
  }
  SearchIndex index = std::move(*opened);

  // Replay: the clips that moved to the top (or arrived) after the index's
  // last record.
  const uint64_t last = index.items().empty() ? 0 : index.items().back().seq;
  uint64_t replayed = 0;
  {
    auto stmt = conn.prepare_uncached(kSelectAfter);
    if (!stmt) return pass(stmt);
    if (auto b = stmt->bind_all(static_cast<int64_t>(last)); !b) return pass(b);
    auto rows = for_each_index_row(*stmt, [&](const IndexRow& row) -> StoreResult<void> {
      const ItemRecord record = index_record(row);
      // A clip that moved to the top still has a live item under its old seq; without this removal
      // it would be live twice. The call is made for newly arrived clips too.
      if (auto r = index.remove(record.clip_id); !r) return io_error(r.error());
      if (auto r = index.add_item(record, index_text(row, blobs_dir, max_index_bytes)); !r) {
        return io_error(r.error());
      }
      return {};
    });
    if (!rows) return pass(rows);
    replayed = *rows;
  }
  if (replayed != 0) base::log_info(kLog, "search index: replayed {} clips the index had missed", replayed);
  // Placed after the replay, so even the quick path returns an index that has the newest rows.
  if (row_count == RowCount::Later && index.clean_at_open()) return index;

  auto total = conn.query_value<int64_t>("SELECT COUNT(*) FROM clips");
  if (!total) return pass(total);
  const uint64_t rows = static_cast<uint64_t>(std::max<int64_t>(0, total->value_or(0)));
  // Neither test is enough alone: a clean close says nothing of later changes to the database, and
  // equal counts can hide one stale and one missing clip.
  if (index.clean_at_open() && index.slots().live_count() == rows) return index;

  // Full check.
  const auto started = std::chrono::steady_clock::now();
  IdSeqMap map;
  {
    auto stmt = conn.prepare_uncached("SELECT id, seq FROM clips");
    if (!stmt) return pass(stmt);
    if (auto r = collect_id_seq(*stmt, map); !r) return pass(r);
  }
  // Stale items go first, so that the count below sees a clip with an outdated seq as missing.
  // With rows 1 at seq 10, 2 at 8 and 3 at 12, and items 2 at 9, 1 at 10, 5 at 11 and 3 at 12, ids
  // 2 and 5 are removed; clip 2 then has no live item, which forces a rebuild.
  const std::vector<uint32_t> stale = collect_stale_ids(index, map);
  for (uint32_t id : stale) {
    if (auto r = index.remove(id); !r) return io_error(r.error());
  }
  uint64_t missing = 0;
  for (const auto& [id, seq] : map) {
    if (id < 0 || index.live_slot(static_cast<uint64_t>(id)) == NO_SLOT) ++missing;
  }
  if (missing != 0) {
    base::log_info(kLog, "search index out of order after a crash ({} clips missing); rebuilding", missing);
    { SearchIndex closing = std::move(index); }
    // The old index has been moved into the block above and destroyed there, so it no longer holds
    // its files when the rebuild deletes them and writes new ones under the same names.
    return rebuild_index(conn, search_dir, blobs_dir, max_index_bytes);
  }
  // Reached only when no clip is missing, so removing the stale items was enough to bring index
  // and table together.
  base::log_info(kLog, "search index reconciled in {:.1f} ms: {} stale, {} missing", ms_since(started),
                 stale.size(), missing);
  return index;
}

}  // namespace v2uvad

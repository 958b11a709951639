#pragma once
// index/, the search index on disk and in memory: the files' format
// (arena_format.h) and access (arena_file.h), the open that takes only a
// whole set of one identity, the `SearchIndex` over them (here), the writer
// of new sets (arena_writer.h), the letter runs (run_set.h) and the exchange
// of an open index's files (index_swap.h). It reads no database.
//
// The in-memory search index over arena.bin, items.bin and tri.bin (layout
// in arena_format.h), files of one set: an open takes them only when they
// carry one set identity, and a tri.bin or runs.bin of another set is not
// used. Changes are written through to the files at once; the
// header's clean flag says whether the files can be trusted without a check
// against the database:
//
//   state      header on disk        entered by               left by
//   not dirty  as found, or clean 1  open(), flush()          add_item, remove, rewrite_record
//   dirty      clean 0               the first change         flush() (also at close)
//
// Invariants kept by every operation:
//   (1) a clip id maps to a slot exactly when that slot's record is not dead;
//   (2) live_bytes() and dead_bytes() are the text lengths of the live and
//       the dead records;
//   (3) texts end where the last record's text ends (`mapped_len` plus the
//       tail); the mapping covers exactly the first `mapped_len` text bytes;
//   (4) block_starts() covers only mapped texts, and there are 1024 bitmap
//       words per closed block.
//
// No lock of its own: the store keeps it behind its index lock. Changes and
// remaps need the write lock; readers under the read lock may use the views
// returned here until the next change.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/mapped_file.h"
#include "v2uvad/index/arena_file.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/index/item_table.h"
#include "v2uvad/index/run_set.h"

namespace v2uvad {

// Normalized titles by clip id; only non-empty titles are held.
using TitleMap = std::unordered_map<int64_t, std::string>;

// Why an open failed: a reason ("missing", "short header", "bad header",
// "normalize version {} != {}", "bad items header", "items.bin of another
// set") after which the caller rebuilds the index, or the file system's
// error, which is passed on.
class IndexOpenError {
 public:
  static IndexOpenError reason(std::string text) { return IndexOpenError(std::move(text), {}); }
  static IndexOpenError io(std::error_code code) { return IndexOpenError({}, code); }

  bool is_reason() const { return !code_; }
  const std::string& reason_text() const { return reason_; }
  std::error_code io_code() const { return code_; }
  std::string text() const { return is_reason() ? reason_ : code_.message(); }

 private:
  IndexOpenError(std::string reason, std::error_code code) : reason_(std::move(reason)), code_(code) {}
  std::string reason_;
  std::error_code code_;
};

// The room a table of `n` entries built at open keeps for the session's
// additions, so that they do not reallocate it under the index write lock.
inline size_t index_headroom(uint64_t n) { return static_cast<size_t>(n / 4 + 4096); }

// Clip id to live slot. Dense for the ids a store hands out (from 1 upwards);
// ids far beyond the number of records, which only a damaged file holds, go
// to a side map so that no id can make the table allocate gigabytes.
class SlotTable {
 public:
  uint32_t get(uint64_t clip_id) const;
  // Stores `slot` for the id and returns the slot it replaces (or NO_SLOT).
  uint32_t set(uint32_t clip_id, uint32_t slot) {
    if (clip_id >= dense_.size()) return set_outside(clip_id, slot);
    const uint32_t old = std::exchange(dense_[clip_id], slot);
    if (old == NO_SLOT) ++live_;
    return old;
  }
  // Removes the id's slot and returns it (or NO_SLOT).
  uint32_t take(uint64_t clip_id);
  uint64_t live_count() const { return live_; }
  // Grows the dense table to hold ids up to `top_id` at once, within the
  // bound `set` keeps for a record at `last_slot`. REQUIRES: empty table.
  void reserve_dense(uint32_t top_id, uint32_t last_slot);
  // Calls f(clip_id, slot) for every id with a slot, in ascending id order.
  template <typename F>
  void for_each(F&& f) const;

 private:
  uint32_t set_outside(uint32_t clip_id, uint32_t slot);

  std::vector<uint32_t> dense_;
  std::unordered_map<uint32_t, uint32_t> sparse_;
  uint64_t live_ = 0;
};

class SearchIndex {
 public:
  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  // Closing: flushes, logs a failure ("search index close: {}"), releases.
  ~SearchIndex();

  // Opens the index files in `dir`; never writes the header. Unclean or cut
  // files open with clean_at_open() false. `fs` is for tests.
  static std::expected<SearchIndex, IndexOpenError> open(const std::filesystem::path& dir,
                                                         uint32_t expected_normalize_version,
                                                         std::shared_ptr<IndexFs> fs = os_index_fs());

  // Appends `text` under record.clip_id, making an earlier item of the clip
  // dead first. Offset, length and the dead bit are set here.
  base::IoResult add_item(ItemRecord record, std::string_view text);
  // true when the clip had a live item, which is now dead; false (and no
  // file touched) when it had none.
  std::expected<bool, std::error_code> remove(uint64_t clip_id);
  // Re-appends the clip's item with a new seq and time (Unix ms); false when
  // the clip has no live item.
  std::expected<bool, std::error_code> restamp(uint64_t clip_id, uint32_t seq, int64_t unix_ms);
  // Writes the in-memory record of `slot` back to items.bin.
  // REQUIRES: slot < items().size().
  base::IoResult rewrite_record(uint32_t slot);
  // Sets the kind of the clip's live record; nothing when there is none.
  base::IoResult set_kind(uint64_t clip_id, uint8_t kind);
  // Empty or absent removes the title. Not a change: writes no file.
  void set_title(int64_t clip_id, std::optional<std::string_view> title);
  // When dirty: writes tri.bin with the bitmaps of every block the texts
  // close, the tail's included, forces arena.bin and items.bin to disk, then
  // writes the clean header.
  base::IoResult flush();

  // Reading (read lock). Views stay valid until the next change.
  const ItemTable& items() const { return items_; }
  // For a caller that edits a live record's kind or pinboard before
  // rewrite_record(slot).
  ItemRecord& record(uint32_t slot) { return items_[slot]; }
  // The clip's live slot, or NO_SLOT.
  uint32_t live_slot(uint64_t clip_id) const { return slots_.get(clip_id); }
  const SlotTable& slots() const { return slots_; }
  std::string_view text(const ItemRecord& record) const;
  std::string_view text(uint32_t slot) const { return text(items_[slot]); }
  // A handle of its own on the file of the texts, for a reader that reads
  // without the lock the texts of records it took under it (at HEADER_SIZE
  // plus their offset): a text never changes once written, and the files
  // stay in place until a compaction exchanges them.
  std::expected<std::unique_ptr<IndexFile>, std::error_code> open_texts() const;
  const TitleMap& titles() const { return titles_; }
  const std::vector<uint64_t>& block_starts() const { return block_starts_; }
  // The letter runs of the texts (run_set.h). Every add_item adds its
  // text's; those of the texts an open found are added afterwards, newest
  // first (`add_found_runs`): the runs of slots below runs_gap() may still
  // be missing. Complete when nothing is missing and the set took every run.
  const RunSet& runs() const { return runs_; }
  uint32_t runs_gap() const { return runs_gap_; }
  bool runs_complete() const { return runs_gap_ == 0 && !runs_.full(); }
  // Adds `found`, the runs of the texts of slots `from` to runs_gap(), and
  // moves the gap down to `from`. REQUIRES: from <= runs_gap().
  void add_found_runs(const RunSet& found, uint32_t from);
  // The runs of every text still missing, at once (tests and tools).
  void find_missing_runs();
  // The runs runs.bin holds when they are those of the texts of this open:
  // a clean open, nothing added since, and every field of the file fitting
  // the index. None otherwise, or when the file cannot be read.
  std::optional<RunSet> saved_runs() const;
  // Puts the runs saved_runs() gave in place, complete and saved as they
  // are, unless the index changed since (then false, nothing changed).
  bool use_saved_runs(RunSet saved, uint64_t epoch);
  const std::vector<uint64_t>& bitmaps() const { return bitmaps_; }
  // The whole mapped arena.bin prefix (header included); empty when unmapped.
  const base::MappedFile& arena_map() const { return arena_map_; }
  uint64_t mapped_len() const { return mapped_len_; }
  uint64_t tail_len() const { return tail_.size(); }
  uint64_t text_len() const { return mapped_len_ + tail_.size(); }
  uint64_t live_bytes() const { return live_bytes_; }
  uint64_t dead_bytes() const { return dead_bytes_; }
  uint64_t epoch() const { return epoch_; }
  // The identity of the set of files the index was opened on.
  const IndexSetId& set_id() const { return set_id_; }
  uint32_t normalize_version() const { return normalize_version_; }
  bool dirty() const { return dirty_; }
  bool clean_at_open() const { return clean_at_open_; }
  // True after a compaction's exchange of files left nothing usable: the
  // index holds no item and every change fails with an I/O error.
  bool disabled() const { return disabled_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  friend struct IndexSwap;  // the exchange of its files (index_swap.cpp)
  SearchIndex() = default;

  IndexHeader current_header(bool clean) const;
  base::IoResult mark_dirty();
  base::IoResult write_trigrams() const;
  // What load_records found besides the records.
  struct LoadedRecords {
    uint64_t text_len = 0;  // where the valid records' texts end
    bool dropped = false;   // a record failed the valid-prefix test
  };
  // Reads the valid prefix of items.bin into `items_` and builds the slots,
  // the live and dead bytes and the closed blocks over it. REQUIRES: a
  // fresh index (no records, block_starts_ = {0}).
  std::expected<LoadedRecords, std::error_code> load_records(IndexFile& file, uint64_t file_size, uint64_t available);
  base::IoResult map_arena(uint64_t len);
  void close_blocks();
  // tri.bin's block starts (B + 1 of them) and the bitmaps of those blocks;
  // empty when the file is missing, unreadable or of the wrong size.
  struct TrigramCache {
    std::vector<uint64_t> starts;
    std::vector<uint64_t> bitmaps;
  };
  // Reads the first `max_blocks` blocks of tri.bin at most, when it is a
  // file of the set `set_id`.
  static TrigramCache read_trigram_cache(IndexFs& fs, const std::filesystem::path& path, const IndexSetId& set_id,
                                         uint64_t max_blocks);
  // Takes the cached bitmaps of the leading blocks whose bounds agree with
  // block_starts_; build_bitmaps computes the rest.
  void load_trigrams(TrigramCache cache);
  void build_bitmaps();
  base::IoResult remap();
  // Writes runs.bin for the texts as they are. REQUIRES: runs_complete().
  base::IoResult save_runs();
  void release();

  std::shared_ptr<IndexFs> fs_;
  base::MappedFile arena_map_;
  std::filesystem::path dir_;
  std::string tail_;
  ItemTable items_;
  SlotTable slots_;
  std::vector<uint64_t> block_starts_;
  std::vector<uint64_t> bitmaps_;
  RunSet runs_;
  uint32_t runs_gap_ = 0;
  bool runs_saved_ = false;     // runs.bin holds runs_ as they are
  uint64_t open_text_len_ = 0;  // text length the open found
  bool header_clean_ = false;   // the header on disk says clean
  TitleMap titles_;
  uint64_t mapped_len_ = 0;
  uint64_t live_bytes_ = 0;
  uint64_t dead_bytes_ = 0;
  std::unique_ptr<IndexFile> arena_file_;
  std::unique_ptr<IndexFile> items_file_;
  uint64_t epoch_ = 0;
  IndexSetId set_id_{};
  uint32_t normalize_version_ = 0;
  bool dirty_ = false;
  bool clean_at_open_ = false;
  bool disabled_ = false;
};

template <typename F>
void SlotTable::for_each(F&& f) const {
  std::vector<std::pair<uint32_t, uint32_t>> high(sparse_.begin(), sparse_.end());
  std::sort(high.begin(), high.end());
  for (size_t id = 0; id < dense_.size(); ++id) {
    if (dense_[id] != NO_SLOT) f(static_cast<uint32_t>(id), dense_[id]);
  }
  for (auto [id, slot] : high) f(id, slot);
}

}  // namespace v2uvad

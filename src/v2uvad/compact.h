#pragma once
// Compaction of the search index and the re-indexing of single clips.
//
// The index files only grow: a removed or restamped item leaves a dead
// record and a zeroed text behind. `compact_index` writes a new set of files
// holding only the live items, in their order, and swaps it in under the
// open index; when the live text is over the store's cap it first shortens
// the texts of the oldest items (re-capping) until the live text is a tenth
// below the cap, never touching the newest item and never dropping one. The
// typo vocabulary is rebuilt from the same texts.
//
// Promises:
//  (1) A compaction that fails before the swap leaves the index in use as it
//      was. A successful one leaves the new files in use, opened, with the
//      old titles, holding the live items the index held at the swap, in
//      the same order, with the same records and texts (re-capped ones cut).
//  (2) The new files are written in the folder `kNewFolder` inside the
//      search folder, and opened there, their pages read, before the swap:
//      the swap only renames them into place. It opens the handles it needs
//      before it releases anything. The new files carry a set identity of
//      their own (arena_format.h), so no open takes them with the old ones:
//      a swap ended part-way (a kill, a crash) is finished from the new
//      files' folder at the next start (`finish_exchange`), or the index is
//      rebuilt, and what the old files left is swept. When a rename fails,
//      every file goes back and whatever is on disk is opened instead; when
//      even that fails the index is disabled (it finds nothing and every
//      change is an I/O error) and its files are removed, so the next open
//      rebuilds it from the database.
//  (3) When live text stays above the compaction limit after a re-cap
//      (every item is already short), the live-text trigger waits until live
//      text has grown by a further twentieth of the cap (see
//      StoreInner::compact_live_floor), so ingest cannot start one
//      compaction after another.
//
// Threads: compact_index runs on the maintenance thread. It counts and
// copies from a snapshot of the live items without the writer mutex, so
// that ingest and every other change go on (the index read lock is taken
// for the snapshot and for each copy of at most 4,096 items or 1 MiB of
// text, counted and written after the lock is released). Rounds under the
// read lock then carry what changed meanwhile into the new files (items
// appended, killed, or rewritten in place), and once they are open, into
// the new index. Only the last such round and the swap run under the writer
// mutex, the swap alone under the index write lock.
// reindex_clips runs on the caller's thread, which holds the writer mutex.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "v2uvad/arena.h"
#include "v2uvad/db.h"
#include "v2uvad/error.h"

namespace v2uvad {

class StoreInner;

// Items whose text is longer than this are cut first, then to kRecapSecond
// when that was not enough.
inline constexpr uint32_t kRecapFirst = 16'384;
inline constexpr uint32_t kRecapSecond = 4'096;
// Texts copied per hold of the index read lock.
inline constexpr size_t kCompactChunk = 4'096;

// The text bytes each live item keeps.
struct RecapPlan {
  std::vector<uint32_t> caps;  // one per live item, in slot order
  uint64_t live = 0;           // live text after the cuts
  uint64_t recapped = 0;       // items whose cap was lowered
};

// Plans the re-cap of the live items (oldest first) for the cap of live
// text: only when live_bytes > cap, cutting down to cap - cap / 10, never the
// last (newest) item.
RecapPlan plan_recap(std::span<const ItemRecord> live, uint64_t live_bytes, uint64_t cap);

// The maintenance job: compacts the store's index (and rebuilds its typo
// vocabulary). Every failure is `Io`.
StoreResult<void> compact_index(const std::shared_ptr<StoreInner>& inner);

// Whether a compaction of the index would write anything but the same
// files again: more than kDeadBytesFloor dead text to reclaim, or live text
// over the cap with an item (not the newest) long enough to be re-capped.
// REQUIRES: the index read lock is held.
bool compaction_useful(const SearchIndex& index, uint64_t cap);

// The compaction the store starts on its own (after a change, or after the
// open found it due): when it would not be useful, nothing is written and
// the live-text trigger waits as after a compaction that could not bring
// live text under the limit. Whether it compacted.
StoreResult<bool> compact_index_if_useful(const std::shared_ptr<StoreInner>& inner);
// The same as a maintenance job.
StoreResult<void> compact_index_when_useful(const std::shared_ptr<StoreInner>& inner);

// Where a compaction lets changes to the index happen, for tests: after the
// live texts are written (before the catch-up rounds into the files), once
// the new index is open (before its own rounds) and just before the writer
// mutex is taken for the swap.
struct CompactHooks {
  std::function<void()> copied;
  std::function<void()> opened;
  std::function<void()> finished;
};
StoreResult<void> compact_index_with(const std::shared_ptr<StoreInner>& inner, const CompactHooks& hooks);

// What an exchange of files leaves behind: the old index with its mapping
// and its files under other names. Dropping them takes long for a large
// index (the unmapping above all), so they are released when this is
// dropped, or at `release`, once the caller has given its locks back: the
// old index first (on Windows its view, then its mapping's handle), then
// its files.
class RetiredIndex {
 public:
  RetiredIndex() = default;
  ~RetiredIndex() { release(); }
  RetiredIndex(const RetiredIndex&) = delete;
  RetiredIndex& operator=(const RetiredIndex&) = delete;

  // The old index until released; none when the exchange kept nothing.
  const SearchIndex* old() const { return old_ ? &*old_ : nullptr; }
  void release();

 private:
  friend struct IndexSwap;
  std::optional<SearchIndex> old_;
  std::filesystem::path dir_;  // empty: no old files to remove
};

// The folder of the search folder that a compaction or a rewrite writes its
// new files into.
inline constexpr const char* kNewFolder = "new";

// Makes the new files' folder, empty: what a killed job left there goes
// first, and a link or a file in its place is removed itself.
base::IoResult make_new_folder(const std::filesystem::path& search_dir);
// Removes the new files' folder with our files in it (a folder that holds
// anything else stays); returns how many files went.
size_t remove_new_folder(const std::filesystem::path& search_dir);

// Opens the complete, clean files of the new files' folder and reads every
// page of their texts once. An unreadable set is `io_error`, logged.
std::expected<SearchIndex, std::error_code> open_compacted(const std::filesystem::path& search_dir);

// Exchanges the open index's files for those of `fresh`, which open_compacted
// opened in the new files' folder of the index's own, and puts `fresh` in
// its place; what is left of the old index goes to `retired`.
// REQUIRES: the index write lock is held and no change runs.
base::IoResult swap_compacted(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired);

// Before an index is opened: when arena.bin and items.bin are no files of
// one set because an exchange of files ended part-way, the files of the
// new set still in the new files' folder are moved into place when they
// make a whole set; so is a tri.bin of the set in place left there.
// Otherwise nothing moves, and the open finds the index whole or rebuilds
// it. Whether a file moved.
bool finish_exchange(const std::filesystem::path& search_dir);

// The names in the search folder that an exchange writes and removes again
// (the stand-in, the old files), which one that ended part-way leaves.
std::vector<std::string> exchange_temporary_names();

// For tests: called with a short description before and after each file
// operation of an exchange of files and of its release, so that a test can
// end the process at any one of them. None by default.
using SwapStepHook = void (*)(std::string_view step);
void set_swap_step_hook(SwapStepHook hook);

// Puts one clip back into the index from its row, with `seq` as its new seq,
// and notes its words in the vocabulary. A clip without a row is not an
// error: nothing changes. REQUIRES: the caller holds the writer mutex and
// `conn` is the writer connection.
StoreResult<void> reindex_clips(StoreInner& inner, db::Connection& conn, int64_t clip_id, int64_t seq);

}  // namespace v2uvad

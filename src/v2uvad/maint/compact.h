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
//  (2) The swap is the exchange of files of index_swap.h, with its promises:
//      a swap ended part-way is finished or rebuilt at the next start, never
//      read mixed.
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
#include "v2uvad/common/error.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/index_swap.h"

namespace v2uvad {

class StoreInner;

// Items whose text is longer than this are cut first, then to kRecapSecond
// when that was not enough.
inline constexpr uint32_t kRecapFirst = 16'384;
inline constexpr uint32_t kRecapSecond = 4'096;
// Texts copied at a time: per read of the texts, and per hold of the
// index read lock in a catch-up.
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


// Puts one clip back into the index from its row, with `seq` as its new seq,
// and notes its words in the vocabulary. A clip without a row is not an
// error: nothing changes. REQUIRES: the caller holds the writer mutex and
// `conn` is the writer connection.
StoreResult<void> reindex_clips(StoreInner& inner, db::Connection& conn, int64_t clip_id, int64_t seq);

}  // namespace v2uvad

#pragma once
// maint/, work on the shared state that is no single clip's operation: the
// background threads (here), the compaction (compact.h), the reconcile and
// rebuild of the index at open (reconcile.h, index_check.h), the titles in
// the index (index_titles.h) and the vocabulary inside the store
// (vocab_store.h). Each job leaves the store whole when it fails or stops.
//
// The store's background threads. Slow housekeeping (index compaction, the
// typo vocabulary build) runs as a `MaintenanceJob` on a short-lived thread
// "q2-maintenance", at most one job at a time: a request that arrives while
// a job runs is dropped, not queued. A second short-lived thread
// "q2-warmup" pages the mapped index texts into memory when the history
// window opens, one byte per 4 KiB page, giving the index lock back every
// 16 MiB.
//
//   flag / slot            set by                        cleared by
//   maintenance_running    spawn_maintenance (swap)      the job's end; a failed spawn
//   maintenance slot       spawn_maintenance             join_maintenance (store close)
//   warming                ClipStore::warm_up (swap)     the warm-up's end; a failed spawn
//   warmup slot            ClipStore::warm_up            join_warm_up (store close)
//
// Both threads hold their own reference to the store state. The store's
// close joins the maintenance thread (a running job finishes first) and
// stops and joins the warm-up. Any thread may call these functions; the
// maintenance-slot mutex may be taken under the writer mutex.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <span>

#include "v2uvad/common/error.h"

namespace v2uvad {

class StoreInner;

// A background job on the shared store state.
using MaintenanceJob = StoreResult<void> (*)(const std::shared_ptr<StoreInner>& inner);

// Past this many dead text bytes the compaction check weighs dead against live.
inline constexpr uint64_t kDeadBytesFloor = 16'777'216;
inline constexpr uint64_t kWarmChunk = 16'777'216;

// Starts `job` on a new maintenance thread unless a job is running; false
// when it did not start it.
bool spawn_maintenance(const std::shared_ptr<StoreInner>& inner, MaintenanceJob job);
// The maintenance thread's body: runs the job, logs its failure
// ("maintenance failed: {}"), clears maintenance_running.
void maintenance_worker(MaintenanceJob job, std::shared_ptr<StoreInner> inner);
// Whether the store is closing: a long job gives up at its next chunk with
// any error, which the worker then logs as a stop instead of a failure.
bool maintenance_stopped(const StoreInner& inner);
// Waits for the last maintenance thread, if one was started.
void join_maintenance(StoreInner& inner);

// The compaction rule with cap = index_cap_bytes and limit = cap + cap / 20:
// more than 16 MiB dead compacts unless live <= limit and 3 * dead <= live;
// otherwise only live > limit compacts, and live must also be above
// `live_floor` (StoreInner::compact_live_floor), which a compaction that
// could not bring live text under the limit raises.
bool compaction_due(uint64_t live_bytes, uint64_t dead_bytes, uint64_t cap_bytes, uint64_t live_floor = 0);
// compaction_due for the store's index, its live and dead bytes read under
// the index read lock. REQUIRES: no index lock held.
bool store_compaction_due(StoreInner& inner);
// The compaction check run after every change, with no lock held: when
// store_compaction_due, starts `compaction` through spawn_maintenance.
void maybe_compact(const std::shared_ptr<StoreInner>& inner, MaintenanceJob compaction);

// Text read per hold of the index read lock while the letter runs are found.
inline constexpr uint64_t kRunsChunkBytes = 1 << 20;

// Adds the letter runs of the texts the index's open found (the slots below
// its runs_gap): those saved at the last close when they fit, else found
// newest first, reading the texts under the index read lock a chunk at a
// time and adding each chunk's runs under the write lock. Gives up when the
// store closes; starts again when a compaction or a rebuild exchanged the
// index meanwhile. Runs on the maintenance thread, and on the index check's
// after it rebuilt the index.
// REQUIRES: no index lock held.
void find_index_runs(StoreInner& inner);

// Brings the scans' summaries of the index (scan_filters.h) up to date, so
// that the next search need not: at a million clips that took the first
// search after a start or a compaction tens of milliseconds. Runs on a
// background thread. REQUIRES: no index lock held.
void warm_scan_filters(StoreInner& inner);

// The warm-up thread's body. Returns the sum of the bytes it read, so the
// reads cannot be optimised away.
uint64_t warm_arena(StoreInner& inner);
// Starts paging the index texts into memory on a "q2-warmup" thread that
// holds its own reference to the shared state, unless one runs; returns at
// once.
void start_warm_up(const std::shared_ptr<StoreInner>& inner);
// Stops a running warm-up at its next chunk and waits for it.
void join_warm_up(StoreInner& inner);

}  // namespace v2uvad

/*
 * Runs the store's slow work on two background threads: one for maintenance jobs, one that warms
 * the mapped index texts. For each, an atomic flag admits a single runner and a slot keeps the
 * thread's handle until the next start or the close joins it. The compaction check weighs live
 * against dead text bytes and starts its job through the same gate as other maintenance. Long
 * walks over the index take its lock one chunk at a time and look at the index afresh under each
 * hold, since it may be exchanged in between.
 */
#include "v2uvad/maint/maint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/mapped_file.h"
#include "base/thread.h"
#include "v2uvad/common/background.h"
#include "v2uvad/index/run_set.h"
#include "v2uvad/state/store_inner.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::store";

}  // namespace

bool maintenance_stopped(const StoreInner& inner) { return inner.closing.load(std::memory_order_acquire); }

void maintenance_worker(MaintenanceJob job, std::shared_ptr<StoreInner> inner) {
  if (auto r = job(inner); !r) {
    // A job that gave up because of the close also returns an error, so the closing flag decides
    // how it is logged.
    if (maintenance_stopped(*inner)) {
      base::log_info(kLog, "maintenance stopped: the store is closing");
    } else {
      base::log_warn(kLog, "maintenance failed: {}", r.error().text());
    }
  }
  // Cleared after success and failure alike, otherwise no later job could start. The release pairs
  // with the exchange in spawn_maintenance, so the next starter sees this job's writes. The flag
  // lives in the store state, so the reference is dropped only afterwards.
  inner->maintenance_running.store(false, std::memory_order_release);
  inner.reset();
}

bool spawn_maintenance(const std::shared_ptr<StoreInner>& inner, MaintenanceJob job) {
  // Test and set are one atomic step, so of two callers arriving together only one goes on to
  // start a thread.
  if (inner->maintenance_running.exchange(true, std::memory_order_acq_rel)) return false;
  std::shared_ptr<StoreInner> ref = inner;
  auto thread = base::Thread::spawn("q2-maintenance", kBackgroundStack,
                                    [job, ref = std::move(ref)]() mutable { maintenance_worker(job, std::move(ref)); });
  if (!thread) {
    base::log_warn(kLog, "could not start maintenance: {}", thread.error().message());
    inner->maintenance_running.store(false, std::memory_order_release);
    return false;
  }
  auto slot = inner->maintenance.lock();
  // The earlier thread's job has ended (the flag was clear); wait for its exit.
  std::optional<base::Thread> earlier = std::exchange(*slot, std::move(*thread));
  if (earlier) earlier->join();
  return true;
}

void join_maintenance(StoreInner& inner) {
  // The slot's mutex is released at the end of this statement, so the wait below does not hold it.
  std::optional<base::Thread> last = std::exchange(*inner.maintenance.lock(), std::nullopt);
  if (last) last->join();
}

bool compaction_due(uint64_t live, uint64_t dead, uint64_t cap, uint64_t live_floor) {
  // The slack of a twentieth lets live text pass the cap a little before it triggers work: a cap
  // of 100 MiB gives a limit of 105 MiB.
  const uint64_t limit = cap + cap / 20;
  // With a 100 MiB cap and 20 MiB dead, 60 MiB live is left alone (3 * 20 <= 60), while 50 MiB
  // live is compacted.
  if (dead > kDeadBytesFloor) return !(live <= limit && 3 * dead <= live);
  return live > limit && live > live_floor;
}

bool store_compaction_due(StoreInner& inner) {
  uint64_t live = 0;
  uint64_t dead = 0;
  {
    auto index = inner.index.read();
    live = index->live_bytes();
    dead = index->dead_bytes();
  }
  const uint64_t floor = inner.compact_live_floor.load(std::memory_order_acquire);
  return compaction_due(live, dead, inner.options.index_cap_bytes, floor);
}

void maybe_compact(const std::shared_ptr<StoreInner>& inner, MaintenanceJob compaction) {
  if (store_compaction_due(*inner)) spawn_maintenance(inner, compaction);
}

void find_index_runs(StoreInner& inner) {
  const auto started = std::chrono::steady_clock::now();
  {
    // Those the last close saved, when they fit the texts this open found.
    uint64_t epoch = 0;
    std::optional<RunSet> saved;
    {
      auto index = inner.index.read();
      // Read in the same hold as the saved runs and passed along with them, because the index can
      // be exchanged before the write lock is taken.
      epoch = index->epoch();
      saved = index->saved_runs();
    }
    if (saved && inner.index.write()->use_saved_runs(std::move(*saved), epoch)) return;
  }
  uint64_t texts = 0;
  while (!maintenance_stopped(inner)) {
    RunSet found;
    uint64_t epoch = 0;
    uint32_t gap = 0;
    uint32_t from = 0;
    {
      auto index = inner.index.read();
      epoch = index->epoch();
      gap = index->runs_gap();
      // Either no slot is left to read or the run set takes no more; this is the loop's normal
      // end.
      if (gap == 0 || index->runs().full()) {
        if (texts > 0 && base::log_enabled(base::Level::Info)) {
          std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
          base::log_info(kLog, "letter runs of {} texts found in {:.0f} ms: {} runs, {} KiB{}", texts, took.count(),
                         index->runs().size(), index->runs().bytes() / 1024,
                         index->runs().full() ? ", too many to keep" : "");
        }
        return;
      }
      uint64_t bytes = 0;
      // Slots are read downwards from the gap. The size is tested before each text, so one larger
      // than a whole chunk is still read and the loop moves on. With a gap of 10 and the chunk
      // filled by slots 9, 8 and 7, `from` ends at 7 and three texts are counted.
      for (from = gap; from > 0 && bytes < kRunsChunkBytes; --from) {
        const ItemRecord& record = index->items()[from - 1];
        bytes += record.length;
        found.add_text(index->text(record));
      }
    }
    auto index = inner.index.write();
    // Another index, or other runs, since the read: that chunk is read again.
    if (index->epoch() != epoch || index->runs_gap() != gap) continue;
    index->add_found_runs(found, from);
    texts += gap - from;
  }
}

void warm_scan_filters(StoreInner& inner) {
  auto index = inner.index.read();
  inner.scan_pool->filters().update(*index, inner.scan_pool.get());
}

uint64_t warm_arena(StoreInner& inner) {
  uint64_t sum = 0;
  uint64_t start = 0;
  for (;;) {
    if (inner.warmup_stop.load(std::memory_order_acquire)) break;
    uint64_t total = 0;
    {
      // The mapping is looked up again under each hold, so a remap or a
      // compaction between chunks is harmless.
      auto index = inner.index.read();
      const uint64_t mapped = index->mapped_len();
      total = mapped + index->tail_len();
      const base::MappedFile& map = index->arena_map();
      if (!map.empty() && start < mapped) {
        // Offsets count text bytes, which begin after the file header, and the last chunk is cut
        // to the mapped length. With 40 MiB mapped the holds cover 0 to 16, 16 to 32 and 32 to 40
        // MiB.
        const uint64_t end = std::min(mapped, start + kWarmChunk);
        sum += base::touch_pages(map.bytes().subspan(HEADER_SIZE + start, end - start));
      }
    }
    start += kWarmChunk;
    if (start >= total) break;
  }
  return sum;
}

void join_warm_up(StoreInner& inner) {
  // Set before the join, or the close would wait for the whole arena to be read.
  inner.warmup_stop.store(true, std::memory_order_release);
  std::optional<base::Thread> last = std::exchange(*inner.warmup.lock(), std::nullopt);
  if (last) last->join();
}

void start_warm_up(const std::shared_ptr<StoreInner>& shared) {
  StoreInner& inner = *shared;
  if (inner.warming.exchange(true, std::memory_order_acq_rel)) return;
  std::shared_ptr<StoreInner> ref = shared;
  auto thread = base::Thread::spawn("q2-warmup", kBackgroundStack, [ref = std::move(ref)]() mutable {
    static std::atomic<uint64_t> observed{0};
    observed.fetch_add(warm_arena(*ref), std::memory_order_relaxed);
    ref->warming.store(false, std::memory_order_release);
    ref.reset();
  });
  if (!thread) {
    inner.warming.store(false, std::memory_order_release);
    return;
  }
  auto slot = inner.warmup.lock();
  std::optional<base::Thread> earlier = std::exchange(*slot, std::move(*thread));
  if (earlier) earlier->join();  // finished: `warming` was clear
}

}  // namespace v2uvad

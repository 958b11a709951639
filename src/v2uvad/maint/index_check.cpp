#include "v2uvad/maint/index_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "v2uvad/common/background.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/search/word_counts.h"
#include "v2uvad/state/store_inner.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::maint";

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Writes the index anew from every row beside the one in use, as a
// compaction's files, and exchanges it for them. REQUIRES: the writer mutex
// is held, and `conn` is the writer connection.
StoreResult<void> rewrite_from_database(StoreInner& inner, db::Connection& conn) {
  const auto started = std::chrono::steady_clock::now();
  const uint64_t epoch = inner.index.read()->epoch();
  if (auto r = make_new_folder(inner.search_dir); !r) return io_error(r.error());
  WordCounts counts;
  StoreResult<uint64_t> rows = 0;
  {
    auto out = IndexWriter::create(inner.search_dir / kNewFolder, "", epoch + 1);
    if (!out) return io_error(out.error());
    rows = write_every_clip(conn, *out, inner.blobs_dir, inner.options.max_index_bytes, counts);
    if (!rows) return fail(rows);
    if (auto r = out->finish(); !r) return io_error(r.error());
  }
  auto vocab = build_vocab_fst(std::move(counts), inner.search_dir / kVocabFileName, *rows);
  if (!vocab) return io_error(vocab.error());
  auto fresh = open_compacted(inner.search_dir);
  if (!fresh) return io_error(fresh.error());
  RetiredIndex retired;
  {
    auto index = inner.index.write();
    auto swapped = swap_compacted(*index, std::move(*fresh), retired, /*same_texts=*/false);
    if (!swapped) return io_error(swapped.error());
  }
  retired.release();
  install_vocabulary(inner, std::move(*vocab));
  warm_scan_filters(inner);
  find_index_runs(inner);
  base::log_info(kLog, "search index rebuilt: {} clips in {:.0f} ms", *rows, ms_since(started));
  return {};
}

// Whether the index's live items are as many as the rows. The count, which
// at a million clips takes a good part of a second, runs in a read
// transaction of a connection of its own, whose snapshot is taken with the
// writer mutex held, beside the index's count: both describe one moment,
// and ingests need not wait for the counting. No answer for an index that
// is out of use.
StoreResult<std::optional<bool>> live_items_match_rows(StoreInner& inner) {
  auto conn = open_reader(inner.db_path);
  if (!conn) return fail(conn);
  uint64_t live = 0;
  StoreResult<void> snapshot;
  {
    auto writer = inner.writer.lock();
    // A read transaction holds its snapshot from its first read on.
    snapshot = (*conn)->exec("BEGIN; SELECT value FROM meta WHERE key = 'schema'");
    auto index = inner.index.read();
    if (index->disabled()) return std::optional<bool>();
    live = index->slots().live_count();
  }
  if (!snapshot) return fail(snapshot);
  auto total = (*conn)->query_value<int64_t>("SELECT COUNT(*) FROM clips");
  if (!total) return fail(total);
  (void)(*conn)->exec("COMMIT");
  return std::optional<bool>(live == static_cast<uint64_t>(std::max<int64_t>(0, total->value_or(0))));
}

}  // namespace

StoreResult<void> check_index_rows(const std::shared_ptr<StoreInner>& inner) {
  auto matched = live_items_match_rows(*inner);
  if (!matched) return fail(matched);
  if (!*matched || **matched) return {};
  uint64_t missing = 0;
  {
    auto writer = inner->writer.lock();
    db::Connection& conn = *writer->conn;
    auto total = conn.query_value<int64_t>("SELECT COUNT(*) FROM clips");
    if (!total) return fail(total);
    const uint64_t rows = static_cast<uint64_t>(std::max<int64_t>(0, total->value_or(0)));
    uint64_t live = 0;
    {
      auto index = inner->index.read();
      if (index->disabled()) return {};
      live = index->slots().live_count();
    }
    if (live == rows) return {};

    const auto started = std::chrono::steady_clock::now();
    base::log_info(kLog, "search index holds {} clips of {}; checking it against the database", live, rows);
    // No change runs while the writer mutex is held, so the map and the
    // index stay in step; searches go on until the stale items go.
    IdSeqMap map;
    {
      auto stmt = conn.prepare_uncached("SELECT id, seq FROM clips");
      if (!stmt) return fail(stmt);
      if (auto r = collect_id_seq(*stmt, map); !r) return fail(r);
    }
    size_t stale = 0;
    {
      auto index = inner->index.write();
      const std::vector<uint32_t> ids = collect_stale_ids(*index, map);
      for (uint32_t id : ids) {
        if (auto r = index->remove(id); !r) return io_error(r.error());
      }
      stale = ids.size();
      for (const auto& [id, seq] : map) {
        if (id < 0 || index->live_slot(static_cast<uint64_t>(id)) == NO_SLOT) ++missing;
      }
    }
    base::log_info(kLog, "search index reconciled in {:.1f} ms: {} stale, {} missing", ms_since(started), stale,
                   missing);
  }
  if (missing == 0) return {};

  // The new files are the maintenance thread's names: its turn first, taken
  // without the writer mutex, which a compaction's end needs.
  while (inner->maintenance_running.exchange(true, std::memory_order_acq_rel)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StoreResult<void> rewritten;
  {
    auto writer = inner->writer.lock();
    rewritten = rewrite_from_database(*inner, *writer->conn);
  }
  inner->maintenance_running.store(false, std::memory_order_release);
  return rewritten;
}

void start_index_check(const std::shared_ptr<StoreInner>& inner) {
  std::shared_ptr<StoreInner> ref = inner;
  auto thread = base::Thread::spawn("q2-check", kBackgroundStack, [ref = std::move(ref)]() mutable {
    if (auto r = check_index_rows(ref); !r) base::log_warn(kLog, "search index check failed: {}", r.error().text());
    ref.reset();
  });
  if (!thread) {
    // Without the thread the count runs here, as it did in the open.
    base::log_warn(kLog, "could not start the index check: {}", thread.error().message());
    if (auto r = check_index_rows(inner); !r) base::log_warn(kLog, "search index check failed: {}", r.error().text());
    return;
  }
  *inner->index_check.lock() = std::move(*thread);
}

void join_index_check(StoreInner& inner) {
  std::optional<base::Thread> thread = std::exchange(*inner.index_check.lock(), std::nullopt);
  if (thread) thread->join();
}

}  // namespace v2uvad

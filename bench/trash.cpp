// Deletion costs on a real store in a temporary folder: moving 1,000 clips
// to the trash and undoing it, and retention expiring half of a 100,000-clip
// history whose clips each own an image blob file. Counters are
// milliseconds per operation. A last benchmark measures touch_clip latency
// alone and while the index is compacted.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_store.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const char* const kWords[] = {"river", "stone", "window", "market", "the", "and", "of", "paper", "lantern",
                              "copper", "meadow", "signal", "harbour", "quartz", "velvet", "thunder"};

// The shared bench store, with a way to fill it quickly.
class FilledStore : public BenchStore {
 public:
  // Adds `count` clips straight to the database and the index, last used
  // one second apart from `first_used`; with `blobs`, each names its own
  // small PNG blob file. With `text_bytes`, each text is that long, made of
  // words from a fixed list. Returns the ids.
  std::vector<int64_t> fill(int count, int64_t first_used, bool blobs, size_t text_bytes = 0) {
    auto& inner = *inner_of(**this);
    auto writer = inner.writer.lock();
    v2uvad::db::Connection& conn = *writer->conn;
    std::vector<int64_t> ids;
    if (!conn.exec("BEGIN")) std::abort();
    for (int i = 0; i < count; ++i) {
      const int64_t seq = writer->take_seq();
      const int64_t used = first_used + int64_t{i} * 1000;
      std::string text = fmt::format("clip number {} with a few words of text", seq);
      while (text.size() < text_bytes) {
        text += ' ';
        text += kWords[(static_cast<size_t>(seq) * 7 + text.size() * 13) % std::size(kWords)];
      }
      std::string hex = v2uvad::payload_hex(std::as_bytes(std::span(text.data(), text.size())));
      std::optional<std::string> blob;
      if (blobs) {
        blob = v2uvad::blob_name(hex, v2uvad::BlobKind::Png);
        fs::path path = inner.blobs_dir / *blob;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "png bytes of a small picture";
      }
      auto done = conn.execute(
          "INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text, image_blob, blob_bytes) "
          "VALUES (?1, ?1, ?2, ?2, 2, ?3, ?4, ?5, 28)",
          seq, used, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hex.data()), 32), text, blob);
      if (!done) std::abort();
      v2uvad::ItemRecord record{};
      record.clip_id = static_cast<uint32_t>(seq);
      record.seq = static_cast<uint32_t>(seq);
      record.time = v2uvad::index_time(used);
      record.kind = 2;
      if (!inner.index.write()->add_item(record, text)) std::abort();
      ids.push_back(seq);
    }
    if (!conn.exec("COMMIT")) std::abort();
    return ids;
  }
};

void BM_DeleteAndUndo1000(benchmark::State& state) {
  FilledStore store;
  store.fill(1000, 1'700'000'000'000, false);
  std::vector<int64_t> ids = store.fill(1000, 1'700'100'000'000, false);
  double delete_ms = 0;
  double undo_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (!store->delete_to_trash(ids)) std::abort();
    double deleted = ms_since(start);
    start = Clock::now();
    auto restored = store->undo_delete();
    if (!restored || restored->size() != ids.size()) std::abort();
    double undone = ms_since(start);
    delete_ms += deleted;
    undo_ms += undone;
    state.SetIterationTime((deleted + undone) / 1000.0);
  }
  state.counters["delete_ms"] = delete_ms / static_cast<double>(state.iterations());
  state.counters["undo_ms"] = undo_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DeleteAndUndo1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExpireHalfOfHistoryWithImages(benchmark::State& state) {
  const int total = static_cast<int>(state.range(0));
  for (auto _ : state) {
    FilledStore store;
    const int64_t first = 1'700'000'000'000;
    store.fill(total, first, true);
    const int64_t cutoff = first + int64_t{total / 2} * 1000;
    auto start = Clock::now();
    auto expired = store->expire_clips(cutoff);
    double took = ms_since(start);
    if (!expired || *expired != static_cast<size_t>(total / 2)) std::abort();
    state.SetIterationTime(took / 1000.0);
    state.counters["expire_ms"] = took;
  }
}
BENCHMARK(BM_ExpireHalfOfHistoryWithImages)
    ->Arg(10'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// touch_clip latency on a 100,000-clip history of 3,300-byte texts (315 MiB
// in the index, about the store's cap): alone, and while a compaction of the
// index runs on the maintenance thread. The compaction's hold of the writer
// mutex shows as the longest touch.
void BM_TouchClip(benchmark::State& state) {
  const bool compacting = state.range(0) != 0;
  FilledStore store;
  std::vector<int64_t> ids = store.fill(100'000, 1'700'000'000'000, false, 3'300);
  auto& inner = inner_of(*store);
  std::vector<double> latencies;
  size_t next = 0;
  for (auto _ : state) {
    if (compacting) v2uvad::spawn_maintenance(inner, v2uvad::compact_index);
    int alone = 1000;
    do {
      auto start = Clock::now();
      if (!store->touch_clip(ids[next++ % ids.size()])) std::abort();
      latencies.push_back(ms_since(start));
    } while (compacting ? inner->maintenance_running.load() : --alone > 0);
    v2uvad::join_maintenance(*inner);
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["touches"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
  state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_TouchClip)->ArgName("compacting")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

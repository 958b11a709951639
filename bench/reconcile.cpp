// The store's open with its search index at 100,000 clips: with a clean
// index (two queries), with an index not closed cleanly (the full check of
// every clip's seq) and with no index (a full rebuild), beside a baseline
// that only reads every clip row the rebuild reads. Then the compaction of
// about 320 MiB of live text: the job holds the writer mutex from start to
// end, so its time is how long writes wait; `max_read_wait_ms` is the
// longest a search waited for the index read lock meanwhile.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "test_support/temp_dir.h"
#include "v2uvad/db/db.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using TempFolder = test_support::TempDir;

std::unique_ptr<v2uvad::ClipStore> open_store(const std::filesystem::path& dir) {
  auto store = v2uvad::ClipStore::open(dir);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text().c_str());
    std::abort();
  }
  return std::move(*store);
}

// Text made of common-looking words, so normalization and word counting
// see what they see in real clips. ASCII only: the rows are cut at any byte.
std::string words(std::mt19937& rng, size_t bytes) {
  static const char* kWords[] = {"clipboard", "history", "Search", "index", "compaction", "the", "of", "and",
                                 "function", "return", "value", "Meeting", "notes", "https://example.org/a",
                                 "Reunion", "2024-05-01", "address", "Street", "copy", "paste", "token"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  std::string s;
  while (s.size() < bytes) {
    s += kWords[pick(rng)];
    s += ' ';
  }
  s.resize(bytes);
  return s;
}

// A data folder with `clips` rows of `bytes` text each, and its index built.
struct Folder {
  TempFolder tmp;
  std::filesystem::path data;

  Folder(int64_t clips, size_t bytes) : data(tmp.path() / "data") {
    open_store(data).reset();  // the schema
    auto conn = v2uvad::db::Connection::open(data / "roziv.db", v2uvad::db::Access::ReadWrite);
    if (!conn) std::abort();
    std::mt19937 rng(7);
    // A pool of text to take slices from: generating 320 MiB word by word
    // would take longer than the benchmark.
    const std::string pool = words(rng, 4 * bytes + 4096);
    std::uniform_int_distribution<size_t> start(0, pool.size() - bytes);
    if (!(*conn)->exec("BEGIN")) std::abort();
    for (int64_t id = 1; id <= clips; ++id) {
      auto n = (*conn)->execute(
          "INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, text) "
          "VALUES (?1, ?1, ?2, ?2, 0, randomblob(32), ?3)",
          id, int64_t{1'700'000'000'000} + id, std::string_view(pool).substr(start(rng), bytes));
      if (!n) std::abort();
    }
    if (!(*conn)->exec("COMMIT")) std::abort();
    conn->reset();
    open_store(data).reset();  // rebuilds the index, closes it cleanly
  }

  std::filesystem::path search() const { return data / "search"; }
  void mark_unclean() const {
    std::FILE* f = std::fopen((search() / "arena.bin").c_str(), "r+b");
    if (!f) std::abort();
    std::fseek(f, 16, SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
};

constexpr int64_t kOpenClips = 100'000;

Folder& open_folder() {
  static Folder folder(kOpenClips, 200);
  return folder;
}

// Times the open only; the close (vocabulary save, index flush) is not counted.
template <typename Before>
void timed_open(benchmark::State& state, Before before) {
  Folder& f = open_folder();
  for (auto _ : state) {
    before(f);
    auto t = Clock::now();
    auto store = open_store(f.data);
    state.SetIterationTime(seconds_since(t));
    v2uvad::join_maintenance(*inner_of(*store));
  }
  state.counters["clips"] = kOpenClips;
}

void BM_ReadEveryClipRow(benchmark::State& state) {
  Folder& f = open_folder();
  for (auto _ : state) {
    auto t = Clock::now();
    auto conn = v2uvad::db::Connection::open(f.data / "roziv.db", v2uvad::db::Access::ReadOnly);
    auto stmt = (*conn)->prepare(
        "SELECT id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files FROM clips ORDER BY seq");
    uint64_t bytes = 0;
    while (*stmt->step()) bytes += stmt->column<std::optional<std::string_view>>(6)->value_or("").size();
    benchmark::DoNotOptimize(bytes);
    state.SetIterationTime(seconds_since(t));
  }
}

void BM_OpenCleanIndex(benchmark::State& state) {
  timed_open(state, [](Folder&) {});
}

void BM_OpenUncleanIndex(benchmark::State& state) {
  timed_open(state, [](Folder& f) { f.mark_unclean(); });
}

void BM_OpenRebuildingIndex(benchmark::State& state) {
  timed_open(state, [](Folder& f) {
    std::error_code ec;
    std::filesystem::remove(f.search() / "arena.bin", ec);
  });
}

void BM_Compact320MiB(benchmark::State& state) {
  // 40,960 clips of 8,192 bytes: the cap of live text exactly, so nothing
  // is re-capped and every byte is copied.
  static Folder folder(40'960, 8'192);
  auto store = open_store(folder.data);
  auto inner = inner_of(*store);
  v2uvad::join_maintenance(*inner);
  double max_wait = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread reader([&] {
      while (!done.load()) {
        auto t = Clock::now();
        { auto index = inner->index.read(); }
        max_wait = std::max(max_wait, seconds_since(t) * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto t = Clock::now();
    auto r = v2uvad::compact_index(inner);
    state.SetIterationTime(seconds_since(t));
    done = true;
    reader.join();
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.counters["live_MiB"] = static_cast<double>(inner->index.read()->live_bytes()) / 1'048'576;
  state.counters["max_read_wait_ms"] = max_wait;
}

BENCHMARK(BM_ReadEveryClipRow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenCleanIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenUncleanIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenRebuildingIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Compact320MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

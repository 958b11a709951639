// The search index at the size the store caps it: a clean index of 100,000
// items (about 300 MiB of text) is generated once per run, then
//  - OpenClean: SearchIndex::open of that index, bitmaps taken from tri.bin;
//  - OpenAfterSession: the open of a copy of that index after a session
//    that added 1,000 clips (3 MiB, still in the tail) and closed;
//  - OpenWithoutTrigramFile: the same open computing every bitmap;
//  - TrigramBitmaps and PlainRead: the bitmap build over the mapped texts
//    beside a plain pass over the same bytes (the ratio is the figure to
//    watch; MB/s depends on the machine);
//  - AddItem: one add_item of a 3 KiB text into a growing index, remaps
//    included (one every 4 MiB of tail).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/text/normalize.h"

namespace {

namespace fs = std::filesystem;
using v2uvad::ItemRecord;

constexpr uint32_t kItems = 100'000;
constexpr size_t kItemBytes = 3'146;  // 100,000 x 3,146 = 300 MiB
constexpr uint32_t kSessionItems = 1'000;

using Scratch = test_support::TempDir;

// Lower-case words of 2 to 11 letters separated by blanks, like normalized text.
std::string make_text(std::mt19937_64& rng, size_t n) {
  std::string t;
  t.reserve(n + 12);
  while (t.size() < n) {
    size_t len = 2 + rng() % 10;
    for (size_t i = 0; i < len; ++i) t.push_back(static_cast<char>('a' + rng() % 26));
    t.push_back(' ');
  }
  t.resize(n);
  return t;
}

ItemRecord record(uint32_t id) {
  ItemRecord r;
  r.clip_id = id;
  r.seq = id;
  r.time = id;
  return r;
}

struct Corpus {
  Scratch scratch;
  fs::path clean;   // the written index
  fs::path no_tri;  // the same arena.bin and items.bin, no tri.bin
  uint64_t text_bytes = 0;

  Corpus() {
    clean = scratch.path() / "clean";
    no_tri = scratch.path() / "no_tri";
    fs::create_directories(no_tri);
    std::mt19937_64 rng(42);
    auto w = v2uvad::IndexWriter::create(clean, "", 1);
    if (!w) std::abort();
    for (uint32_t i = 1; i <= kItems; ++i) {
      if (!w->append_item(record(i), make_text(rng, kItemBytes))) std::abort();
    }
    if (!w->finish()) std::abort();
    text_bytes = w->data_len();
    fs::create_hard_link(clean / "arena.bin", no_tri / "arena.bin");
    fs::create_hard_link(clean / "items.bin", no_tri / "items.bin");
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void open_index(benchmark::State& state, const fs::path& dir) {
  for (auto _ : state) {
    auto idx = v2uvad::SearchIndex::open(dir, v2uvad::NORMALIZE_VERSION);
    if (!idx) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(idx->bitmaps().data());
  }
  state.counters["items"] = kItems;
}

void BM_OpenClean(benchmark::State& state) { open_index(state, corpus().clean); }

void BM_OpenAfterSession(benchmark::State& state) {
  Scratch scratch;
  const fs::path dir = scratch.path() / "session";
  fs::copy(corpus().clean, dir);
  {
    auto idx = v2uvad::SearchIndex::open(dir, v2uvad::NORMALIZE_VERSION);
    if (!idx) return state.SkipWithError("open failed");
    // 3 MiB of copies: under the 4 MiB at which the tail is mapped, so the
    // blocks they close are still in the tail when the session ends.
    std::mt19937_64 rng(9);
    for (uint32_t i = 1; i <= kSessionItems; ++i) {
      if (!idx->add_item(record(kItems + i), make_text(rng, kItemBytes))) return state.SkipWithError("add failed");
    }
  }  // closing flushes
  open_index(state, dir);
}
void BM_OpenWithoutTrigramFile(benchmark::State& state) {
  open_index(state, corpus().no_tri);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().text_bytes));
}

void BM_TrigramBitmaps(benchmark::State& state) {
  auto idx = v2uvad::SearchIndex::open(corpus().clean, v2uvad::NORMALIZE_VERSION);
  if (!idx) return state.SkipWithError("open failed");
  std::array<uint64_t, v2uvad::BITMAP_WORDS> map{};
  for (auto _ : state) {
    map.fill(0);
    for (const ItemRecord& r : idx->items()) v2uvad::add_trigrams(idx->text(r), map);
    benchmark::DoNotOptimize(map.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().text_bytes));
}

void BM_PlainRead(benchmark::State& state) {
  auto idx = v2uvad::SearchIndex::open(corpus().clean, v2uvad::NORMALIZE_VERSION);
  if (!idx) return state.SkipWithError("open failed");
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const ItemRecord& r : idx->items()) {
      for (char c : idx->text(r)) sum += static_cast<unsigned char>(c);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().text_bytes));
}

void BM_AddItem(benchmark::State& state) {
  Scratch scratch;
  {
    auto w = v2uvad::IndexWriter::create(scratch.path(), "", 1);
    if (!w || !w->finish()) return state.SkipWithError("create failed");
  }
  auto idx = v2uvad::SearchIndex::open(scratch.path(), v2uvad::NORMALIZE_VERSION);
  if (!idx) return state.SkipWithError("open failed");
  std::mt19937_64 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(make_text(rng, kItemBytes));
  uint32_t id = 0;
  for (auto _ : state) {
    ++id;
    if (!idx->add_item(record(id), texts[id % texts.size()])) state.SkipWithError("add failed");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["remaps"] = static_cast<double>(id * kItemBytes / v2uvad::TAIL_REMAP_BYTES);
}

}  // namespace

BENCHMARK(BM_OpenClean)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAfterSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWithoutTrigramFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrigramBitmaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
// A fixed count, so every run covers the same number of remaps.
BENCHMARK(BM_AddItem)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

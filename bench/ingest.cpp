// Ingest latency of one clip into a real store in a temporary folder: a
// short text, a text of exactly 1 MiB (inline), one byte more (a blob file),
// a 3840 x 2160 image as PNG and as bitmap pixels. Every iteration stores
// new content, so each is a full insert, never a merge. Counters: the median
// and 99th percentile latency and the mean time of each phase, in
// microseconds. A last benchmark measures sustained short-text ingests per
// second.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_store.h"
#include "bench_support.h"
#include "v2uvad/clip/ingest_prepare.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"

namespace {

namespace fs = std::filesystem;
using v2uvad::CapturedClip;
using v2uvad::ClipImage;
using v2uvad::IngestTimings;
using v2uvad::RgbaImage;
using bench::percentile;
using bench::picture;

std::string text_of_size(size_t bytes, uint64_t seed) {
  std::string out = std::to_string(seed) + " ";
  const std::string words = "the quick brown fox jumps over the lazy dog while the clipboard keeps every copy\n";
  while (out.size() < bytes) out += words;
  out.resize(bytes);
  return out;
}

// Runs one ingest per iteration of clips made by `make(i)` outside the timed
// region, and reports latency percentiles and the phase split.
template <typename Make>
void run_latency(benchmark::State& state, Make make) {
  BenchStore store;
  std::vector<double> latencies;
  IngestTimings phases;
  uint32_t i = 0;
  for (auto _ : state) {
    CapturedClip clip = make(i++);
    IngestTimings t;
    v2uvad::set_ingest_timings(&t);
    auto start = std::chrono::steady_clock::now();
    auto out = store->ingest(std::move(clip));
    auto stop = std::chrono::steady_clock::now();
    v2uvad::set_ingest_timings(nullptr);
    if (!out || !*out || (*out)->kind != v2uvad::IngestOutcome::Kind::Inserted) {
      state.SkipWithError("ingest did not insert");
      break;
    }
    double secs = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(secs);
    latencies.push_back(secs * 1e6);
    for (auto field : {&IngestTimings::hash, &IngestTimings::decode, &IngestTimings::encode,
                       &IngestTimings::thumbnail, &IngestTimings::blobs, &IngestTimings::prepare,
                       &IngestTimings::sql, &IngestTimings::index, &IngestTimings::wait}) {
      phases.*field += t.*field;
    }
  }
  const double n = latencies.empty() ? 1 : static_cast<double>(latencies.size());
  auto mean_us = [&](int64_t IngestTimings::*field) { return static_cast<double>(phases.*field) / 1e3 / n; };
  state.counters["p50_us"] = percentile(latencies, 0.5);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["hash_us"] = mean_us(&IngestTimings::hash);
  state.counters["decode_us"] = mean_us(&IngestTimings::decode);
  state.counters["encode_us"] = mean_us(&IngestTimings::encode);
  state.counters["thumb_us"] = mean_us(&IngestTimings::thumbnail);
  state.counters["blobs_us"] = mean_us(&IngestTimings::blobs);
  state.counters["prep_us"] = mean_us(&IngestTimings::prepare);
  state.counters["sql_us"] = mean_us(&IngestTimings::sql);
  state.counters["index_us"] = mean_us(&IngestTimings::index);
  state.counters["wait_us"] = mean_us(&IngestTimings::wait);
  // Time outside the named phases: moves, copies, locks, the outcome.
  double total_us = 0;
  for (double l : latencies) total_us += l;
  double named_us = 0;
  for (auto field : {&IngestTimings::hash, &IngestTimings::decode, &IngestTimings::encode, &IngestTimings::thumbnail,
                     &IngestTimings::blobs, &IngestTimings::prepare, &IngestTimings::sql, &IngestTimings::index,
                     &IngestTimings::wait}) {
    named_us += mean_us(field);
  }
  state.counters["rest_us"] = total_us / n - named_us;
}

void BM_IngestShortText(benchmark::State& state) {
  run_latency(state, [](uint32_t i) {
    CapturedClip c;
    c.text = "copied snippet number " + std::to_string(i) + " from the editor";
    return c;
  });
}

void BM_IngestText1MiB(benchmark::State& state) {
  run_latency(state, [](uint32_t i) {
    CapturedClip c;
    c.text = text_of_size(1'048'576, i);
    return c;
  });
}

void BM_IngestText1MiBPlus1Blob(benchmark::State& state) {
  run_latency(state, [](uint32_t i) {
    CapturedClip c;
    c.text = text_of_size(1'048'577, i);
    return c;
  });
}

constexpr uint32_t kW = 3840, kH = 2160;

const RgbaImage& base_picture() {
  static const RgbaImage img = picture(kW, kH, 0);
  return img;
}

void BM_IngestPng4K(benchmark::State& state) {
  // PNG files made before timing starts, one per iteration.
  std::vector<std::vector<uint8_t>> pngs;
  for (int64_t i = 0; i < state.max_iterations; ++i) {
    RgbaImage img = base_picture();
    for (int b = 0; b < 4; ++b) img.pixels[b] = static_cast<uint8_t>((i + 1) >> (8 * b));
    pngs.push_back(*v2uvad::encode_png(img));
  }
  run_latency(state, [&](uint32_t i) {
    CapturedClip c;
    c.image = ClipImage{ClipImage::Png{std::move(pngs[i % pngs.size()])}};
    return c;
  });
}

void BM_IngestRgba4K(benchmark::State& state) {
  run_latency(state, [](uint32_t i) {
    RgbaImage img = base_picture();
    for (int b = 0; b < 4; ++b) img.pixels[b] = static_cast<uint8_t>((i + 1) >> (8 * b));
    CapturedClip c;
    c.image = ClipImage{std::move(img)};
    return c;
  });
}

// Short texts back to back, as fast as one thread can ingest them.
void BM_SustainedShortTexts(benchmark::State& state) {
  BenchStore store;
  uint64_t i = 0;
  for (auto _ : state) {
    CapturedClip c;
    c.text = "sustained copy " + std::to_string(i++) + " of a short line";
    auto out = store->ingest(std::move(c));
    if (!out || !*out) {
      state.SkipWithError("ingest failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(BM_IngestShortText)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IngestText1MiB)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IngestText1MiBPlus1Blob)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IngestPng4K)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestRgba4K)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SustainedShortTexts)->UseRealTime()->Iterations(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

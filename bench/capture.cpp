// A copy's latency from the clipboard change to the capture worker's Stored
// report, through the real clipboard watcher (on the Win32 stand-in) and the
// capture worker into a real store in a temporary folder: a short text, and a
// 3840 x 2160 screenshot copied as a bitmap (CF_DIB) and as PNG, and a list
// of 100,000 files (CF_HDROP), read and stored in well under a second. The watcher
// runs with the application's settings (10 ms debounce), and once more
// without the debounce to show the pipeline's own cost.
//
// Counters, in microseconds: the median and 99th percentile latency; the
// worker's own `micros` (hand-off to the store's return) median; and the
// baseline, the median of `ClipStore::ingest` of the same kind of clip
// called directly on a second store in the same run, with its share of the
// median latency.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "d2idu/formats.h"
#include "d2idu/watcher.h"
#include "roziv/capture.h"
#include "test_support/temp_dir.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using SteadyClock = std::chrono::steady_clock;
using bench::percentile;
using v2uvad::RgbaImage;

constexpr DWORD kOwnerPid = 4242;
constexpr uint32_t kW = 3840, kH = 2160;

// An opaque 4K screenshot; `seed` makes each copy new content, also once a
// bitmap has been composited onto white.
RgbaImage screenshot(uint32_t seed) {
  RgbaImage img = bench::picture(kW, kH, 0);
  for (int b = 0; b < 3; ++b) img.pixels[static_cast<size_t>(b)] = static_cast<uint8_t>((seed + 1) >> (8 * b));
  img.pixels[3] = 255;
  return img;
}

// One copy: what another program puts on the clipboard, and the clip that
// the baseline hands the store directly.
struct Copy {
  std::vector<ctl::Format> formats;
  v2uvad::CapturedClip direct;
};

std::unique_ptr<v2uvad::ClipStore> open_store(const std::filesystem::path& dir) {
  auto store = v2uvad::ClipStore::open(dir);
  if (!store) std::abort();
  return std::move(*store);
}

// The watcher and the worker on a store of their own.
class Pipeline {
 public:
  explicit Pipeline(uint32_t debounce_ms) {
    store_ = open_store(dir_.path() / "captured");
    baseline_ = open_store(dir_.path() / "baseline");
    ctl::add_process(kOwnerPid, {.image_path = u"C:\\Program Files\\Editor\\editor.exe"});
    auto settings = std::make_shared<roziv::SharedSettings>(roziv::settings_default());
    auto worker = roziv::CaptureWorker::spawn(store_, settings, [this](const roziv::Stored& s) {
      auto now = SteadyClock::now();
      {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(s, now);
      }
      cv_.notify_all();
    });
    if (!worker) std::abort();
    worker_.emplace(std::move(*worker));
    d2idu::WatcherConfig config;
    config.debounce_ms = debounce_ms;
    auto watcher = d2idu::ClipboardWatcher::spawn(config, worker_->watcher_sink());
    if (!watcher) std::abort();
    watcher_.emplace(std::move(*watcher));
  }
  ~Pipeline() {
    watcher_.reset();
    worker_.reset();
  }

  // The copy's latency, and the worker's own micros; none when nothing was stored.
  std::optional<std::pair<double, double>> copy(const Copy& c) {
    auto start = SteadyClock::now();
    ctl::copy(c.formats, kOwnerPid);
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !reports_.empty(); })) return std::nullopt;
    auto [stored, at] = reports_.front();
    reports_.clear();
    return std::make_pair(std::chrono::duration<double, std::micro>(at - start).count(),
                          static_cast<double>(stored.micros));
  }

  // The baseline: the same kind of clip stored by a direct call.
  double ingest_directly(v2uvad::CapturedClip clip) {
    auto start = SteadyClock::now();
    auto out = baseline_->ingest(std::move(clip));
    if (!out || !*out) std::abort();
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
  }

 private:
  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::unique_ptr<v2uvad::ClipStore> baseline_;
  std::optional<roziv::CaptureWorker> worker_;
  std::optional<d2idu::ClipboardWatcher> watcher_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<roziv::Stored, SteadyClock::time_point>> reports_;
};

template <typename Make>
void run(benchmark::State& state, Make make) {
  Pipeline pipeline(static_cast<uint32_t>(state.range(0)));
  std::vector<double> latencies, worker_us, ingest_us;
  uint32_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Copy c = make(i++);
    state.ResumeTiming();
    auto measured = pipeline.copy(c);
    if (!measured) {
      state.SkipWithError("the copy was not stored");
      break;
    }
    state.SetIterationTime(measured->first / 1e6);
    latencies.push_back(measured->first);
    worker_us.push_back(measured->second);
    ingest_us.push_back(pipeline.ingest_directly(std::move(c.direct)));
  }
  const double p50 = percentile(latencies, 0.5);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["worker_p50_us"] = percentile(worker_us, 0.5);
  state.counters["ingest_p50_us"] = percentile(ingest_us, 0.5);
  state.counters["ingest_share"] = p50 > 0 ? percentile(ingest_us, 0.5) / p50 : 0;
}

void BM_CopyShortText(benchmark::State& state) {
  run(state, [](uint32_t i) {
    std::string text = "copied snippet number " + std::to_string(i) + " from the editor";
    Copy c;
    c.formats = {{CF_UNICODETEXT, d2idu::unicode_text_payload(text)}};
    c.direct.text = "direct " + text;
    return c;
  });
}

void BM_CopyBitmap4K(benchmark::State& state) {
  run(state, [](uint32_t i) {
    Copy c;
    c.formats = {{CF_DIB, *d2idu::encode_dib(screenshot(2 * i))}};
    c.direct.image = v2uvad::ClipImage{screenshot(2 * i + 1)};
    return c;
  });
}

void BM_CopyPng4K(benchmark::State& state) {
  run(state, [](uint32_t i) {
    Copy c;
    c.formats = {{d2idu::register_formats().png, *v2uvad::encode_png(screenshot(2 * i))}};
    c.direct.image = v2uvad::ClipImage{v2uvad::ClipImage::Png{*v2uvad::encode_png(screenshot(2 * i + 1))}};
    return c;
  });
}

// Each copy lists new paths, so no copy is a recopy of the one before.
std::vector<std::string> file_list(uint32_t seed) {
  std::vector<std::string> paths;
  paths.reserve(100'000);
  for (uint32_t i = 0; i < 100'000; ++i) {
    paths.push_back(fmt::format("C:\\Users\\me\\Pictures\\Trip {}\\IMG_{:06}.jpg", seed, i));
  }
  return paths;
}

void BM_CopyFileList100k(benchmark::State& state) {
  run(state, [](uint32_t i) {
    Copy c;
    c.formats = {{CF_HDROP, d2idu::hdrop_payload(file_list(2 * i))}};
    c.direct.files = file_list(2 * i + 1);
    return c;
  });
}

}  // namespace

// The argument is the watcher's debounce in milliseconds: 10 as the application runs it, 0 without.
BENCHMARK(BM_CopyShortText)->Arg(10)->Arg(0)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBitmap4K)->Arg(10)->Arg(0)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyPng4K)->Arg(10)->Arg(0)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyFileList100k)->Arg(10)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

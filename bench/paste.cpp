// A paste's latency from the request (starting its "q2-paste" thread) to the
// keystroke (SendInput returned and the outcome was reported), through a real
// store in a temporary folder and a real clipboard watcher on the stand-in:
// a short text, a rich text with its HTML and RTF, a file list, and a
// 1920 x 1080 screenshot stored as PNG (decoded and converted to a bitmap on
// every paste). Before each paste another window is in front, so the target
// is brought forward as after the history window hides; no modifier is held,
// so the modifier wait ends at once. The baseline beside each case is the
// clipboard write of the same formats alone, measured in the same run.
// Counters: median and 99th percentile in microseconds.
//
// The stand-in answers the foreground and input calls at once: on Windows
// the system's own foreground switch comes on top of these figures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "d2idu/watcher.h"
#include "roziv/pasteflow.h"
#include "test_support/inbox.h"
#include "test_support/temp_dir.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using Clock = std::chrono::steady_clock;
using roziv::PasteOutcome;
using v2uvad::CapturedClip;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

// Each report of the paste thread, with the moment it arrived.
class Report {
 public:
  roziv::PasteSink sink() {
    return [this](PasteOutcome outcome) { reports_.push({outcome, Clock::now()}); };
  }
  std::optional<std::pair<PasteOutcome, Clock::time_point>> wait() { return reports_.next(); }

 private:
  test_support::Inbox<std::pair<PasteOutcome, Clock::time_point>> reports_;
};

// A store, a watcher, the target and another window, as a paste finds them.
class Desk {
 public:
  Desk() {
    ctl::reset();
    auto opened = v2uvad::ClipStore::open(dir_.path() / "data");
    auto watcher = d2idu::ClipboardWatcher::spawn({}, [](d2idu::ClipboardEvent) {});
    if (!opened || !watcher) std::abort();
    store_ = std::shared_ptr<v2uvad::ClipStore>(std::move(*opened));
    watcher_.emplace(std::move(*watcher));
    ctl::Process editor;
    editor.image_path = u"C:\\Apps\\editor.exe";
    ctl::add_process(700, editor);
    ctl::ForeignWindow target;
    target.pid = 700;
    target.class_name = u"Editor";
    target_ = ctl::add_window(target);
    ctl::ForeignWindow other;
    other.pid = 701;
    other.class_name = u"Other";
    front_ = ctl::add_window(other);
  }
  ~Desk() {
    watcher_.reset();
    store_.reset();
    ctl::reset();
  }

  int64_t add(CapturedClip clip) {
    auto stored = store_->ingest(std::move(clip));
    if (!stored || !*stored) std::abort();
    return (*stored)->id;
  }

  roziv::PasteJob job(int64_t id, roziv::PasteSink sink) {
    return roziv::PasteJob{.events = std::move(sink),
                           .store = store_,
                           .watcher = *watcher_,
                           .clip_id = id,
                           .target = target_,
                           .plain = false,
                           .paste_to_active_app = true,
                           .shift_insert = false};
  }

  void put_other_window_in_front() { ctl::set_foreground_window(front_); }
  v2uvad::ClipStore& store() { return *store_; }
  const d2idu::ClipboardWatcher& watcher() { return *watcher_; }

 private:
  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::optional<d2idu::ClipboardWatcher> watcher_;
  HWND target_ = nullptr;
  HWND front_ = nullptr;
};

void report(benchmark::State& state, const std::vector<double>& us) {
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void run_paste(benchmark::State& state, CapturedClip clip) {
  Desk desk;
  const int64_t id = desk.add(std::move(clip));
  Report done;
  roziv::PasteThreads threads;
  std::vector<double> us;
  for (auto _ : state) {
    desk.put_other_window_in_front();
    const auto start = Clock::now();
    if (!threads.start(desk.job(id, done.sink()))) {
      state.SkipWithError("paste thread did not start");
      break;
    }
    auto reported = done.wait();
    if (!reported) {
      state.SkipWithError("paste did not report");
      break;
    }
    auto [outcome, at] = *reported;
    if (outcome != PasteOutcome::Pasted) {
      state.SkipWithError("paste did not paste");
      break;
    }
    const double secs = std::chrono::duration<double>(at - start).count();
    state.SetIterationTime(secs);
    us.push_back(secs * 1e6);
  }
  report(state, us);
}

// The clipboard write of the same formats alone.
void run_write(benchmark::State& state, CapturedClip clip) {
  Desk desk;
  const int64_t id = desk.add(std::move(clip));
  auto stored = desk.store().read_payload(id);
  if (!stored) std::abort();
  const d2idu::ClipboardPayload payload = roziv::build_paste_payload(*stored, false);
  std::vector<double> us;
  for (auto _ : state) {
    d2idu::ClipboardPayload copy = payload;
    const auto start = Clock::now();
    if (!desk.watcher().write(std::move(copy))) {
      state.SkipWithError("clipboard write failed");
      break;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(secs);
    us.push_back(secs * 1e6);
  }
  report(state, us);
}

CapturedClip short_text() {
  CapturedClip c;
  c.text = "https://example.invalid/ticket/4711 needs a second look before Friday";
  return c;
}

CapturedClip rich_text() {
  std::string text, html = "Version:0.9\r\nStartHTML:0\r\nEndHTML:0\r\n<html><body><!--StartFragment-->";
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < 200; ++i) {
    const std::string line = "Row " + std::to_string(i) + " of the quarterly table, with totals\n";
    text += line;
    html += "<p><b>" + line + "</b></p>";
    rtf += "\\b " + line + "\\b0\\par ";
  }
  html += "<!--EndFragment--></body></html>";
  rtf += "}";
  CapturedClip c;
  c.text = text;
  c.html = html;
  c.rtf = std::vector<uint8_t>(rtf.begin(), rtf.end());
  return c;
}

CapturedClip file_list() {
  CapturedClip c;
  c.files = std::vector<std::string>{};
  for (int i = 0; i < 20; ++i) c.files->push_back("C:\\Users\\me\\Documents\\report " + std::to_string(i) + ".docx");
  return c;
}

CapturedClip screenshot() {
  v2uvad::RgbaImage img;
  img.width = 1920;
  img.height = 1080;
  img.pixels.resize(size_t{4} * img.width * img.height);
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      uint8_t* p = &img.pixels[(size_t{y} * img.width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / img.width);
      p[1] = static_cast<uint8_t>(y * 255 / img.height);
      p[2] = ((x / 64 + y / 64) % 2) ? 200 : 40;
      p[3] = 255;
    }
  }
  auto png = v2uvad::encode_png(img);
  if (!png) std::abort();
  CapturedClip c;
  c.image = v2uvad::ClipImage{v2uvad::ClipImage::Png{std::move(*png)}};
  return c;
}

void BM_PasteShortText(benchmark::State& s) { run_paste(s, short_text()); }
void BM_WriteShortText(benchmark::State& s) { run_write(s, short_text()); }
void BM_PasteRichText(benchmark::State& s) { run_paste(s, rich_text()); }
void BM_WriteRichText(benchmark::State& s) { run_write(s, rich_text()); }
void BM_PasteFileList(benchmark::State& s) { run_paste(s, file_list()); }
void BM_WriteFileList(benchmark::State& s) { run_write(s, file_list()); }
void BM_PasteScreenshot(benchmark::State& s) { run_paste(s, screenshot()); }
void BM_WriteScreenshot(benchmark::State& s) { run_write(s, screenshot()); }

}  // namespace

BENCHMARK(BM_PasteShortText)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteShortText)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteRichText)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRichText)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteFileList)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteFileList)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PasteScreenshot)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteScreenshot)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The history window's latencies on Qt's offscreen platform with the
// software renderer, through the real controller, view and bridge over a
// store in a temporary folder:
//
//   BM_HotkeyToFirstFrame  from the moment the hotkey's show starts to the
//                          first frame of the strip swapped (the controller's
//                          preparation, the show, the first render), over an
//                          empty history and over 1,000 clips;
//   BM_StartToIdleWindow   from nothing to an idle, hidden window: the
//                          toolkit, the store, the window and the controller
//                          up to its ready report (the event loop idle);
//   BM_CardsForNewPage     a new page of 200 results arriving: the cards of
//                          the visible window (alternately the first ones and
//                          those from the 13th on) rebuilt from nothing (their
//                          records loaded with a search's highlights, rows
//                          made, the model updated and its delegates
//                          settled), over a history of texts, images and
//                          application icons;
//   BM_CardsScrollStep     one wheel step (60 px) over a strip of 200 cards
//                          whose records are cached.
//
// Both card cases run with the image cache warm (arg 1) and cold (arg 0: a
// new cache for every sample, so every thumbnail and icon is read, decoded
// and fitted again).
//
// Counters, in milliseconds: the median and the 99th percentile of the
// samples; for the first case also the first show after start-up (first_ms,
// nothing drawn or cached yet), the median time spent preparing inside
// show_strip (prep_ms), and a bare Qt Quick window's first frame (show to
// frame swapped) in the same run as the baseline.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QQuickWindow>
#include <QQmlComponent>
#include <QQmlEngine>

#include <chrono>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/qt/strip_view.h"
#include "roziv/ui/show_hide.h"
#include "test_support/temp_dir.h"
#include "v2uvad/store.h"
#include "win32/testctl.h"

namespace {

using namespace roziv::ui;
using SteadyClock = std::chrono::steady_clock;

class BenchApp final : public AppServices {
 public:
  explicit BenchApp(std::shared_ptr<v2uvad::ClipStore> store) : store_(std::move(store)) {}
  const std::shared_ptr<v2uvad::ClipStore>& store() const override { return store_; }
  void reload_settings_if_changed() override {}
  bool hide_from_screen_capture() const override { return false; }
  roziv::Settings settings() const override { return {}; }
  void paste(const roziv::App::PasteRequest&) override {}
  d2idu::WriteResult write_clipboard(d2idu::ClipboardPayload) override { return 1; }

 private:
  std::shared_ptr<v2uvad::ClipStore> store_;
};

std::shared_ptr<v2uvad::ClipStore> open_store(const std::filesystem::path& dir) {
  auto store = v2uvad::ClipStore::open(dir);
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().text().c_str());
    std::abort();
  }
  return std::shared_ptr<v2uvad::ClipStore>(std::move(*store));
}

void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the loop until `swapped` is set by a frame; the time of it.
SteadyClock::time_point first_frame(std::atomic<bool>& swapped) {
  while (!swapped.load()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  return SteadyClock::now();
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void add_text_clips(v2uvad::ClipStore& store, int count) {
  for (int i = 0; i < count; ++i) {
    v2uvad::CapturedClip clip;
    clip.text = "bench clip " + std::to_string(i) + " with a line of ordinary text to show";
    clip.captured_at = 1'700'000'000'000 + i;
    if (!store.ingest(std::move(clip))) std::abort();
  }
}

void report(benchmark::State& state, std::vector<double> ms) {
  state.counters["median_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}

// A strip window and its controller over `store` on a toolkit of its own,
// hidden until the case shows it; hidden again and taken down in the
// controller's order when dropped.
class StripBench {
 public:
  explicit StripBench(std::shared_ptr<v2uvad::ClipStore> store) {
    win32::testctl::reset();
    auto started = start_qt_toolkit({});
    if (!started) std::abort();
    toolkit_ = std::move(*started);
    auto strip = toolkit_->create_strip_window();
    if (!strip) std::abort();
    view_ = static_cast<qt::QtStripView*>(strip->get());
    controller_ = std::make_unique<Controller>(*toolkit_, std::move(*strip),
                                               std::make_unique<BenchApp>(std::move(store)), ControllerOptions{});
    settle();
  }
  ~StripBench() {
    with_state([](UiState& s) { hide_strip(s, false, "esc"); });
    controller_.reset();
    toolkit_.reset();
    settle();
  }
  StripBench(const StripBench&) = delete;
  StripBench& operator=(const StripBench&) = delete;

  qt::QtStripView& view() { return *view_; }
  QQuickWindow& window() { return view_->window(); }

 private:
  std::unique_ptr<UiToolkit> toolkit_;
  qt::QtStripView* view_ = nullptr;  // owned by the controller's state
  std::unique_ptr<Controller> controller_;
};

void BM_HotkeyToFirstFrame(benchmark::State& state) {
  test_support::TempDir dir;
  auto store = open_store(dir.path());
  add_text_clips(*store, int(state.range(0)));
  StripBench strip(store);
  std::atomic<bool> swapped = false;
  QObject::connect(&strip.window(), &QQuickWindow::frameSwapped, &strip.window(), [&] { swapped = true; },
                   Qt::DirectConnection);

  // The baseline: a bare Qt Quick window of the same size, shown and drawn.
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nWindow { width: 1920; height: 332; color: '#1c1d21' }", QUrl());
  std::unique_ptr<QObject> bare_root(component.create());
  auto* bare = qobject_cast<QQuickWindow*>(bare_root.get());
  std::atomic<bool> bare_swapped = false;
  QObject::connect(bare, &QQuickWindow::frameSwapped, bare, [&] { bare_swapped = true; }, Qt::DirectConnection);

  std::vector<double> samples;
  std::vector<double> prep;
  std::vector<double> baseline;
  for (auto _ : state) {
    swapped = false;
    const auto t0 = SteadyClock::now();
    with_state([](UiState& s) { show_strip(s, nullptr); });
    const auto shown = SteadyClock::now();
    const auto t1 = first_frame(swapped);
    const double ms = ms_between(t0, t1);
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
    prep.push_back(ms_between(t0, shown));
    with_state([](UiState& s) { hide_strip(s, false, "esc"); });
    settle();

    bare_swapped = false;
    const auto b0 = SteadyClock::now();
    bare->show();
    baseline.push_back(ms_between(b0, first_frame(bare_swapped)));
    bare->hide();
    settle();
  }
  state.counters["first_ms"] = samples.empty() ? 0 : samples.front();
  report(state, samples);
  state.counters["prep_ms"] = bench::percentile(prep, 0.5);
  state.counters["baseline_median_ms"] = bench::percentile(baseline, 0.5);
  bare_root.reset();
}

void BM_StartToIdleWindow(benchmark::State& state) {
  std::vector<double> samples;
  for (auto _ : state) {
    win32::testctl::reset();
    test_support::TempDir dir;
    const auto t0 = SteadyClock::now();
    auto toolkit = start_qt_toolkit({});
    if (!toolkit) std::abort();
    auto strip = (*toolkit)->create_strip_window();
    if (!strip) std::abort();
    auto controller = std::make_unique<Controller>(
        **toolkit, std::move(*strip), std::make_unique<BenchApp>(open_store(dir.path())), ControllerOptions{});
    settle();  // the start-up task and its ready report
    const double ms = ms_between(t0, SteadyClock::now());
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
    controller.reset();
    toolkit->reset();
    settle();
  }
  report(state, samples);
}

// 200 clips, newest first: every third an image, the rest texts that match
// "invoice"; five applications, four with an icon.
void add_card_history(v2uvad::ClipStore& store) {
  const char* const apps[] = {"notepad", "code", "winword", "explorer", "paint"};
  for (int app = 0; app < 4; ++app) {
    auto png = v2uvad::encode_png(bench::picture(48, 48, uint32_t(app)));
    if (!png || !store.save_app_icon(std::string(apps[app]) + ".exe", *png)) std::abort();
  }
  for (int i = 0; i < 200; ++i) {
    v2uvad::CapturedClip clip;
    if (i % 3 == 0) {
      clip.image = v2uvad::ClipImage{bench::picture(480, 360, uint32_t(i))};
    } else {
      clip.text = "Invoice " + std::to_string(4400 + i) + " for March is attached; please check the totals on page " +
                  std::to_string(i % 7) + " before Friday.\nThanks";
    }
    const std::string name = apps[i % 5];
    clip.app = v2uvad::CapturedApp{"C:\\Apps\\" + name + ".exe", name};
    clip.captured_at = 1'700'000'000'000 + i;
    if (!store.ingest(std::move(clip))) std::abort();
  }
}

std::shared_ptr<v2uvad::ClipStore> card_store(const std::filesystem::path& dir) {
  auto store = open_store(dir);
  add_card_history(*store);
  return store;
}

// A window over add_card_history, shown on the first screen.
struct CardBench {
  CardBench() {
    with_state([](UiState& s) { show_strip(s, nullptr); });
    settle();
  }
  // A new image cache for the strip, at the strip's scale.
  static void cold_images(UiState& s) {
    s.images = std::make_shared<ImageCache>();
    set_image_scale(*s.images, s.scale);
    s.strip->set_image_store(s.images);
  }

  test_support::TempDir dir;
  StripBench strip{card_store(dir.path())};
};

void BM_CardsForNewPage(benchmark::State& state) {
  CardBench bench;
  const bool warm = state.range(0) != 0;
  std::vector<double> samples;
  bool second = false;
  for (auto _ : state) {
    // The page shows other cards than the one before, so every row changes.
    second = !second;
    with_state([&](UiState& s) {
      s.query = "invoice";
      s.card_cache.clear();
      s.scroll_x = second ? 12 * CARD_PITCH : 0;
      if (!warm) CardBench::cold_images(s);
    });
    const auto t0 = SteadyClock::now();
    with_state([](UiState& s) { rebuild_cards(s); });
    settle();
    const double ms = ms_between(t0, SteadyClock::now());
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
  }
  report(state, samples);
}

void BM_CardsScrollStep(benchmark::State& state) {
  CardBench bench;
  const bool warm = state.range(0) != 0;
  float max_scroll = 0;
  with_state([&](UiState& s) {
    // Every record cached, as after the user scrolled the strip once.
    auto records = s.app->store()->load_cards(s.result_ids);
    if (!records || records->size() != 200) std::abort();
    for (auto& r : *records) s.card_cache.emplace(r.id, std::move(r));
    max_scroll = 200 * CARD_PITCH - CARD_GAP - s.strip_width;
  });
  std::vector<double> samples;
  float x = 0;
  for (auto _ : state) {
    x = x + 60 > max_scroll ? 0 : x + 60;
    if (!warm) with_state([](UiState& s) { CardBench::cold_images(s); });
    const auto t0 = SteadyClock::now();
    with_state([&](UiState& s) {
      s.scroll_x = x;
      rebuild_cards(s);
    });
    settle();
    const double ms = ms_between(t0, SteadyClock::now());
    state.SetIterationTime(ms / 1000);
    samples.push_back(ms);
  }
  report(state, samples);
}

}  // namespace

BENCHMARK(BM_HotkeyToFirstFrame)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToIdleWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardsForNewPage)->Arg(1)->Arg(0)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardsScrollStep)->Arg(1)->Arg(0)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The application object lives for the whole run; each case starts its
  // toolkits on it.
  auto keep = start_qt_toolkit({});
  if (!keep) {
    std::fprintf(stderr, "the toolkit did not start: %s\n", keep.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  keep->reset();
  return 0;
}

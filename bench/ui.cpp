// The history window's latencies on Qt's offscreen platform with the
// software renderer, through the real controller, view and bridge over a
// store in a temporary folder (for the typing cases, the cached one of
// bench_history.h):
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
//                          whose records are cached;
//   BM_KeystrokeToExactResults, BM_KeystrokeToTypoNewCards
//                          search as you type over the generated history at
//                          each size of history_sizes (100,000 clips by
//                          default, else ROZIV_BENCH_CLIPS; their index in
//                          memory, their typo vocabulary built): from just
//                          before the last key of a query is pressed and
//                          released on the stand-in's keyboard (its messages
//                          posted to the strip in front, so the bridge, the
//                          window's key handling, the field, the queued
//                          callback, the controller, the search thread and
//                          the card rebuild are all on the path) to the first
//                          frame swapped once the controller lists exactly
//                          what search_blocking gives for the query.
//
// Both card cases run with the image cache warm (arg 1) and cold (arg 0: a
// new cache for every sample, so every thumbnail and icon is read, decoded
// and fitted again).
//
// The offscreen platform has two screens: its default one (800 × 600), where
// every case but the typo case shows the strip (four cards), and a full-HD
// one as the program's users have, where the typo case shows it (nine cards).
//
// A typing sample: the strip hidden and shown again, the query but its last
// letter put in the field as one edit and its results drawn, then the last
// letter typed. Exact queries (one word or two) find three clips or more, so
// no typo pass follows. Typo queries are the first three to seven letters of
// a word and a wrong one: they find fewer than three, and their typo pass's
// corrections fill the strip with nine clips of which the prefix showed
// none, so that every card on screen changes. Every prefix finds three clips
// or more, so no pass of its own is left running. Each case cycles through
// 250 queries of its own, so a query comes back only after 249 others.
//
// Counters, in milliseconds: the median and the 99th percentile of the
// samples; for the first case also the first show after start-up (first_ms,
// nothing drawn or cached yet), the median time spent preparing inside
// show_strip (prep_ms), and a bare Qt Quick window's first frame (show to
// frame swapped) in the same run as the baseline; for the typing cases the
// median time from the key to the first frame at all (echo_ms), to the card
// model's last change before the results frame (cards_ms), of the results
// frame's scene graph synchronizing (frame_sync_ms) and rendering
// (frame_render_ms), and of search_blocking for the same queries on the UI
// thread with the window idle, timed once when they were picked (search_ms).

#include <benchmark/benchmark.h>

// Before Qt's headers: their `slots` macro breaks the index's.
#include "v2uvad/state/store_inner.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <thread>

#include "bench_history.h"
#include "bench_support.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/qt/strip_view.h"
#include "roziv/ui/show_hide.h"
#include "test_support/temp_dir.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "win32/testctl.h"
#include "win32/windows.h"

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
  bool paused() const override { return false; }
  void set_paused(bool) override {}
  std::filesystem::path data_dir() const override { return {}; }
  void toggle_autostart() override {}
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
  HWND hwnd() { return reinterpret_cast<HWND>(view_->native_handle()); }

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

// Search as you type, over the history of bench_history.h (opened once per
// size, its index paged in and its vocabulary built before any sample).
const char* g_program = "";  // argv[0]: the history cache lies beside the program

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_ui: %s\n", what.c_str());
  std::abort();
}

// A query as the user finishes it: the field holds `prefix` and shows its
// results, then the last key is typed.
struct TypedQuery {
  std::string prefix;
  char last = 0;
  std::vector<int64_t> prefix_ids;  // what search_blocking gives for each
  std::vector<int64_t> ids;
  double search_ms = 0;  // search_blocking of the whole query on the UI thread, the window idle
  std::string text() const { return prefix + last; }
};

v2uvad::SearchRequest query_request(std::string text) {
  v2uvad::SearchRequest request;
  request.query = std::move(text);
  request.limit = 200;
  return request;
}

// The exact pass's first page, as the window lists it.
std::vector<int64_t> exact_ids(const v2uvad::ClipStore& store, const std::string& text) {
  const v2uvad::SearchRequest request = query_request(text);
  auto hits = v2uvad::search_exact(store, request, [] { return false; });
  if (!hits) std::abort();
  return v2uvad::make_search_page(request.limit, request.offset, *hits, SteadyClock::now()).ids;
}

// The ids of the whole search as the window runs it, and its time in `ms`.
std::vector<int64_t> blocking_ids(const v2uvad::ClipStore& store, const std::string& text, double& ms) {
  const auto t0 = SteadyClock::now();
  auto page = v2uvad::search_blocking(store, query_request(text));
  ms = ms_between(t0, SteadyClock::now());
  if (!page) std::abort();
  return std::move(page->ids);
}

struct SearchHistory {
  std::shared_ptr<v2uvad::ClipStore> store;
  std::vector<TypedQuery> exact;  // each finds three clips or more
  std::vector<TypedQuery> typo;   // each finds fewer; its typo pass puts other clips in the strip than its prefix
  size_t next_exact = 0, next_typo = 0;
};

// The typo case's screen, right of the default one, and the cards a strip
// shows on it (eight whole and part of a ninth).
constexpr RECT kWideScreen{800, 0, 2720, 1080};
constexpr size_t kWideStripCards = 9;

// Whether the first `kWideStripCards` of `a` and of `b` have no clip in common.
bool other_cards(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  const size_t na = std::min(a.size(), kWideStripCards), nb = std::min(b.size(), kWideStripCards);
  for (size_t i = 0; i < na; ++i) {
    if (std::find(b.begin(), b.begin() + ptrdiff_t(nb), a[i]) != b.begin() + ptrdiff_t(nb)) return false;
  }
  return true;
}

// Words of five letters or more, in an order that mixes their frequencies.
std::vector<std::string> query_words() {
  std::vector<std::string> words;
  std::set<std::string> seen;
  const std::vector<std::string> all = bench::history_words();
  for (size_t k = 0; k < all.size(); ++k) {
    const std::string& w = all[(k * 7919) % all.size()];
    if (w.size() >= 5 && seen.insert(w).second) words.push_back(w);
  }
  return words;
}

// Exact queries, alternately one word and two. Typo queries: the first three
// to seven letters of a word and a wrong one, so that only the last key
// misspells; the prefix finds three clips or more, and the typo pass's
// corrections fill the strip with clips the prefix did not show.
void pick_queries(SearchHistory& h, size_t count) {
  const v2uvad::ClipStore& store = *h.store;
  const std::vector<std::string> words = query_words();
  // Null when the prefix would itself run a typo pass, which the timed key would then cancel.
  auto typed = [&](const std::string& text) -> std::optional<TypedQuery> {
    TypedQuery q;
    q.prefix = text.substr(0, text.size() - 1);
    q.last = text.back();
    q.prefix_ids = exact_ids(store, q.prefix);
    if (q.prefix_ids.size() < 3) return std::nullopt;
    q.ids = blocking_ids(store, text, q.search_ms);
    return q;
  };
  for (size_t i = 0; h.exact.size() < count && i + 1 < words.size(); ++i) {
    const std::string text = i % 2 ? words[i] : words[i] + " " + words[i + 1];
    if (exact_ids(store, text).size() < 3) continue;
    if (auto q = typed(text)) h.exact.push_back(std::move(*q));
  }
  std::set<std::string> prefixes;
  for (size_t i = 0; h.typo.size() < count && i < words.size(); ++i) {
    for (size_t cut = 3; cut <= 7 && cut < words[i].size() && h.typo.size() < count; ++cut) {
      const std::string prefix = words[i].substr(0, cut);
      if (!prefixes.insert(prefix).second) continue;
      const std::vector<int64_t> prefix_ids = exact_ids(store, prefix);
      if (prefix_ids.size() < 3) continue;
      // One query per prefix: the first of eight wrong letters, from a place
      // of its own in the alphabet, that qualifies.
      for (int k = 0; k < 8; ++k) {
        const char wrong = char('a' + (int(i) * 7 + k) % 26);
        const std::string text = prefix + wrong;
        const std::vector<int64_t> exact = exact_ids(store, text);
        if (exact.size() >= 3) continue;
        auto q = typed(text);
        if (!q || q->ids.size() < kWideStripCards || !other_cards(q->ids, prefix_ids)) continue;
        h.typo.push_back(std::move(*q));
        break;
      }
    }
  }
  if (h.exact.size() < count || h.typo.size() < count) {
    fail(fmt::format("only {} exact and {} typo queries found", h.exact.size(), h.typo.size()));
  }
}

void wait_for_warm_up(const v2uvad::ClipStore& store) {
  while (inner_of(store)->warming.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

constexpr size_t kTypedQueries = 250;

SearchHistory& search_history(uint32_t clips) {
  static std::map<uint32_t, std::unique_ptr<SearchHistory>> built;
  if (auto it = built.find(clips); it != built.end()) return *it->second;
  // One store open at a time: each is a cached folder of its own.
  built.clear();
  {
    auto h = std::make_unique<SearchHistory>();
    const auto dir = bench::history_store(bench::history_cache_root(g_program), clips);
    auto opened = v2uvad::ClipStore::open(dir, bench::history_store_options());
    if (!opened) fail("store: " + opened.error().text());
    h->store = std::shared_ptr<v2uvad::ClipStore>(std::move(*opened));
    // A vocabulary build the open started, and the index in memory, as after the first show.
    v2uvad::join_maintenance(*inner_of(*h->store));
    h->store->warm_up();
    wait_for_warm_up(*h->store);
    pick_queries(*h, kTypedQueries);
    bench::settle_scan_summaries(*h->store);
    built[clips] = std::move(h);
  }
  return *built[clips];
}

// The markup's items are children in the item tree, not QObject children.
QQuickItem* find_item(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_item(child, name)) return found;
  }
  return nullptr;
}

// A window over the search history, shown as by the hotkey, whose frames
// tell when the query being typed has its results on screen.
class TypingBench {
 public:
  // On the wide screen when `wide`, else on the default one.
  TypingBench(SearchHistory& history, bool wide) : history_(history), strip_(history.store) {
    if (wide) {
      // The application the strip opens over, in front on the wide screen.
      front_ = win32::testctl::add_window({.pid = 77, .class_name = u"Notepad", .title = u"notes"});
      SetWindowPos(front_, nullptr, kWideScreen.left + 100, 100, 800, 600, SWP_NOZORDER);
    }
    field_ = find_item(strip_.window().contentItem(), QStringLiteral("search_field"));
    if (!field_) fail("the strip has no search field");
    QObject::connect(&strip_.window(), &QQuickWindow::frameSwapped, &strip_.window(), [this] { on_frame(); },
                     Qt::DirectConnection);
    // Inside the controller's rebuild, with the state borrowed: only the time is taken.
    QAbstractItemModel* cards = strip_.view().facade().cards();
    const auto changed = [this] {
      if (armed_ && !done_) cards_changed_ = SteadyClock::now();
    };
    QObject::connect(cards, &QAbstractItemModel::dataChanged, cards, changed, Qt::DirectConnection);
    QObject::connect(cards, &QAbstractItemModel::rowsInserted, cards, changed, Qt::DirectConnection);
    QObject::connect(cards, &QAbstractItemModel::rowsRemoved, cards, changed, Qt::DirectConnection);
    // Qt's own timing of each frame's scene graph: synchronizing, then rendering.
    QQuickWindow* w = &strip_.window();
    const auto stamp = [w](void (QQuickWindow::*signal)(), SteadyClock::time_point& at) {
      QObject::connect(w, signal, w, [&at] { at = SteadyClock::now(); }, Qt::DirectConnection);
    };
    stamp(&QQuickWindow::beforeSynchronizing, sync_start_);
    stamp(&QQuickWindow::afterSynchronizing, sync_end_);
    stamp(&QQuickWindow::beforeRendering, render_start_);
    stamp(&QQuickWindow::afterRendering, render_end_);
  }

  struct Sample {
    double ms = 0;       // the last key to the first frame with its query's results
    double echo_ms = 0;  // the last key to the first frame at all
    // The last key to the card model's last change before that frame; none
    // when the results left every visible card as it was.
    std::optional<double> cards_ms;
    double sync_ms = 0, render_ms = 0;  // that frame's scene graph
  };

  // A fresh strip with `q.prefix` in its field and on screen, then the timed key.
  Sample type(const TypedQuery& q) {
    with_state([&](UiState& s) {
      hide_strip(s, false, "esc");
      show_strip(s, front_);
    });
    settle();
    wait_for_warm_up(*history_.store);
    if (!strip_.window().isActive() || !field_->hasActiveFocus()) fail("the search field is not focused");

    // As if pasted: one edit, one search.
    until_shown(q.prefix, q.prefix_ids, 0, [&] {
      field_->setProperty("text", QString::fromStdString(q.prefix));
      field_->setProperty("cursorPosition", int(q.prefix.size()));
    });
    if (front_ && strip_.view().facade().cards()->rowCount() != int(kWideStripCards)) {
      fail(fmt::format("the wide strip shows {} cards", strip_.view().facade().cards()->rowCount()));
    }
    uint64_t generation = 0;
    with_state([&](UiState& s) { generation = s.search_generation; });
    settle();

    const auto t0 = until_shown(q.text(), q.ids, generation, [&] {
      // Letters' virtual keys are their capitals; unshifted, they type the small letter.
      if (win32::testctl::press_chord({std::toupper(static_cast<unsigned char>(q.last))}) != strip_.hwnd()) {
        fail("the key went to another window");
      }
    });
    Sample sample{ms_between(t0, *done_), ms_between(t0, *echo_), std::nullopt, done_sync_ms_, done_render_ms_};
    if (cards_changed_) sample.cards_ms = ms_between(t0, *cards_changed_);
    return sample;
  }

 private:
  // Runs `act` and then the loop until a frame is swapped while the search
  // for `text` submitted after generation `after` has its first page taken
  // and the cards list exactly `ids`; the time just before `act`. Results
  // that never come within ten seconds end the run.
  SteadyClock::time_point until_shown(const std::string& text, const std::vector<int64_t>& ids, uint64_t after,
                                      const std::function<void()>& act) {
    want_ = [&](const UiState& s) {
      return s.query == text && s.search_generation > after && !s.first_page_pending && s.result_ids == ids;
    };
    echo_.reset();
    done_.reset();
    cards_changed_.reset();
    armed_ = true;
    const auto t0 = SteadyClock::now();
    act();
    const auto deadline = t0 + std::chrono::seconds(10);
    while (!done_) {
      if (SteadyClock::now() > deadline) fail(fmt::format("no results shown for \"{}\"", text));
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    armed_ = false;
    return t0;
  }

  void on_frame() {
    if (!armed_ || done_) return;
    const auto now = SteadyClock::now();
    if (!echo_) echo_ = now;
    bool shown = false;
    with_state([&](UiState& s) { shown = want_(s); });
    if (!shown) return;
    done_ = now;
    done_sync_ms_ = ms_between(sync_start_, sync_end_);
    done_render_ms_ = ms_between(render_start_, render_end_);
  }

  SearchHistory& history_;
  StripBench strip_;
  HWND front_ = nullptr;
  QQuickItem* field_ = nullptr;
  std::function<bool(const UiState&)> want_;
  bool armed_ = false;
  std::optional<SteadyClock::time_point> echo_, done_, cards_changed_;
  SteadyClock::time_point sync_start_, sync_end_, render_start_, render_end_;  // of the last frame
  double done_sync_ms_ = 0, done_render_ms_ = 0;
};

void run_typing(benchmark::State& state, SearchHistory& history, std::vector<TypedQuery>& queries, size_t& next,
                bool wide) {
  TypingBench bench(history, wide);
  std::vector<double> samples, echo, cards, sync, render, search;
  for (auto _ : state) {
    const TypedQuery& q = queries[next++ % queries.size()];
    const TypingBench::Sample sample = bench.type(q);
    state.SetIterationTime(sample.ms / 1000);
    samples.push_back(sample.ms);
    echo.push_back(sample.echo_ms);
    if (sample.cards_ms) cards.push_back(*sample.cards_ms);
    sync.push_back(sample.sync_ms);
    render.push_back(sample.render_ms);
    search.push_back(q.search_ms);
  }
  report(state, samples);
  state.counters["echo_ms"] = bench::percentile(echo, 0.5);
  state.counters["cards_ms"] = bench::percentile(cards, 0.5);
  state.counters["frame_sync_ms"] = bench::percentile(sync, 0.5);
  state.counters["frame_render_ms"] = bench::percentile(render, 0.5);
  state.counters["search_ms"] = bench::percentile(search, 0.5);
}

void keystroke_to_results(benchmark::State& state, uint32_t clips, bool typo) {
  SearchHistory& h = search_history(clips);
  if (typo) {
    run_typing(state, h, h.typo, h.next_typo, true);
  } else {
    run_typing(state, h, h.exact, h.next_exact, false);
  }
}

// The offscreen platform's screens: its default one, on which every case but
// the typo case stands, and to its right a full-HD one as the program's
// users have, where a strip shows kWideStripCards cards.
void use_bench_screens(const std::filesystem::path& dir) {
  const auto path = dir / "screens.json";
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) fail("cannot write " + path.string());
  const std::string json = fmt::format(R"({{"screens": [
  {{"name": "default", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "dpr": 1}},
  {{"name": "wide", "x": {}, "y": 0, "width": {}, "height": {}, "logicalDpi": 96, "dpr": 1,
   "workArea": {{"x": {}, "y": 0, "width": {}, "height": {}}}}}
]}})",
                                       kWideScreen.left, kWideScreen.right - kWideScreen.left, kWideScreen.bottom,
                                       kWideScreen.left, kWideScreen.right - kWideScreen.left, kWideScreen.bottom - 40);
  std::fputs(json.c_str(), file);
  std::fclose(file);
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(path.string()));
}

}  // namespace

BENCHMARK(BM_HotkeyToFirstFrame)->Arg(0)->Arg(1000)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToIdleWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardsForNewPage)->Arg(1)->Arg(0)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardsScrollStep)->Arg(1)->Arg(0)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  g_program = argv[0];
  test_support::TempDir screens;
  use_bench_screens(screens.path());
  // The application object lives for the whole run; each case starts its
  // toolkits on it.
  auto keep = start_qt_toolkit({});
  if (!keep) {
    std::fprintf(stderr, "the toolkit did not start: %s\n", keep.error().c_str());
    return 1;
  }
  for (uint32_t clips : bench::history_sizes("100000")) {
    for (bool typo : {false, true}) {
      const auto name = fmt::format("BM_KeystrokeTo{}/{}", typo ? "TypoNewCards" : "ExactResults", clips);
      benchmark::RegisterBenchmark(name.c_str(), [clips, typo](benchmark::State& s) { keystroke_to_results(s, clips, typo); })
          ->UseManualTime()
          ->Iterations(100)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  keep->reset();
  return 0;
}

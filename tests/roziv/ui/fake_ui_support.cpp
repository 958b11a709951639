/*
 * Gives a controller's tests a toolkit they step by hand: one locked first-in, first-out queue
 * holds posted tasks and the markup's callbacks, and timers sit in a list that fires only from
 * advance(), which run() also uses. run_pending() drains the queue and delivers window messages;
 * advance() steps the clock from deadline to deadline and drains after each one. The views keep
 * their values in plain members and create a Win32 window at their first show. Timers and strip
 * views hold a reference to the toolkit, so they must be destroyed before it.
 */
#include "fake_ui.h"

#include <algorithm>

#include "win32/native.h"
#include "win32/windows.h"

namespace ui_fake {

using namespace roziv::ui;

// Shared by pointer, so it can outlive the toolkit in another thread's hands. The mutex guards the
// queue and the closed flag; tasks are run by the caller of take(), after the lock is released, so
// a running task can post again.
class FakeToolkit::Poster final : public UiPoster {
 public:
  bool post(Task task) override { return push(std::move(task), false); }
  // The markup's callbacks reach the loop whether or not the poster is closed.
  bool push(Task task, bool from_markup) {
    std::lock_guard lock(mutex_);
    if (closed_ && !from_markup) return false;
    tasks_.push_back(std::move(task));
    return true;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::optional<Task> take() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }
  size_t queued() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Tasks left at the end are freed unrun, as the Qt view frees them.
  void drop_all() {
    // Declared before the lock, so destroyed after it: the tasks' captures are freed with the
    // mutex open, and a destructor that posts does not lock it twice.
    std::deque<Task> left;
    std::lock_guard lock(mutex_);
    left.swap(tasks_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

namespace {

// A handle on a TimerState that the toolkit owns. The list holds the states by unique_ptr, so
// state_ stays valid while other timers are added or removed.
class FakeTimer final : public Timer {
 public:
  FakeTimer(FakeToolkit& toolkit, std::function<void()> on_timeout)
      : toolkit_(toolkit), state_(toolkit.add_timer(std::move(on_timeout))) {}
  ~FakeTimer() override { toolkit_.remove_timer(state_); }

  // Starting a running timer overwrites its deadline: started for 100 ms at 0 and again at 50, it
  // fires once, at 150.
  void start(milliseconds delay) override { toolkit_.schedule(*state_, delay); }
  void stop() override { state_->deadline.reset(); }
  bool active() const override { return state_->deadline.has_value(); }

 private:
  FakeToolkit& toolkit_;
  FakeToolkit::TimerState* state_;
};

}  // namespace

FakeToolkit::FakeToolkit() : poster_(std::make_shared<Poster>()) {}

FakeToolkit::~FakeToolkit() { poster_->drop_all(); }

std::shared_ptr<UiPoster> FakeToolkit::poster() { return poster_; }

std::unique_ptr<Timer> FakeToolkit::make_timer(std::function<void()> on_timeout) {
  return std::make_unique<FakeTimer>(*this, std::move(on_timeout));
}

void FakeToolkit::single_shot(milliseconds delay, Task task) {
  // std::function needs a copyable closure and advance() copies it, so the closure shares the task
  // through a pointer.
  auto shared = std::make_shared<Task>(std::move(task));
  TimerState* timer = add_timer(nullptr);
  timer->fire = [this, timer, shared] {
    (*shared)();
    remove_timer(timer);
  };
  schedule(*timer, delay);
}

FakeToolkit::TimerState* FakeToolkit::add_timer(std::function<void()> fire) {
  timers_.push_back(std::make_unique<TimerState>());
  timers_.back()->fire = std::move(fire);
  return timers_.back().get();
}

void FakeToolkit::remove_timer(TimerState* timer) {
  std::erase_if(timers_, [timer](const auto& t) { return t.get() == timer; });
}

void FakeToolkit::schedule(TimerState& timer, milliseconds delay) {
  timer.deadline = now_ + std::max(delay, milliseconds(0));
  timer.order = next_order_++;
}

FakeToolkit::TimerState* FakeToolkit::next_due(milliseconds limit) {
  // The limit is inclusive. With limit 40 and deadlines 30 (order 5), 30 (order 2) and 50, the
  // result is the one with order 2.
  TimerState* due = nullptr;
  for (const auto& t : timers_) {
    if (!t->deadline || *t->deadline > limit) continue;
    if (!due || *t->deadline < *due->deadline || (*t->deadline == *due->deadline && t->order < due->order)) {
      due = t.get();
    }
  }
  return due;
}

size_t FakeToolkit::queued_tasks() const { return poster_->queued(); }

void FakeToolkit::run_pending() {
  // Messages for the windows of this thread first, as a window library's
  // loop would deliver them.
  win32::native::pump_messages();
  while (auto task = poster_->take()) {
    (*task)();
    // A task may move the focus between windows, and the listener that reports it queues a
    // callback; pumping here lets this same loop take it.
    win32::native::pump_messages();
  }
}

void FakeToolkit::advance(milliseconds delay) {
  // Fixed at the start, so handlers that restart timers do not extend it. A timer of 30 ms that
  // restarts itself, under advance(100) from 0, fires at 30, 60 and 90, and the clock ends at 100.
  const milliseconds end = now_ + delay;
  run_pending();
  while (TimerState* due = next_due(end)) {
    now_ = *due->deadline;
    // Cleared before the call: a handler may start the timer again, and clearing later would undo
    // that. After the call due may be gone, so it is not used again.
    due->deadline.reset();
    // A one-shot removes itself while it runs: keep its function alive.
    auto fire = due->fire;
    if (fire) fire();
    run_pending();
  }
  now_ = end;
}

int FakeToolkit::run() {
  while (!quit_requested_) {
    run_pending();
    if (quit_requested_) break;
    TimerState* due = next_due(milliseconds::max());
    // Nothing queued and no timer set: run() returns and does not wait for another thread to post.
    if (!due) break;
    // Stops at the next deadline, so quit() is looked at between deadlines; timers that share one
    // all fire first. A deadline equal to now_ gives advance(0), which still fires it.
    advance(*due->deadline - now_);
  }
  return 0;
}

void FakeToolkit::queue(Task task) { poster_->push(std::move(task), true); }

std::expected<std::unique_ptr<ToastView>, std::string> FakeToolkit::create_toast_window() {
  return std::make_unique<FakeToastView>();
}

std::expected<std::unique_ptr<StripView>, std::string> FakeToolkit::create_strip_window() {
  if (window_error_) {
    // Moved out and reset before returning, so the failure hits one call and the next one
    // succeeds.
    std::string error = std::move(*window_error_);
    window_error_.reset();
    return std::unexpected(std::move(error));
  }
  return std::make_unique<FakeStripView>(*this, &strip_);
}

FakeStripView::FakeStripView(FakeToolkit& toolkit, FakeStripView** registration)
    : toolkit_(toolkit), registration_(registration) {
  // Written straight into the arrays, so initial values do not count in changes(). The tables must
  // list properties in the order of their enumerators, because set() and get() index the arrays by
  // enumerator.
  for (size_t i = 0; i < texts_.size(); ++i) texts_[i] = std::string(TEXT_PROPERTIES[i].initial);
  for (size_t i = 0; i < flags_.size(); ++i) flags_[i] = FLAG_PROPERTIES[i].initial;
  for (size_t i = 0; i < numbers_.size(); ++i) numbers_[i] = NUMBER_PROPERTIES[i].initial;
  for (size_t i = 0; i < theme_.size(); ++i) theme_[i] = THEME_FLAGS[i].initial;
  *registration_ = this;
}

FakeStripView::~FakeStripView() {
  if (hwnd_) {
    // The listener captures this, so it goes first: whatever DestroyWindow sets off must not reach
    // a view being destroyed.
    win32::native::set_listener(hwnd_, {});
    DestroyWindow(hwnd_);
  }
  // A newer strip may have registered since; its entry must stay.
  if (*registration_ == this) *registration_ = nullptr;
}

namespace {

// Counts are keyed by name, and all kinds of property share the one map, so a name used in two
// tables would add up both counts.
template <typename T, typename Info>
void assign(T& field, const T& value, const Info& info, std::map<std::string, int>& changes) {
  if (field == value) return;
  field = value;
  ++changes[std::string(info.name)];
}

int count_of(const std::map<std::string, int>& changes, std::string_view name) {
  const auto it = changes.find(std::string(name));
  return it == changes.end() ? 0 : it->second;
}

}  // namespace

void FakeStripView::set(TextProperty p, std::string_view value) {
  assign(texts_[size_t(p)], std::string(value), property_info(p), changes_);
}
void FakeStripView::set(FlagProperty p, bool value) { assign(flags_[size_t(p)], value, property_info(p), changes_); }
void FakeStripView::set(NumberProperty p, int value) {
  assign(numbers_[size_t(p)], value, property_info(p), changes_);
}
void FakeStripView::set(ThemeFlag f, bool value) { assign(theme_[size_t(f)], value, property_info(f), changes_); }
std::string FakeStripView::get(TextProperty p) const { return texts_[size_t(p)]; }
bool FakeStripView::get(FlagProperty p) const { return flags_[size_t(p)]; }
int FakeStripView::get(NumberProperty p) const { return numbers_[size_t(p)]; }
bool FakeStripView::get(ThemeFlag f) const { return theme_[size_t(f)]; }
int FakeStripView::changes(TextProperty p) const { return count_of(changes_, property_info(p).name); }
int FakeStripView::changes(FlagProperty p) const { return count_of(changes_, property_info(p).name); }
int FakeStripView::changes(NumberProperty p) const { return count_of(changes_, property_info(p).name); }

void FakeStripView::update_cards(std::span<const CardRow> rows) { cards_.assign(rows.begin(), rows.end()); }
void FakeStripView::update_pinboard_tabs(std::span<const PinboardTabRow> rows) {
  pinboard_tabs_.assign(rows.begin(), rows.end());
}
void FakeStripView::update_kind_chips(std::span<const ChipRow> rows) { kind_chips_.assign(rows.begin(), rows.end()); }
void FakeStripView::update_app_chips(std::span<const ChipRow> rows) { app_chips_.assign(rows.begin(), rows.end()); }
void FakeStripView::update_palette(std::span<const Colour> colours) {
  palette_.assign(colours.begin(), colours.end());
}
void FakeStripView::update_choices(std::span<const ChoiceRow> rows) { choices_.assign(rows.begin(), rows.end()); }

void FakeStripView::on(Signal s, std::function<void()> handler) { plain_handlers_[size_t(s)] = std::move(handler); }
void FakeStripView::on(IndexSignal s, std::function<void(int)> handler) {
  index_handlers_[size_t(s)] = std::move(handler);
}
void FakeStripView::on_command(std::function<void(const std::string&, int)> handler) { command_ = std::move(handler); }
void FakeStripView::on_search_edited(std::function<void(const std::string&)> handler) {
  search_edited_ = std::move(handler);
}
void FakeStripView::on_scrolled(std::function<void(float)> handler) { scrolled_ = std::move(handler); }

namespace {

constexpr WCHAR FAKE_CLASS[] = {'u', 'i', '.', 'f', 'a', 'k', 'e', 0};

// A top-level window of the stand-in, hidden, at `rect`, owned by `owner`.
HWND make_fake_window(const NativeRect& rect, uintptr_t owner) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = FAKE_CLASS;
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
  return CreateWindowExW(0, FAKE_CLASS, nullptr, WS_POPUP, rect.x, rect.y, rect.width, rect.height,
                         reinterpret_cast<HWND>(owner), nullptr, nullptr, nullptr);
}

// Before the window exists the rectangle is only remembered.
void place_fake_window(HWND hwnd, NativeRect& remembered, const NativeRect& rect) {
  remembered = rect;
  // Moves and sizes only: the flags keep the stacking order and the active window as they are.
  if (hwnd) SetWindowPos(hwnd, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

NativeRect fake_window_rect(HWND hwnd, const NativeRect& remembered) {
  RECT r{};
  if (!hwnd || !GetWindowRect(hwnd, &r)) return remembered;
  return NativeRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

// The window is a top-level window of the stand-in, as the Qt view's bridge
// makes it: Win32 calls place, show and activate it, and when another window
// comes to the front while it is shown it loses the focus.
void FakeStripView::show() {
  if (!hwnd_) {
    // Geometry and owner are taken at this moment; a set_owner() after the first show no longer
    // reaches the window.
    hwnd_ = make_fake_window(geometry_, owner_);
    handle_ = reinterpret_cast<uintptr_t>(hwnd_);
    win32::native::set_listener(hwnd_, [this] {
      const bool in_front = GetForegroundWindow() == hwnd_;
      // Only the step from front to not front counts. A window that was shown but never came to
      // the front keeps had_front_ false and reports nothing.
      if (had_front_ && !in_front) lose_focus();
      had_front_ = in_front && IsWindowVisible(hwnd_);
    });
  }
  ShowWindow(hwnd_, SW_SHOWNA);
  ++shows_;
}

void FakeStripView::hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool FakeStripView::shown() const { return hwnd_ && IsWindowVisible(hwnd_); }

void FakeStripView::set_native_geometry(NativeRect rect) { place_fake_window(hwnd_, geometry_, rect); }

NativeRect FakeStripView::native_geometry() const { return fake_window_rect(hwnd_, geometry_); }

FakeToastView::~FakeToastView() {
  if (hwnd_) DestroyWindow(hwnd_);
}

void FakeToastView::show() {
  if (!hwnd_) hwnd_ = make_fake_window(geometry_, owner_);
  ShowWindow(hwnd_, SW_SHOWNA);
  ++shows_;
}

void FakeToastView::hide() {
  if (hwnd_) ShowWindow(hwnd_, SW_HIDE);
}

bool FakeToastView::shown() const { return hwnd_ && IsWindowVisible(hwnd_); }

void FakeToastView::set_native_geometry(NativeRect rect) { place_fake_window(hwnd_, geometry_, rect); }

NativeRect FakeToastView::native_geometry() const { return fake_window_rect(hwnd_, geometry_); }

std::expected<v2uvad::RgbaImage, std::string> FakeStripView::snapshot() {
  if (snapshot_error_) return std::unexpected(*snapshot_error_);
  v2uvad::RgbaImage image;
  // At least one pixel each way, from the remembered geometry. 800 by 200 gives 640000 zero
  // values, four for each pixel.
  image.width = uint32_t(std::max(geometry_.width, 1));
  image.height = uint32_t(std::max(geometry_.height, 1));
  image.pixels.assign(size_t(image.width) * image.height * 4, 0);
  return image;
}

// The handler is looked up when the queued callback runs, and a callback of a
// window destroyed meanwhile is dropped, as the Qt view does.
template <typename F>
void FakeStripView::queue_callback(F call) {
  // The callbacks passed in hold a raw this. alive_ dies with the view, so a failed lock() means
  // that pointer must not be used.
  toolkit_.queue([alive = std::weak_ptr<int>(alive_), call = std::move(call)]() mutable {
    if (alive.lock()) call();
  });
}

void FakeStripView::user_types(std::string text) {
  set(TextProperty::Query, text);
  // The callback carries its own copy of the text. Typing "a" and then "ab" delivers both in turn,
  // although Query already reads "ab" at the first.
  queue_callback([this, text = std::move(text)] {
    if (search_edited_) search_edited_(text);
  });
}

void FakeStripView::raise(Signal s) {
  queue_callback([this, s] {
    if (plain_handlers_[size_t(s)]) plain_handlers_[size_t(s)]();
  });
}

void FakeStripView::raise(IndexSignal s, int index) {
  queue_callback([this, s, index] {
    if (index_handlers_[size_t(s)]) index_handlers_[size_t(s)](index);
  });
}

void FakeStripView::raise_command(std::string name, int index) {
  queue_callback([this, name = std::move(name), index] {
    if (command_) command_(name, index);
  });
}

void FakeStripView::raise_scrolled(float delta) {
  queue_callback([this, delta] {
    if (scrolled_) scrolled_(delta);
  });
}

// Counts in changes() like a write by the controller, but queues no callback.
void FakeStripView::markup_sets(NumberProperty p, int value) { set(p, value); }

void FakeStripView::lose_focus() {
  queue_callback([this] {
    if (focus_lost_) focus_lost_();
  });
}

void FakeStripView::request_close() {
  // Only tells the handler; the window itself stays as it is.
  queue_callback([this] {
    if (close_requested_) close_requested_();
  });
}

}  // namespace ui_fake

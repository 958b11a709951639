#pragma once
// A fake of the UI toolkit and the history window, for the controller's
// tests: no Qt, no window, a clock that moves only when the test moves it.
// It keeps the rules the Qt view keeps, so a controller that passes against
// it behaves the same against the real one:
//
// (1) Callbacks raised by the "markup" (the raise_* controls) are queued and
//     run from run_pending() or advance(), never inside the control itself.
// (2) A property write of the value it holds changes nothing and is not
//     counted in changes().
// (3) Posted tasks run in posting order; after the poster is closed post()
//     refuses and frees the task.
// (4) Timers fire in deadline order when advance() passes their deadline;
//     a timer restarted before its deadline does not fire at the old one.
//
// Test thread only, except FakeToolkit::poster(), which any thread may use.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "roziv/ui/view.h"

struct HWND__;

namespace ui_fake {

using std::chrono::milliseconds;

class FakeStripView;

class FakeToolkit final : public roziv::ui::UiToolkit {
 public:
  FakeToolkit();
  ~FakeToolkit() override;

  std::shared_ptr<roziv::ui::UiPoster> poster() override;
  std::unique_ptr<roziv::ui::Timer> make_timer(std::function<void()> on_timeout) override;
  void single_shot(milliseconds delay, roziv::ui::Task task) override;
  // Runs queued tasks and timers, moving the clock from deadline to deadline,
  // until quit() was called or nothing is left to run; returns 0.
  int run() override;
  void quit() override { quit_requested_ = true; }
  std::expected<std::unique_ptr<roziv::ui::StripView>, std::string> create_strip_window() override;
  std::expected<std::unique_ptr<roziv::ui::ToastView>, std::string> create_toast_window() override;

  // Runs every queued task, including those queued while they run.
  void run_pending();
  // Tasks queued and not run yet (posted by any thread, or raised by the markup).
  size_t queued_tasks() const;
  // Moves the clock by `delay`, firing the timers it passes, each followed by
  // the tasks it queued.
  void advance(milliseconds delay);
  milliseconds now() const { return now_; }
  bool quit_requested() const { return quit_requested_; }
  // The last window created; null before the first.
  FakeStripView* strip() const { return strip_; }
  // The next create_strip_window fails with `error`.
  void fail_next_window(std::string error) { window_error_ = std::move(error); }

  // For FakeStripView: queues a callback as the markup's event loop would.
  void queue(roziv::ui::Task task);

  struct TimerState {
    std::optional<milliseconds> deadline;
    uint64_t order = 0;  // breaks ties between equal deadlines: start order
    std::function<void()> fire;
  };
  // For the fake timers.
  TimerState* add_timer(std::function<void()> fire);
  void remove_timer(TimerState* timer);
  void schedule(TimerState& timer, milliseconds delay);

 private:
  class Poster;
  TimerState* next_due(milliseconds limit);

  std::shared_ptr<Poster> poster_;
  std::vector<std::unique_ptr<TimerState>> timers_;
  uint64_t next_order_ = 0;
  milliseconds now_{0};
  bool quit_requested_ = false;
  FakeStripView* strip_ = nullptr;
  std::optional<std::string> window_error_;
};

class FakeStripView final : public roziv::ui::StripView {
 public:
  FakeStripView(FakeToolkit& toolkit, FakeStripView** registration);
  ~FakeStripView() override;

  void set(roziv::ui::TextProperty property, std::string_view value) override;
  void set(roziv::ui::FlagProperty property, bool value) override;
  void set(roziv::ui::NumberProperty property, int value) override;
  void set(roziv::ui::ThemeFlag flag, bool value) override;
  std::string get(roziv::ui::TextProperty property) const override;
  bool get(roziv::ui::FlagProperty property) const override;
  int get(roziv::ui::NumberProperty property) const override;
  bool get(roziv::ui::ThemeFlag flag) const override;

  void update_cards(std::span<const roziv::ui::CardRow> rows) override;
  void update_pinboard_tabs(std::span<const roziv::ui::PinboardTabRow> rows) override;
  void update_kind_chips(std::span<const roziv::ui::ChipRow> rows) override;
  void update_app_chips(std::span<const roziv::ui::ChipRow> rows) override;
  void update_palette(std::span<const roziv::ui::Colour> colours) override;
  void update_choices(std::span<const roziv::ui::ChoiceRow> rows) override;

  void on(roziv::ui::Signal signal, std::function<void()> handler) override;
  void on(roziv::ui::IndexSignal signal, std::function<void(int index)> handler) override;
  void on_command(std::function<void(const std::string& name, int index)> handler) override;
  void on_search_edited(std::function<void(const std::string& text)> handler) override;
  void on_scrolled(std::function<void(float delta)> handler) override;

  void set_image_store(std::shared_ptr<const roziv::ui::ImageStore> store) override {
    image_store_ = std::move(store);
  }
  void focus_search() override { ++focus_search_calls_; }
  void focus_dialog_input() override { ++focus_dialog_input_calls_; }

  // The window is a top-level window of the Win32 stand-in, created by the
  // first show with its owner; another window coming to the front makes it
  // lose the focus.
  void set_owner(uintptr_t owner) override { owner_ = owner; }
  void show() override;
  void hide() override;
  bool shown() const override;
  void set_native_geometry(roziv::ui::NativeRect rect) override;
  roziv::ui::NativeRect native_geometry() const override;
  uintptr_t native_handle() const override { return handle_; }
  float scale() const override { return scale_; }
  void request_redraw() override { ++redraws_; }
  std::expected<v2uvad::RgbaImage, std::string> snapshot() override;
  void on_focus_lost(std::function<void()> handler) override { focus_lost_ = std::move(handler); }
  void on_close_requested(std::function<void()> handler) override { close_requested_ = std::move(handler); }

  // What the window holds.
  const std::vector<roziv::ui::CardRow>& cards() const { return cards_; }
  const std::vector<roziv::ui::PinboardTabRow>& pinboard_tabs() const { return pinboard_tabs_; }
  const std::vector<roziv::ui::ChipRow>& kind_chips() const { return kind_chips_; }
  const std::vector<roziv::ui::ChipRow>& app_chips() const { return app_chips_; }
  const std::vector<roziv::ui::Colour>& palette() const { return palette_; }
  const std::vector<roziv::ui::ChoiceRow>& choices() const { return choices_; }
  // How often the property's value changed (writes of the same value excluded).
  int changes(roziv::ui::TextProperty property) const;
  int changes(roziv::ui::FlagProperty property) const;
  int changes(roziv::ui::NumberProperty property) const;
  int focus_search_calls() const { return focus_search_calls_; }
  int focus_dialog_input_calls() const { return focus_dialog_input_calls_; }
  const roziv::ui::ImageStore* image_store() const { return image_store_.get(); }
  int redraws() const { return redraws_; }
  int shows() const { return shows_; }
  void set_scale(float scale) { scale_ = scale; }
  void fail_snapshots(std::string error) { snapshot_error_ = std::move(error); }

  // The user, through the markup. Each queues its callback (rule 1).
  // Typing: Query takes the text at once, then search_edited is queued.
  void user_types(std::string text);
  void raise(roziv::ui::Signal signal);
  void raise(roziv::ui::IndexSignal signal, int index);
  void raise_command(std::string name, int index = 0);
  void raise_scrolled(float delta);
  // The markup's own writes (a swatch click, Up and Down in a dialog).
  void markup_sets(roziv::ui::NumberProperty property, int value);
  void lose_focus();
  void request_close();

 private:
  template <typename F>
  void queue_callback(F call);

  FakeToolkit& toolkit_;
  FakeStripView** registration_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::array<std::string, roziv::ui::TEXT_PROPERTY_COUNT> texts_;
  std::array<bool, roziv::ui::FLAG_PROPERTY_COUNT> flags_{};
  std::array<int, roziv::ui::NUMBER_PROPERTY_COUNT> numbers_{};
  std::array<bool, 2> theme_{};
  std::map<std::string, int> changes_;
  std::vector<roziv::ui::CardRow> cards_;
  std::vector<roziv::ui::PinboardTabRow> pinboard_tabs_;
  std::vector<roziv::ui::ChipRow> kind_chips_;
  std::vector<roziv::ui::ChipRow> app_chips_;
  std::vector<roziv::ui::Colour> palette_;
  std::vector<roziv::ui::ChoiceRow> choices_;

  std::array<std::function<void()>, roziv::ui::SIGNAL_COUNT> plain_handlers_;
  std::array<std::function<void(int)>, roziv::ui::INDEX_SIGNAL_COUNT> index_handlers_;
  std::function<void(const std::string&, int)> command_;
  std::function<void(const std::string&)> search_edited_;
  std::function<void(float)> scrolled_;
  std::function<void()> focus_lost_;
  std::function<void()> close_requested_;

  HWND__* hwnd_ = nullptr;
  uintptr_t owner_ = 0;
  bool had_front_ = false;
  int shows_ = 0;
  roziv::ui::NativeRect geometry_;
  uintptr_t handle_ = 0;
  float scale_ = 1.0f;
  int focus_search_calls_ = 0;
  int focus_dialog_input_calls_ = 0;
  std::shared_ptr<const roziv::ui::ImageStore> image_store_;
  int redraws_ = 0;
  std::optional<std::string> snapshot_error_;
};

// The toast window: what it holds, and whether it is shown. Like the
// strip, a top-level window of the stand-in from its first show.
class FakeToastView final : public roziv::ui::ToastView {
 public:
  FakeToastView() = default;
  ~FakeToastView() override;
  FakeToastView(const FakeToastView&) = delete;
  FakeToastView& operator=(const FakeToastView&) = delete;

  void set_message(std::string_view message) override { message_ = message; }
  std::string message() const override { return message_; }
  void set_warning(bool warning) override { warning_ = warning; }
  bool warning() const override { return warning_; }
  void set(roziv::ui::ThemeFlag flag, bool value) override { theme_[size_t(flag)] = value; }
  bool get(roziv::ui::ThemeFlag flag) const override { return theme_[size_t(flag)]; }
  void set_owner(uintptr_t owner) override { owner_ = owner; }
  void show() override;
  void hide() override;
  bool shown() const override;
  void set_native_geometry(roziv::ui::NativeRect rect) override;
  roziv::ui::NativeRect native_geometry() const override;
  uintptr_t native_handle() const override { return reinterpret_cast<uintptr_t>(hwnd_); }
  float scale() const override { return 1.0f; }
  std::expected<v2uvad::RgbaImage, std::string> snapshot() override { return v2uvad::RgbaImage{}; }
  int shows() const { return shows_; }

 private:
  std::string message_;
  bool warning_ = false;
  std::array<bool, 2> theme_{true, false};
  HWND__* hwnd_ = nullptr;
  uintptr_t owner_ = 0;
  int shows_ = 0;
  roziv::ui::NativeRect geometry_;
};

}  // namespace ui_fake

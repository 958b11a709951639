#pragma once
// The controller over the fake window, a store of its own and the stand-in's
// two displays: what the controller's tests drive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_support.h"
#include "fake_ui.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/show_hide.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/testctl_display.h"
#include "win32/windows.h"

namespace ui_test {

namespace ctl = win32::testctl;
using namespace roziv::ui;
using namespace std::chrono_literals;

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    ctl::change_displays(test_displays());
    setenv("ROZIV_THEME", "dark", 1);
    unsetenv("ROZIV_TRIM");
    store_ = open_store(dir_.path());
  }
  void TearDown() override {
    controller_.reset();
    unsetenv("ROZIV_THEME");
    ctl::reset();
  }

  void start(ControllerOptions options = {}) {
    auto app = std::make_unique<TestApp>(store_);
    app_ = app.get();
    auto strip = toolkit_.create_strip_window();
    ASSERT_TRUE(strip.has_value());
    controller_ = std::make_unique<Controller>(toolkit_, std::move(*strip), std::move(app), options);
    toolkit_.advance(0ms);  // the start-up task
  }
  ui_fake::FakeStripView& strip() { return *toolkit_.strip(); }
  HWND hwnd() { return reinterpret_cast<HWND>(strip().native_handle()); }
  NativeRect rect() { return strip().native_geometry(); }
  template <typename F>
  void with(F body) {
    ASSERT_TRUE(with_state([&](UiState& state) { body(state); }));
  }
  HWND other_program(DWORD pid = 77) {
    return ctl::add_window({.pid = pid, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE,
                            .ex_style = 0, .owner = nullptr, .cloaked = 0});
  }

  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  ui_fake::FakeToolkit toolkit_;
  std::unique_ptr<Controller> controller_;
  TestApp* app_ = nullptr;
};

// A controller whose strip opens over another program's window (process 77,
// Notes.exe), over the clips a test adds first.
class OpenStripTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    target_ = other_program(77);
    ctl::add_process(77, ctl::Process{.image_path = u"C:\\Tools\\Notes.exe"});
  }

  int64_t add(v2uvad::CapturedClip clip) {
    clip.captured_at = 1'700'000'000'000 + int64_t(++added_) * 1000;
    auto outcome = store_->ingest(std::move(clip));
    EXPECT_TRUE(outcome && *outcome);
    return outcome && *outcome ? (*outcome)->id : 0;
  }
  int64_t add_text(std::string text) {
    v2uvad::CapturedClip clip;
    clip.text = std::move(text);
    return add(std::move(clip));
  }
  // Starts the controller over what was added and opens the strip for the
  // target.
  void open() {
    start();
    with([&](UiState& state) { show_strip(state, target_); });
  }
  // Forgets the pastes so far and shows the strip for the target again;
  // its results then, which each paste reorders.
  std::vector<int64_t> reopen() {
    app_->pastes.clear();
    std::vector<int64_t> ids;
    with([&](UiState& state) {
      show_strip(state, target_);
      ids = state.result_ids;
    });
    return ids;
  }
  // Runs what the window queued and what the search thread posts until
  // `done` holds (at most 10 s).
  template <typename F>
  bool settle_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      toolkit_.run_pending();
      bool met = false;
      with([&](UiState& state) { met = done(state); });
      if (met) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The search in flight has delivered its first page.
  bool searched() {
    return settle_until([](UiState& state) { return !state.first_page_pending; });
  }
  std::vector<int64_t> results() {
    std::vector<int64_t> ids;
    with([&](UiState& state) { ids = state.result_ids; });
    return ids;
  }
  UiState& state() {
    UiState* s = nullptr;
    with([&](UiState& state) { s = &state; });
    return *s;
  }
  std::string notice() { return strip().get(TextProperty::Notice); }

  HWND target_ = nullptr;
  int added_ = 0;
};

}  // namespace ui_test

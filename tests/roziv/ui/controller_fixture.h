#pragma once
// The controller over the fake window, a store of its own and the stand-in's
// two displays: what the controller's tests drive.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "controller_support.h"
#include "fake_ui.h"
#include "roziv/ui/controller.h"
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

}  // namespace ui_test

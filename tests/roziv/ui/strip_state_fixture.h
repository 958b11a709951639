#pragma once
// The state of a visible strip over the fake window and a store of its own
// in a fresh data folder: what the card and search tests drive.

#include <gtest/gtest.h>

#include <memory>

#include "controller_support.h"
#include "fake_ui.h"
#include "roziv/ui/state.h"

namespace ui_test {

class StripStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto strip = toolkit_.create_strip_window();
    ASSERT_TRUE(strip.has_value());
    state_.strip = std::move(*strip);
    state_.app = std::make_unique<TestApp>(store_);
    state_.visible = true;
  }

  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_ = open_store(dir_.path());
  ui_fake::FakeToolkit toolkit_;
  roziv::ui::UiState state_;
};

}  // namespace ui_test

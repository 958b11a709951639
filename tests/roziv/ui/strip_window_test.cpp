#include <gtest/gtest.h>

#include "ui_support.h"

namespace {

TEST(StripWindow, NeverShownWindowRendersItsBackground) {
  auto strip = ui_test::make_strip(1920, 332);
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 332u);
  EXPECT_EQ(ui_test::pixel_at(*picture, 2, 2), 0x1c1d21u);
}

}  // namespace

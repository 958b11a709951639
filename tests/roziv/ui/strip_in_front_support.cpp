// The history window in front, as the stand-in's tests need it; kept out of
// ui_support.cpp, which the Windows test program shares, since it drives the
// stand-in's controls.

#include <gtest/gtest.h>

#include "ui_support.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace ui_test {

std::unique_ptr<roziv::ui::qt::QtStripView> make_strip_in_front() {
  auto strip = make_strip();
  strip->show();
  win32::testctl::set_foreground_window(reinterpret_cast<HWND>(strip->native_handle()));
  settle();
  EXPECT_EQ(GetForegroundWindow(), reinterpret_cast<HWND>(strip->native_handle()));
  EXPECT_TRUE(strip->window().isActive());
  QQuickItem* search = find_item(strip->window(), QStringLiteral("search_field"));
  EXPECT_TRUE(search && search->hasActiveFocus());
  return strip;
}

}  // namespace ui_test

// The global hotkey between real processes: a combination that another
// process registered is refused with the system's reason, with or without
// MOD_NOREPEAT, and is free again once that process is gone; a hotkey binds
// only windows of the calling thread. Windows only.

#include <gtest/gtest.h>

#include <thread>

#include "win32/windows.h"
#include "windows/peer.h"

namespace {

using windows_tests::next_line;
using windows_tests::peer;

constexpr UINT kCtrlShift = MOD_CONTROL | MOD_SHIFT;

TEST(RealHotkey, ACombinationAnotherProcessHoldsIsRefusedUntilItEnds) {
  auto other = peer({"hotkey", std::to_string(kCtrlShift), std::to_string(0x7B)});  // Ctrl+Shift+F12
  ASSERT_TRUE(other);
  ASSERT_EQ(next_line(*other), "held");

  SetLastError(0);
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, kCtrlShift, 0x7B));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  EXPECT_FALSE(RegisterHotKey(nullptr, 1, kCtrlShift | MOD_NOREPEAT, 0x7B)) << "MOD_NOREPEAT names no other key";
  ASSERT_TRUE(RegisterHotKey(nullptr, 2, MOD_CONTROL, 0x7B)) << "another combination of the key is free";
  EXPECT_TRUE(UnregisterHotKey(nullptr, 2));

  auto third = peer({"hotkey", std::to_string(kCtrlShift), std::to_string(0x7B)});
  ASSERT_TRUE(third);
  EXPECT_EQ(next_line(*third), "busy");

  other->kill();
  other->wait();
  third->kill();
  third->wait();
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, kCtrlShift | MOD_NOREPEAT, 0x7B)) << "the ended process's hotkey went with it";
  EXPECT_TRUE(UnregisterHotKey(nullptr, 1));
}

TEST(RealHotkey, OnlyWindowsOfTheCallingThreadTakeAHotkey) {
  HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  std::thread([window] {
    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(window, 1, kCtrlShift, 0x7A));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
  }).join();
  ASSERT_TRUE(RegisterHotKey(window, 1, kCtrlShift, 0x7A));
  EXPECT_TRUE(UnregisterHotKey(window, 1));
  SetLastError(0);
  EXPECT_FALSE(UnregisterHotKey(window, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
  DestroyWindow(window);
}

}  // namespace

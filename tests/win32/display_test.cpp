// The stand-in's monitors, DPI and DWM records, and the bridge of a window
// library of its own: listeners, the pumped queue, activation.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "win32/native.h"
#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/testctl_display.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using win32::native::Display;

// Points to a vector local to the running test, so the test sets it back to null before that
// vector goes. Being per thread, it records only what this thread's windows handle.
thread_local std::vector<MSG>* t_log = nullptr;

// Logs before answering, so the order of the log is the order in which messages were handled.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (t_log) t_log->push_back(MSG{hwnd, msg, wparam, lparam, 0, {}, 0});
  // A fixed answer that the default procedure would not give, so a sender can tell that its
  // message got here.
  if (msg == WM_APP + 1) return 7;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Takes edges, as the monitor tables do, and turns them into the position and size that the API
// wants. The window is created hidden.
HWND make(RECT rect = {0, 0, 10, 10}) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = u"display.test";
    RegisterClassExW(&wc);
    return true;
  }();
  (void)registered;
  return CreateWindowExW(0, u"display.test", u"", WS_POPUP, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
}

// Two monitors side by side, the second at 144 dpi, as the UI tests' screens.
std::vector<Display> two_monitors() {
  // The work areas end at 1040, leaving 40 pixels for a taskbar. The second monitor starts at x =
  // 1920, exactly where the first one ends.
  return {Display{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
          Display{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144}};
}

using Displays = test_support::StandInTest;

TEST_F(Displays, WindowsAndPointsFindTheirMonitorWithItsWorkAreaAndDpi) {
  win32::native::set_displays(two_monitors());
  struct Case {
    RECT window;
    DWORD flags;
    int monitor;  // -1: none
  };
  // The largest overlap decides. The window from 1800 to 2400 has 120 pixels on the first monitor
  // and 480 on the second; the one from 1700 to 2000 has 220 and 80. The last case lies where
  // Windows parks minimised windows.
  const Case cases[] = {
      {{100, 100, 500, 400}, MONITOR_DEFAULTTONEAREST, 0},
      {{1800, 0, 2400, 100}, MONITOR_DEFAULTTONEAREST, 1},     // mostly on the second
      {{1700, 0, 2000, 100}, MONITOR_DEFAULTTONEAREST, 0},     // mostly on the first
      {{5000, 0, 5100, 100}, MONITOR_DEFAULTTONEAREST, 1},     // off every screen: the nearest
      {{5000, 0, 5100, 100}, MONITOR_DEFAULTTOPRIMARY, 0},
      {{-32000, -32000, -30400, -31600}, MONITOR_DEFAULTTONULL, -1},
  };
  for (const Case& c : cases) {
    HWND hwnd = make(c.window);
    const HMONITOR monitor = MonitorFromWindow(hwnd, c.flags);
    // Without a monitor there is nothing more to ask, so the case ends here and has to destroy its
    // window itself.
    if (c.monitor < 0) {
      EXPECT_EQ(monitor, nullptr);
      DestroyWindow(hwnd);
      continue;
    }
    ASSERT_NE(monitor, nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    // The case's index is also the index into the configured list, so the expected work area and
    // DPI come from there.
    const Display want = two_monitors()[size_t(c.monitor)];
    EXPECT_EQ(info.rcWork.left, want.work.left) << c.window.left;
    EXPECT_EQ(info.rcWork.bottom, want.work.bottom);
    // The first monitor in the list is the primary one.
    EXPECT_EQ(info.dwFlags, c.monitor == 0 ? MONITORINFOF_PRIMARY : 0u);
    UINT x = 0, y = 0;
    ASSERT_EQ(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, want.dpi);
    // A window takes the DPI of its nearest monitor.
    if (c.flags == MONITOR_DEFAULTTONEAREST) {
      // Checked only for the nearest-monitor cases, because with the other flags the monitor found
      // need not be the one that sets the window's DPI.
      EXPECT_EQ(GetDpiForWindow(hwnd), want.dpi);
    }
    DestroyWindow(hwnd);
  }
  // x = 1920 belongs to the second monitor, as a rectangle's right edge is exclusive. Flag 0 is
  // MONITOR_DEFAULTTONULL, so no fallback can hide a miss.
  HWND on_second = make({1920, 0, 1930, 10});
  EXPECT_EQ(MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL), MonitorFromWindow(on_second, 0));
  DestroyWindow(on_second);
  EXPECT_EQ(MonitorFromPoint(POINT{-5, 10}, MONITOR_DEFAULTTONULL), nullptr);

  MONITORINFO wrong_size{};
  // The caller states the size of its structure, and 24 is less than a MONITORINFO takes.
  wrong_size.cbSize = 24;
  EXPECT_FALSE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, 0), &wrong_size));
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));
  UINT x = 0, y = 0;
  EXPECT_NE(GetDpiForMonitor(nullptr, MDT_EFFECTIVE_DPI, &x, &y), S_OK);
  // 0 is how this call reports an invalid window.
  EXPECT_EQ(GetDpiForWindow(nullptr), 0u);
  EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
}

TEST_F(Displays, ADisplayChangeTellsEveryTopLevelWindowWhatChanged) {
  win32::native::set_displays(two_monitors());
  std::vector<MSG> log;
  t_log = &log;
  HWND first = make({0, 700, 1920, 1040});
  // Made last, so it is in front of first and is told first in each list below.
  HWND second = make({1920, 700, 3840, 1040});
  // Clears the log before pumping, so each call returns only what arrived since the last one. The
  // log itself stays filled afterwards, so parameters can still be checked.
  const auto received = [&] {
    log.clear();
    win32::native::pump_messages();
    std::vector<std::pair<HWND, UINT>> got;
    for (const MSG& m : log) got.emplace_back(m.hwnd, m.message);
    return got;
  };

  // The taskbar grows on the first monitor: only the work area changed.
  // Windows are told front to back.
  auto displays = two_monitors();
  // The monitor's own rectangle is unchanged, which is why WM_SETTINGCHANGE comes without
  // WM_DISPLAYCHANGE.
  displays[0].work.bottom = 1000;
  ctl::change_displays(displays);
  EXPECT_EQ(received(), (std::vector<std::pair<HWND, UINT>>{{second, WM_SETTINGCHANGE}, {first, WM_SETTINGCHANGE}}));

  // The second monitor goes to 96 dpi: its window learns the new DPI.
  displays[1].dpi = 96;
  ctl::change_displays(displays);
  // The first window gets nothing, because its monitor's DPI stayed the same.
  EXPECT_EQ(received(), (std::vector<std::pair<HWND, UINT>>{{second, WM_DPICHANGED}}));
  // The low word holds the horizontal DPI and the high word the vertical one: 96 * 65536 + 96 =
  // 6291552.
  EXPECT_EQ(log[0].wParam, WPARAM(96 << 16 | 96));

  // The second monitor is unplugged.
  ctl::change_displays({displays[0]});
  // Each window gets both its messages before the next window gets one. No WM_DPICHANGED follows,
  // since both monitors were already at 96 dpi.
  EXPECT_EQ(received(), (std::vector<std::pair<HWND, UINT>>{{second, WM_DISPLAYCHANGE},
                                                            {second, WM_SETTINGCHANGE},
                                                            {first, WM_DISPLAYCHANGE},
                                                            {first, WM_SETTINGCHANGE}}));
  t_log = nullptr;
  DestroyWindow(first);
  DestroyWindow(second);
}

TEST_F(Displays, DwmAttributesAffinityAndTrimsAreRecorded) {
  HWND hwnd = make();
  const DWORD round = DWMWCP_ROUND;
  EXPECT_EQ(DwmSetWindowAttribute(hwnd, DWMWA_WINDOW_CORNER_PREFERENCE, &round, sizeof(round)), S_OK);
  const DWORD backdrop = DWMSBT_TRANSIENTWINDOW;
  // Fails one call only: the first attempt below gets E_FAIL and the same call repeated succeeds.
  ctl::fail_next_dwm_attribute(DWMWA_SYSTEMBACKDROP_TYPE, E_FAIL);
  EXPECT_EQ(DwmSetWindowAttribute(hwnd, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop)), E_FAIL);
  EXPECT_EQ(DwmSetWindowAttribute(hwnd, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop)), S_OK);
  // With the backdrop switched off the same valid call is refused as an unknown attribute would
  // be. It is switched on again right after, before the remaining checks.
  win32::native::set_system_backdrop(false);
  EXPECT_EQ(DwmSetWindowAttribute(hwnd, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof(backdrop)), E_INVALIDARG);
  win32::native::set_system_backdrop(true);
  // The value is a DWORD, so size 2 is refused. The next call has the right size but no window,
  // which gives a different error.
  EXPECT_EQ(DwmSetWindowAttribute(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE, &round, 2), E_INVALIDARG);
  EXPECT_EQ(DwmSetWindowAttribute(nullptr, DWMWA_USE_IMMERSIVE_DARK_MODE, &round, 4), E_HANDLE);
  // Margins of -1 extend the frame over the whole client area.
  const MARGINS all{-1, -1, -1, -1};
  EXPECT_EQ(DwmExtendFrameIntoClientArea(hwnd, &all), S_OK);
  EXPECT_TRUE(SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE));
  // 5 is not an affinity value; the count of one call below shows that the refused call was not
  // recorded.
  EXPECT_FALSE(SetWindowDisplayAffinity(hwnd, 5));

  const ctl::DwmRecord record = ctl::dwm_record(hwnd);
  // Exactly these two: the refused dark mode calls left no entry, and the later refusal did not
  // remove the backdrop set before it.
  EXPECT_EQ(record.attributes, (std::map<DWORD, DWORD>{{DWMWA_WINDOW_CORNER_PREFERENCE, DWMWCP_ROUND},
                                                       {DWMWA_SYSTEMBACKDROP_TYPE, DWMSBT_TRANSIENTWINDOW}}));
  ASSERT_TRUE(record.frame.has_value());
  EXPECT_EQ(record.frame->cyBottomHeight, -1);
  EXPECT_EQ(record.affinity, WDA_EXCLUDEFROMCAPTURE);
  EXPECT_EQ(record.affinity_calls, 1);

  // Passing -1 for both sizes asks Windows to trim the working set. The next call sets ordinary
  // limits, so the count stays at 1.
  EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)));
  EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), 4096, 8192));
  EXPECT_EQ(ctl::working_set_trims(), 1u);
  DestroyWindow(hwnd);
}

// A window library's bridge follows what the stand-in does to its window, on
// whichever thread did it, and its thread's queue is pumped, not read.
TEST_F(Displays, BridgeListenerHearsChangesAndItsThreadIsWokenForMessages) {
  HWND mine = make();
  int changes = 0;
  win32::native::set_listener(mine, [&] { ++changes; });
  // Atomic because the waker is called for messages that the sender thread posts and sends.
  std::atomic<int> wakes = 0;
  win32::native::set_thread_waker([&] { ++wakes; });

  // Moving, sizing and making the window topmost in one call counts as a single change; showing it
  // is the second.
  SetWindowPos(mine, HWND_TOPMOST, 0, 708, 1920, 332, SWP_NOACTIVATE);
  ShowWindow(mine, SW_SHOWNA);
  EXPECT_EQ(changes, 2);
  HWND other = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE,
                                .ex_style = 0, .owner = nullptr, .cloaked = 0});
  ctl::set_foreground_window(other);
  // Adding the other window was no change for this one, but the new foreground window is.
  EXPECT_EQ(changes, 3);

  // The user activates the library's window: it is in front whatever the rule.
  ctl::set_foreground_rule(ctl::ForegroundRule::RefuseAlways);
  // Goes through the bridge rather than SetForegroundWindow, which the rule just set would refuse.
  win32::native::set_foreground(mine);
  EXPECT_EQ(GetForegroundWindow(), mine);
  EXPECT_EQ(GetFocus(), mine);
  EXPECT_EQ(changes, 4);

  // Another thread posts and sends: the waker is called, and pumping runs both.
  std::vector<MSG> log;
  t_log = &log;
  // The send blocks until this thread pumps, so it must come from another thread. The loop below
  // waits for two wakes, one per message, so both are pending before the pump and their order can
  // be checked.
  std::thread sender([&] {
    PostMessageW(mine, WM_APP + 2, 1, 0);
    EXPECT_EQ(SendMessageW(mine, WM_APP + 1, 2, 0), 7);
  });
  while (wakes < 2) std::this_thread::yield();
  win32::native::pump_messages();
  sender.join();
  win32::native::pump_messages();
  ASSERT_EQ(log.size(), 2u);
  // The post was made first, yet the sent message is handled before it.
  EXPECT_EQ(log[0].message, WM_APP + 1u) << "sent messages first";
  EXPECT_EQ(log[1].message, WM_APP + 2u);
  t_log = nullptr;

  // A window that goes takes its listener along.
  win32::native::set_thread_waker({});
  // The waker is removed before this because it refers to a local counter. After this call the
  // listener, which refers to changes, must not run again.
  DestroyWindow(mine);
  const int before = changes;
  // Hiding the window in front changes the foreground, which the listener would have been told of
  // before.
  ShowWindow(other, SW_HIDE);
  EXPECT_EQ(changes, before);
}

}  // namespace

// The stand-in's top-level windows, sent messages, foreground rules, input
// and shell behave as the documented API does where the Windows layer
// relies on it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_support/stand_in.h"
#include "test_support/temp_dir.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;

// The window another thread answers with, for windows that send onwards.
std::atomic<HWND> g_forward{nullptr};
// Null means no logging. Each thread has its own pointer, so a test records only messages handled
// on its own thread; it must be reset before the vector it points to goes out of scope.
thread_local std::vector<MSG>* t_log = nullptr;

// The log entry comes first, so it holds the parameters as they arrived, before any branch answers
// or changes something.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (t_log) t_log->push_back(MSG{hwnd, msg, wparam, lparam, 0, {}, 0});
  // The answer depends on wparam, so a test can tell that its own message was handled: 7 gives
  // 107. A plain 0 means the procedure did not run.
  if (msg == WM_APP + 1) return 100 + static_cast<LRESULT>(wparam);
  // The nested send gives 100 + 5 = 105, and adding 1000 makes 1105, which proves that both
  // procedures ran.
  if (msg == WM_APP + 2) return SendMessageW(g_forward, WM_APP + 1, 5, 0) + 1000;  // sends back to the sender's thread
  // The system reads styleNew back after this message, so the added frame bit ends up in the
  // window's real style.
  if (msg == WM_STYLECHANGING && static_cast<int>(wparam) == GWL_STYLE) {
    reinterpret_cast<STYLESTRUCT*>(lparam)->styleNew |= WS_THICKFRAME;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Every window gets the title "title" whatever its class, which the search by title relies on.
HWND make(DWORD style = WS_VISIBLE, DWORD ex_style = 0, HWND parent = nullptr, const char16_t* cls = u"desk.test") {
  // The initialiser of a local static runs once even when several threads get here together. That
  // matters because tests also make windows on threads of their own.
  static const bool registered = [] {
    for (const char16_t* name : {u"desk.test", u"desk.other"}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = proc;
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
    return true;
  }();
  (void)registered;
  return CreateWindowExW(ex_style, cls, u"title", style, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
}

using Desktop = test_support::StandInSessionTest;

TEST_F(Desktop, TopLevelWindowsKeepOneZOrderThatEnumerationAndFindingFollow) {
  // A new window goes in front of the others in its band, so the order of these calls decides the
  // z-order checked below.
  HWND back = make(0);  // hidden windows are enumerated and found too
  HWND topmost = make(WS_VISIBLE, WS_EX_TOPMOST, nullptr, u"desk.other");
  HWND front = make();
  HWND message_only = make(0, 0, HWND_MESSAGE);
  HWND child = make(WS_CHILD | WS_VISIBLE, 0, front);
  HWND foreign = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE,
                                  .ex_style = 0, .owner = nullptr, .cloaked = 0});
  // back, front and foreign were made in that order, so the newest leads: foreign, front, back.
  // The topmost window stays ahead of them although it is older.
  EXPECT_EQ(ctl::z_order(), (std::vector<HWND>{topmost, foreign, front, back}));
  std::vector<HWND> seen;
  // A callback for the API cannot capture, so the vector travels through the LPARAM. Returning
  // TRUE keeps the enumeration going.
  EnumWindows([](HWND h, LPARAM l) { reinterpret_cast<std::vector<HWND>*>(l)->push_back(h); return TRUE; },
              reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen, ctl::z_order()) << "no message-only or child window";
  // Names match without regard to case, and the search runs front to back: front and back share
  // this class, and front comes first.
  EXPECT_EQ(FindWindowW(u"DESK.TEST", nullptr), front);
  EXPECT_EQ(FindWindowW(u"notepad", nullptr), foreign);
  // Three top-level windows bear this title; the topmost one is met first.
  EXPECT_EQ(FindWindowW(nullptr, u"TITLE"), topmost);
  EXPECT_EQ(GetWindow(front, GW_HWNDNEXT), back);
  EXPECT_EQ(GetWindow(front, GW_HWNDPREV), foreign);

  // This gives topmost, foreign, back, front; raising back then puts it ahead of foreign but still
  // behind the topmost window.
  ASSERT_TRUE(SetWindowPos(front, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  ASSERT_TRUE(BringWindowToTop(back));
  EXPECT_EQ(ctl::z_order(), (std::vector<HWND>{topmost, back, foreign, front})) << "topmost stays in front";
  EXPECT_TRUE(IsWindowVisible(child));
  ShowWindow(front, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child)) << "a child shows only with its parent";
  // The child goes before its parent: destroying front would take the child along, and the child's
  // own DestroyWindow would then fail.
  for (HWND h : {child, front, back, topmost, message_only}) EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(ctl::z_order(), std::vector<HWND>{foreign});
}

TEST_F(Desktop, SentMessagesWaitForTheWindowsThreadWhichMaySendBack) {
  HWND mine = make();
  // Set before any WM_APP + 2 is sent, because the procedure reads it on the other thread.
  g_forward = mine;
  std::promise<HWND> made;
  std::atomic<bool> stop = false;
  std::thread owner([&] {
    // A window belongs to the thread that made it, so it has to be created in here for messages to
    // be handled here.
    HWND theirs = make(0, 0, HWND_MESSAGE);
    made.set_value(theirs);
    MSG msg;
    while (!stop && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(theirs);
  });
  HWND theirs = made.get_future().get();
  // Blocks until the owner's GetMessageW call runs the procedure, which answers 100 + 7.
  EXPECT_EQ(SendMessageW(theirs, WM_APP + 1, 7, 0), 107);
  // Their procedure sends to this thread's window while this thread waits.
  EXPECT_EQ(SendMessageW(theirs, WM_APP + 2, 0, 0), 1105);
  stop = true;
  // The owner may be asleep in GetMessageW, where it cannot see the flag. This message wakes it,
  // and as the flag is set first, the loop ends on its next check.
  PostMessageW(theirs, WM_NULL, 0, 0);
  owner.join();
  EXPECT_FALSE(IsWindow(theirs));
  // A live window would answer 100, so 0 shows that nothing handled the message.
  EXPECT_EQ(SendMessageW(theirs, WM_APP + 1, 0, 0), 0);
  DestroyWindow(mine);
}

TEST_F(Desktop, AThreadThatEndsTakesItsWindowsAndAnswersWhatWasSentToIt) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread owner([&] {
    made.set_value(make());
    // Without a message loop the send below cannot be answered while this thread lives, so only
    // the thread's end can release the sender.
    release.get_future().wait();  // never pumps its queue
  });
  HWND theirs = made.get_future().get();
  // The procedure would have answered 101; 0 means the send was given up.
  std::thread sender([&] { EXPECT_EQ(SendMessageW(theirs, WM_APP + 1, 1, 0), 0); });
  // Gives the sender time to be waiting already. If it is late, it finds the window gone and gets
  // 0 as well.
  std::this_thread::sleep_for(20ms);
  release.set_value();
  owner.join();
  sender.join();
  EXPECT_FALSE(IsWindow(theirs));
}

TEST_F(Desktop, StyleChangesAreAnnouncedAndTheProcedureMayAdjustThem) {
  std::vector<MSG> log;
  t_log = &log;
  HWND hwnd = make(WS_VISIBLE | WS_POPUP);
  // Drops the messages sent during creation, so that the count below covers the style change
  // alone.
  log.clear();
  // The call returns the style from before the change.
  EXPECT_EQ(static_cast<DWORD>(SetWindowLongPtrW(hwnd, GWL_STYLE, WS_POPUP | WS_VISIBLE | WS_SYSMENU)),
            WS_VISIBLE | WS_POPUP);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, WM_STYLECHANGING);
  EXPECT_EQ(log[1].message, WM_STYLECHANGED);
  EXPECT_EQ(static_cast<int>(log[0].wParam), GWL_STYLE);
  // WS_THICKFRAME was not asked for: the procedure added it during WM_STYLECHANGING.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME);
  t_log = nullptr;
  DestroyWindow(hwnd);
}

TEST_F(Desktop, ForegroundFollowsTheSystemsRuleAndAttachedInput) {
  HWND other = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE,
                                .ex_style = 0, .owner = nullptr, .cloaked = 0});
  const DWORD other_thread = GetWindowThreadProcessId(other, nullptr);
  HWND mine = make();
  ctl::set_foreground_window(other);
  // Set after other was put in front, so this program starts without the foreground and without
  // attached input.
  ctl::set_foreground_rule(ctl::ForegroundRule::RefuseUnlessAttached);
  EXPECT_FALSE(SetForegroundWindow(mine));
  // SetFocus returns the window that had the focus before; this thread had none.
  EXPECT_EQ(SetFocus(mine), nullptr);
  // A thread cannot be attached to itself, nor to a thread id that does not exist.
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), GetCurrentThreadId(), TRUE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), 12345678, TRUE));
  ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), other_thread, TRUE));
  EXPECT_EQ(GetFocus(), other) << "attached input shares the focus";
  EXPECT_TRUE(SetForegroundWindow(mine));
  EXPECT_EQ(GetForegroundWindow(), mine);
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), other_thread, FALSE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), other_thread, FALSE)) << "not attached any more";
  // Now the program owns the foreground, so it may pass it on.
  EXPECT_TRUE(SetForegroundWindow(other));
  // From here on being in front or attached no longer helps.
  ctl::set_foreground_rule(ctl::ForegroundRule::RefuseAlways);
  EXPECT_FALSE(SetForegroundWindow(mine));
  // Starts at 1, so the 0 checked below must have been written by the call. The attribute is a
  // DWORD, hence size 2 is refused and 4 accepted.
  DWORD cloaked = 1;
  EXPECT_EQ(DwmGetWindowAttribute(other, DWMWA_CLOAKED, &cloaked, 2), E_INVALIDARG);
  EXPECT_EQ(DwmGetWindowAttribute(other, DWMWA_CLOAKED, &cloaked, 4), S_OK);
  EXPECT_EQ(cloaked, 0u);
  ShowWindow(other, SW_HIDE);
  EXPECT_EQ(GetForegroundWindow(), nullptr) << "a hidden window is not in front";
  DestroyWindow(mine);
}

TEST_F(Desktop, KeysAreHeldByTheUserAndInjectedInputIsRecordedWithItsMoment) {
  // Pressed without a duration, so it stays down until the injected key-up further on.
  ctl::press_key(VK_RCONTROL);
  // Taken before the press, so the time measured later is never shorter than the time since the
  // press. Under 30 ms, the key must still have been down when it was read.
  const auto pressed = std::chrono::steady_clock::now();
  ctl::press_key(VK_SHIFT, 30ms);
  // The high bit tells whether the key is down at this moment.
  const bool shift_held = GetAsyncKeyState(VK_LSHIFT) & 0x8000;
  // Only a machine that stalled past the 30 ms finds it let go already.
  if (std::chrono::steady_clock::now() - pressed < 30ms) {
    EXPECT_TRUE(shift_held) << "a plain Shift is the left one";
  }
  EXPECT_TRUE(GetAsyncKeyState(VK_CONTROL) & 0x8000);
  EXPECT_TRUE(GetAsyncKeyState(VK_RCONTROL) & 0x8000);
  EXPECT_FALSE(GetAsyncKeyState(VK_LCONTROL) & 0x8000);
  std::this_thread::sleep_for(40ms);
  EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000) << "released after its time";

  HWND front = ctl::add_window({.pid = 9, .class_name = u"Notepad", .title = u"", .style = WS_VISIBLE,
                                .ex_style = 0, .owner = nullptr, .cloaked = 0});
  ctl::set_foreground_window(front);
  // The sequence number of this copy is compared with the one recorded alongside the input.
  const DWORD seq = ctl::copy({});
  INPUT up{};
  up.type = INPUT_KEYBOARD;
  up.ki.wVk = VK_RCONTROL;
  // Both Ctrl keys share scan code 0x1D; the extended-key flag below is what marks the right one.
  up.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_RCONTROL, MAPVK_VK_TO_VSC));
  up.ki.dwFlags = KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY;
  // The refused call must leave no record either, which is why exactly one input is expected
  // afterwards.
  EXPECT_EQ(SendInput(1, &up, sizeof(INPUT) - 8), 0u) << "the size must be the structure's";
  EXPECT_EQ(SendInput(1, &up, sizeof(INPUT)), 1u);
  EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) & 0x8000) << "an injected key-up releases the key";
  const std::vector<ctl::SentInput> sent = ctl::sent_inputs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].foreground, front);
  EXPECT_EQ(sent[0].clipboard_seq, seq);
  EXPECT_EQ(sent[0].inputs[0].ki.wScan, 0x1D);
}

TEST_F(Desktop, TheShellOpensKnownSchemesAndExistingPathsOnly) {
  test_support::TempDir dir;
  const std::string existing = dir.path().string();
  // Widens char by char, which is right for a path of ASCII characters.
  const std::u16string existing16(existing.begin(), existing.end());
  // ShellExecuteW reports success as a value above 32. Of the failures here, 31 means that nothing
  // is associated with the target and 2 that the file was not found.
  const std::pair<std::u16string, intptr_t> cases[] = {
      {u"https://example.com", 42}, {u"MAILTO:a@b.c", 42},      {u"ms-settings:x", 31},
      {existing16, 42},             {u"C:\\nowhere\\x.txt", 2}, {u"", 2},
  };
  for (const auto& [file, expected] : cases) {
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)),
              expected);
  }
  // Refused requests are recorded too, so the count equals the number of cases.
  EXPECT_EQ(ctl::shell_executions().size(), std::size(cases));
  EXPECT_EQ(MessageBoxW(nullptr, u"Roziv could not start", u"Roziv", MB_OK | MB_ICONERROR), IDOK);
  ASSERT_EQ(ctl::message_boxes().size(), 1u);
  EXPECT_EQ(ctl::message_boxes()[0].text, u"Roziv could not start");
}

}  // namespace

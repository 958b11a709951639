// The stand-in's semantics that the Windows layer relies on.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;

// The low byte goes out before the high byte, the little-endian order Windows uses for UTF-16, so
// u"a" becomes 0x61, 0x00. No terminator is added; a caller that needs a NUL must put it in the
// view.
std::vector<uint8_t> bytes_of(std::u16string_view units) {
  std::vector<uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// Records every message a window receives, on its own thread.
struct Recorder {
  // The pointer is per thread because a window procedure runs on the thread that owns the window.
  // A test points it at a local vector and must set it back to null before that vector goes away.
  static inline thread_local std::vector<MSG>* log = nullptr;
  // Sent messages arrive here directly, but posted ones only once a loop dispatches them. Posting
  // the quit on WM_DESTROY is what lets a GetMessageW loop on the owning thread end after
  // DestroyWindow.
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (log) log->push_back(MSG{hwnd, msg, w, l, 0, {}, 0});
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, w, l);
  }
};

HWND make_window() {
  // The static runs the registration once per process, however many windows and threads ask, since
  // registering the same class name twice fails.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Recorder::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"test.recorder";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  // The class name differs in case from the registered one, so creation also depends on class
  // names comparing without case. The window belongs to the calling thread, which alone can
  // receive its messages.
  return CreateWindowExW(0, u"TEST.Recorder", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

using StandIn = test_support::StandInTest;

TEST_F(StandIn, RegisteredFormatsShareOneIdPerNameIgnoringCase) {
  UINT a = RegisterClipboardFormatW(u"Roziv Test Format");
  UINT b = RegisterClipboardFormatW(u"roziv TEST format");
  UINT c = RegisterClipboardFormatW(u"Roziv Other Format");
  // Registered formats take ids from 0xC000 up, clear of the predefined ones such as
  // CF_UNICODETEXT.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_GE(c, 0xC000u);
  EXPECT_EQ(RegisterClipboardFormatW(u""), 0u);

  // The failure is set up in one casing and triggered in another, so the injected name has to
  // match without case too.
  ctl::fail_registration("ROZIV FAILING format");
  EXPECT_EQ(RegisterClipboardFormatW(u"Roziv Failing Format"), 0u);
}

TEST_F(StandIn, GlobalMemoryKeepsItsSizeAndRejectsUnknownHandles) {
  size_t before = ctl::live_global_blocks();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 5);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(GlobalSize(mem), 5u);
  auto* p = static_cast<uint8_t*>(GlobalLock(mem));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "hello", 5);
  GlobalUnlock(mem);
  EXPECT_EQ(ctl::live_global_blocks(), before + 1);
  EXPECT_EQ(GlobalFree(mem), nullptr);
  EXPECT_EQ(ctl::live_global_blocks(), before);

  EXPECT_EQ(GlobalLock(mem), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(mem), 0u);
  // GlobalFree reports failure by handing the handle back, and success by returning null as above.
  EXPECT_EQ(GlobalFree(mem), mem);
  // One tebibyte: the request has to come back as null rather than throw or abort.
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T{1} << 40), nullptr);
}

TEST_F(StandIn, ClipboardOwnsDataPutOnItAndFreesItWhenEmptied) {
  size_t before = ctl::live_global_blocks();
  HWND hwnd = make_window();
  ASSERT_TRUE(OpenClipboard(hwnd));
  DWORD seq0 = GetClipboardSequenceNumber();
  // Emptying makes the window passed to OpenClipboard the owner, which the GetClipboardOwner check
  // below relies on.
  ASSERT_TRUE(EmptyClipboard());
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 2);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, mem), mem);
  EXPECT_EQ(GlobalFree(mem), mem) << "clipboard memory is not the writer's to free";
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), mem);
  EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_GT(GetClipboardSequenceNumber(), seq0);
  EXPECT_EQ(GetClipboardOwner(), hwnd);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr) << "reading needs the clipboard open";
  EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);

  ASSERT_TRUE(OpenClipboard(hwnd));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  // The second EmptyClipboard has to release the block stored above, because the test could not
  // free it itself.
  EXPECT_EQ(ctl::live_global_blocks(), before);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  DestroyWindow(hwnd);
}

TEST_F(StandIn, SequenceNumberIsNeverZeroAndMovesWithEveryCopy) {
  DWORD first = GetClipboardSequenceNumber();
  EXPECT_NE(first, 0u);
  DWORD after = ctl::copy({{CF_UNICODETEXT, bytes_of(u"a")}});
  EXPECT_GT(after, first);
  EXPECT_EQ(GetClipboardSequenceNumber(), after);
}

// Two promises fix the order: the other thread holds the clipboard before this one tries it, and
// keeps it until the failures have been checked. Both pass a null window, so the holder has to be
// told apart by thread.
TEST_F(StandIn, OpenClipboardFailsWhileAnotherOwnerHoldsIt) {
  std::promise<void> opened, release;
  std::thread other([&] {
    EXPECT_TRUE(OpenClipboard(nullptr));
    opened.set_value();
    release.get_future().wait();
    EXPECT_TRUE(CloseClipboard());
  });
  opened.get_future().wait();
  // These are EXPECTs because an ASSERT would return while the other thread is still joinable, and
  // destroying a joinable std::thread terminates the program.
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CloseClipboard());
  release.set_value();
  other.join();
  EXPECT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(CloseClipboard());

  // Two opens are refused even though nobody holds the clipboard, and the third gets through.
  ctl::refuse_next_opens(2);
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_FALSE(OpenClipboard(nullptr));
  EXPECT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(CloseClipboard());

  const auto held = std::chrono::steady_clock::now();
  ctl::hold_open_for(std::chrono::milliseconds(30));
  if (OpenClipboard(nullptr)) {
    // Only a machine that stalled past the hold may open it already.
    EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(30));
    CloseClipboard();
  }
  // 40 ms outlasts the 30 ms hold, so the next open has to succeed.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(CloseClipboard());
  // Refused opens count as well: one on the other thread, two here around its release, three
  // around the injected refusals, one during the hold and one after it make 8.
  EXPECT_EQ(ctl::open_attempts(), 8);
}

TEST_F(StandIn, ListenersHearOfAChangeWhenTheClipboardCloses) {
  std::vector<MSG> log;
  Recorder::log = &log;
  HWND hwnd = make_window();
  ASSERT_TRUE(AddClipboardFormatListener(hwnd));

  // Opening and closing without a change tells nobody.
  ASSERT_TRUE(OpenClipboard(hwnd));
  ASSERT_TRUE(CloseClipboard());
  ctl::copy({{CF_UNICODETEXT, bytes_of(u"x")}}, 4242);
  // This marker is posted after the copy, so it arrives behind any notification and gives the loop
  // a sure end. A second WM_CLIPBOARDUPDATE, say from the empty open and close, would show up
  // before it.
  PostMessageW(hwnd, WM_APP, 0, 0);

  MSG msg;
  std::vector<UINT> got;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    got.push_back(msg.message);
    if (msg.message == WM_APP) break;
  }
  EXPECT_EQ(got, (std::vector<UINT>{WM_CLIPBOARDUPDATE, WM_APP}));

  DWORD pid = 0;
  // The copy was made in the name of process 4242, so the owner window has to report that id and
  // not this process's.
  GetWindowThreadProcessId(GetClipboardOwner(), &pid);
  EXPECT_EQ(pid, 4242u);

  ASSERT_TRUE(RemoveClipboardFormatListener(hwnd));
  DestroyWindow(hwnd);
  Recorder::log = nullptr;
}

TEST_F(StandIn, DestroyWindowSendsDestroyThenNcDestroyAndTheLoopEnds) {
  std::vector<MSG> log;
  Recorder::log = &log;
  HWND hwnd = make_window();
  ASSERT_NE(hwnd, nullptr);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  PostMessageW(hwnd, WM_APP + 7, 1, 2);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  DispatchMessageW(&msg);
  // Dropping what creation and the dispatched message recorded leaves the count of 2 below to
  // DestroyWindow alone.
  log.clear();
  ASSERT_TRUE(DestroyWindow(hwnd));
  // Both messages are already logged with no loop running, because DestroyWindow sends them
  // straight to the procedure before it returns.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, WM_DESTROY);
  EXPECT_EQ(log[1].message, WM_NCDESTROY);
  // The WM_DESTROY handler posted the quit, and GetMessageW returns FALSE for WM_QUIT.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_APP, 0, 0));
  Recorder::log = nullptr;
}

TEST_F(StandIn, MessagesPostedFromAnotherThreadReachTheWindowsOwnThread) {
  std::promise<HWND> created;
  std::atomic<DWORD> handled_on{0};
  std::thread owner([&] {
    std::vector<MSG> log;
    Recorder::log = &log;
    HWND hwnd = make_window();
    created.set_value(hwnd);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_APP + 1) {
        handled_on = GetCurrentThreadId();
        // Destroying the window here runs the recorder on this thread, which posts the quit that
        // makes the next GetMessageW return 0 and end the thread.
        DestroyWindow(hwnd);
      }
    }
    Recorder::log = nullptr;
  });
  HWND hwnd = created.get_future().get();
  EXPECT_FALSE(DestroyWindow(hwnd)) << "only the owning thread destroys a window";
  // Since this thread may not destroy the window, it asks the owner to do so by message; the join
  // then waits for that to happen.
  ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, 0, 0));
  owner.join();
  // Zero is the starting value, so it would mean the message was never handled.
  EXPECT_NE(handled_on.load(), 0u);
  EXPECT_NE(handled_on.load(), GetCurrentThreadId());
}

TEST_F(StandIn, PeekMessageTakesOrLeavesTheFirstMatchAndNeverWaits) {
  HWND first = make_window();
  HWND second = make_window();
  MSG msg{};
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "an empty queue answers at once";
  PostMessageW(first, WM_APP + 1, 1, 0);
  PostMessageW(second, WM_APP + 2, 2, 0);
  PostMessageW(first, WM_APP + 3, 3, 0);

  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1);
  ASSERT_TRUE(PeekMessageW(&msg, second, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP + 2) << "only that window's messages";
  // The filter picks the third message from behind two others, which must stay queued.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP + 3, WM_APP + 3, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  // The first window's WM_APP + 3 is gone, its WM_APP + 1 lies below the range, and WM_APP + 2
  // belongs to the second window.
  EXPECT_FALSE(PeekMessageW(&msg, first, WM_APP + 2, WM_APP + 3, PM_REMOVE)) << "taken, and the rest do not match";
  // The quit is requested while two posted messages still wait, and it must not overtake them: the
  // loop below gets both before WM_QUIT appears.
  PostQuitMessage(4);
  for (UINT expected : {WM_APP + 1, WM_APP + 2}) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, expected) << "left where they were, in order";
  }
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(first);
  DestroyWindow(second);
  // Destroying the windows made the recorder post another quit, so this drains the thread's queue.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST_F(StandIn, SetTimerWithTheSameIdRestartsItAndKillTimerStopsIt) {
  std::vector<MSG> log;
  Recorder::log = &log;
  HWND hwnd = make_window();
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(SetTimer(hwnd, 1, 30, nullptr), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Restarting at 20 ms moves the due time from 30 to 50 ms after the start. Without a restart the
  // message would come about 20 ms too early for the check below.
  ASSERT_EQ(SetTimer(hwnd, 1, 30, nullptr), 1u);
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_TRUE(KillTimer(hwnd, 1));
  EXPECT_FALSE(KillTimer(hwnd, 1));
  PostMessageW(hwnd, WM_APP, 0, 0);
  // The wait is longer than the timer's 30 ms period, so a timer still running would have come
  // due.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP) << "a killed timer does not fire";
  DestroyWindow(hwnd);
  Recorder::log = nullptr;
}

// Builds a CF_HDROP block: a 20-byte DROPFILES header, then the path list. Byte 0 holds the offset
// of the list and byte 16 the flag for wide characters. The list's NULs are left to the caller,
// which lets tests build broken ones.
std::vector<uint8_t> drop_block(std::u16string_view list) {
  std::vector<uint8_t> b(20, 0);
  b[0] = 20;
  b[16] = 1;
  auto units = bytes_of(list);
  b.insert(b.end(), units.begin(), units.end());
  return b;
}

TEST_F(StandIn, DragQueryFileCountsMeasuresAndCopiesPaths) {
  // The length is given because a view made from the bare literal would stop at the first NUL: 8 +
  // 1 units, 5 + 1 units and the closing NUL make 16.
  ctl::copy({{CF_HDROP, drop_block(std::u16string_view(u"C:\\a.txt\0D:\\bb\0\0", 16))}});
  ASSERT_TRUE(OpenClipboard(nullptr));
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 8u);
  EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), 5u);
  EXPECT_EQ(DragQueryFileW(drop, 2, nullptr, 0), 0u);
  WCHAR buf[9];
  EXPECT_EQ(DragQueryFileW(drop, 0, buf, 9), 8u);
  EXPECT_EQ(std::u16string(buf), u"C:\\a.txt");
  // Room for 3 units means 2 characters and the NUL, and the result counts the characters copied,
  // not the full 5.
  EXPECT_EQ(DragQueryFileW(drop, 1, buf, 3), 2u);
  EXPECT_EQ(std::u16string(buf), u"D:");
  CloseClipboard();
}

TEST_F(StandIn, DragQueryFileNeverReadsPastTheBlock) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    UINT count;
  };
  std::vector<uint8_t> unterminated = drop_block(u"C:\\x");
  std::vector<uint8_t> odd = drop_block(u"C:\\y");
  odd.push_back('z');
  // The offset becomes 65535, while the whole block is 28 bytes long.
  std::vector<uint8_t> far = drop_block(u"C:\\x");
  far[0] = 0xFF;
  far[1] = 0xFF;
  std::vector<Case> cases = {
      {"header cut short", std::vector<uint8_t>(12, 0), 0},
      {"offset beyond the block", far, 0},
      {"last path without its NUL", unterminated, 1},
      {"odd trailing byte", odd, 1},
  };
  for (const Case& c : cases) {
    ctl::copy({{CF_HDROP, c.block}});
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), c.count) << c.name;
    if (c.count) {
      EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 4u) << c.name;
    }
    CloseClipboard();
  }
}

}  // namespace

// The stand-in's tray, menus, hotkeys and session end behave as the
// documented API does where the shell thread relies on it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;

// What a window received, on its own thread; menus it shows from WM_APP+5.
struct Log {
  // Set only on a WindowThread's thread and null elsewhere, so windows made on the test's own
  // thread log nothing and post no quit when they are destroyed.
  static inline thread_local std::vector<MSG>* messages = nullptr;
  // Shared by all windows of this procedure. The test changes it while their threads answer, hence
  // the atomic.
  static inline std::atomic<LRESULT> query_answer{TRUE};
  // Written on the thread that showed the menu and read by the test; 0xFFFF until a menu has
  // ended, since 0 already means that nothing was chosen.
  static inline std::atomic<UINT> menu_result{0xFFFF};

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // Logging in the procedure rather than in the message loop also catches sent messages and
    // those a menu's nested loop dispatches.
    if (messages) messages->push_back(MSG{hwnd, msg, w, l, 0, {}, 0});
    if (msg == WM_QUERYENDSESSION) return query_answer;
    if (msg == WM_APP + 4) return 44;  // answers what is sent to it
    if (msg == WM_APP + 5) {
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 7, u"Seven");
      menu_result = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, hwnd, nullptr));
      DestroyMenu(menu);
      return 0;
    }
    // DestroyWindow works only on the thread that made the window, so other threads post this
    // message instead.
    if (msg == WM_APP + 6) DestroyWindow(hwnd);
    // The exit code 3 lets a test recognise this quit when it reads it back.
    if (msg == WM_APP + 9) PostQuitMessage(3);
    // Runs RegisterHotKey on the window's own thread for a test that sends this from another;
    // wParam holds the modifiers, lParam the key, and the result goes back as the answer.
    if (msg == WM_APP + 11) return RegisterHotKey(hwnd, 1, static_cast<UINT>(w), static_cast<UINT>(l));
    if (msg == WM_DESTROY && messages) PostQuitMessage(0);  // ends a WindowThread's loop
    return DefWindowProcW(hwnd, msg, w, l);
  }
};

HWND make_window(const char16_t* cls = u"shell.test") {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Log::proc;
  wc.lpszClassName = cls;
  // The result is ignored on purpose: a repeated name makes the call fail, and the class
  // registered first goes on serving.
  RegisterClassExW(&wc);
  return CreateWindowExW(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Runs a window of its own on a thread of its own until it is destroyed.
class WindowThread {
 public:
  explicit WindowThread(const char16_t* cls = u"shell.test") {
    std::promise<HWND> made;
    thread_ = std::thread([&made, cls, this] {
      // Set before the window is made, so the log starts with the messages of its creation.
      Log::messages = &log_;
      made.set_value(make_window(cls));
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      Log::messages = nullptr;
    });
    // Waits until the window exists, which also keeps `made` alive while the thread refers to it.
    hwnd_ = made.get_future().get();
  }
  ~WindowThread() { join(); }
  HWND hwnd() const { return hwnd_; }
  // Destroys the window and waits for the thread; `log` is complete after.
  void join() {
    // A test may join early to read the log; the destructor's second call then returns here.
    if (!thread_.joinable()) return;
    PostMessageW(hwnd_, WM_APP + 6, 0, 0);
    thread_.join();
  }
  // No lock guards the vector and the window's thread appends to it, so read it only after join
  // has returned.
  const std::vector<MSG>& log() const { return log_; }

 private:
  std::vector<MSG> log_;
  HWND hwnd_ = nullptr;
  std::thread thread_;
};

// Fills in the callback message whether or not `flags` names it, so a test can show that fields
// without their flag are ignored.
NOTIFYICONDATAW record(HWND hwnd, UINT flags, std::u16string_view tip = u"", HICON icon = nullptr) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = hwnd;
  d.uID = 1;
  d.uFlags = flags;
  d.uCallbackMessage = WM_APP + 10;
  d.hIcon = icon;
  // szTip has room for 128 units. A longer tip fills it to the last one and leaves no terminator,
  // which is the case the cut to 127 is tested with.
  std::copy_n(tip.begin(), std::min<size_t>(tip.size(), 128), d.szTip);
  return d;
}

HICON make_icon() {
  const uint32_t color[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80808080};
  // One bit per pixel with each row padded to two bytes, so two rows take four bytes.
  const uint8_t mask[4] = {0, 0, 0, 0};
  HBITMAP c = CreateBitmap(2, 2, 1, 32, color);
  HBITMAP m = CreateBitmap(2, 2, 1, 1, mask);
  ICONINFO info{TRUE, 0, 0, m, c};
  HICON icon = CreateIconIndirect(&info);
  // CreateIconIndirect makes its own copies of both bitmaps, so they can go at once. The icon
  // itself is the caller's to destroy.
  DeleteObject(c);
  DeleteObject(m);
  return icon;
}

using Shell = test_support::StandInSessionTest;

// The calls build on each other: the refused ones must leave the single icon as it was, and its
// state is read back only after all of them.
TEST_F(Shell, TrayIconsTakeOnlyTheFieldsTheirFlagsNameAndKeepTheirOwnImage) {
  HWND hwnd = make_window();
  HICON icon = make_icon();
  NOTIFYICONDATAW d = record(hwnd, NIF_MESSAGE | NIF_TIP | NIF_ICON, u"first", icon);
  d.cbSize = 956;  // an older, shorter record
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d));
  d.cbSize = sizeof(d);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &d)) << "no icon yet";
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &d)) << "one icon per window and id";
  DestroyIcon(icon);

  NOTIFYICONDATAW tip_only = record(hwnd, NIF_TIP, std::u16string(200, u'x'));
  // With only NIF_TIP set, this zero must be ignored; the callback message is checked further
  // down.
  tip_only.uCallbackMessage = 0;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip_only));
  // A version the shell does not know is refused, and the real one is then accepted on the same
  // record.
  d.uVersion = 7;
  EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &d));
  d.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &d));

  std::vector<ctl::TrayIcon> icons = ctl::tray_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, std::u16string(127, u'x')) << "a full field is cut at 127 units";
  EXPECT_EQ(icons[0].callback_message, WM_APP + 10u) << "NIF_MESSAGE was not given again";
  EXPECT_EQ(icons[0].version, NOTIFYICON_VERSION_4);
  ASSERT_EQ(icons[0].icon_width, 2u) << "the taskbar's copy outlives the handle";
  // Two by two pixels at four bytes each.
  EXPECT_EQ(icons[0].icon_bgra.size(), 16u);

  // NIF_ICON with a null handle takes the image away but leaves the icon in the tray.
  NOTIFYICONDATAW no_image = record(hwnd, NIF_ICON);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &no_image));
  EXPECT_EQ(ctl::tray_icons()[0].icon_width, 0u);
  NOTIFYICONDATAW stale = record(hwnd, NIF_ICON, u"", icon);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &stale)) << "a destroyed icon handle";
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &d));
  EXPECT_TRUE(ctl::tray_icons().empty());
  DestroyWindow(hwnd);
}

// The same icon is clicked before and after NIM_SETVERSION, so one log holds both message layouts.
TEST_F(Shell, ClicksFollowTheIconsVersionAndAGhostIsDroppedWhenClicked) {
  WindowThread window;
  NOTIFYICONDATAW d = record(window.hwnd(), NIF_MESSAGE);
  d.uID = 3;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  // The icon has no version yet, so wParam is its id, 3, and lParam the bare mouse message.
  ASSERT_TRUE(ctl::click_tray());
  d.uVersion = NOTIFYICON_VERSION_4;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &d));
  ASSERT_TRUE(ctl::right_click_tray(window.hwnd()));
  // A version 4 icon reports the cursor's position in wParam, so the expected anchor is built from
  // this.
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  // The message that destroys the window queues behind the clicks, so all five callbacks are
  // logged by the time join returns.
  window.join();

  std::vector<std::pair<WPARAM, LPARAM>> seen;
  for (const MSG& m : window.log()) {
    if (m.message == WM_APP + 10) seen.emplace_back(m.wParam, m.lParam);
  }
  // In version 4 the id moves to lParam's high word: MAKELPARAM(WM_RBUTTONDOWN, 3) is 0x00030204.
  const WPARAM anchor = MAKEWPARAM(cursor.x, cursor.y);
  const std::vector<std::pair<WPARAM, LPARAM>> expected = {
      {3, WM_LBUTTONDOWN}, {3, WM_LBUTTONUP},  // before version 4: the id and the mouse message
      {anchor, MAKELPARAM(WM_RBUTTONDOWN, 3)}, {anchor, MAKELPARAM(WM_RBUTTONUP, 3)},
      {anchor, MAKELPARAM(WM_CONTEXTMENU, 3)}};
  EXPECT_EQ(seen, expected);

  ASSERT_EQ(ctl::tray_icons().size(), 1u);
  EXPECT_FALSE(ctl::tray_icons()[0].window_alive) << "a window destroyed without NIM_DELETE leaves a ghost";
  // Clicking the ghost fails because there is no window to tell, and the same click removes it
  // from the tray.
  EXPECT_FALSE(ctl::click_tray());
  EXPECT_TRUE(ctl::tray_icons().empty());
}

TEST_F(Shell, ARestartedTaskbarForgetsItsIconsAndAnnouncesItselfToTopLevelWindows) {
  WindowThread window;
  const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
  // Registered messages are numbered from 0xC000 up, clear of the WM_APP range used in these
  // tests.
  EXPECT_GE(created, 0xC000u);
  // Names compare without regard to case, so both spellings give one number.
  EXPECT_EQ(RegisterWindowMessageW(u"taskbarcreated"), created);
  EXPECT_EQ(RegisterClipboardFormatW(u"TaskbarCreated"), created) << "one atom table";
  NOTIFYICONDATAW d = record(window.hwnd(), NIF_TIP, u"tip");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
  ctl::restart_shell();
  EXPECT_TRUE(ctl::tray_icons().empty());
  // The window must be gone before its log is searched; the announcement was queued ahead of the
  // message that ends it.
  window.join();
  EXPECT_TRUE(std::any_of(window.log().begin(), window.log().end(), [&](const MSG& m) { return m.message == created; }));
}

TEST_F(Shell, AMenuRunsANestedLoopThatDispatchesUntilTheTestAnswers) {
  WindowThread window;
  // Posted, since a sent message would hold this thread until the menu ended, and this thread has
  // to answer it.
  PostMessageW(window.hwnd(), WM_APP + 5, 0, 0);
  // Blocks until the window's thread has opened its menu, so the handle and items below are there
  // to read.
  std::optional<ctl::OpenMenu> menu = ctl::wait_for_menu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->owner, window.hwnd());
  EXPECT_EQ(menu->flags, TPM_RETURNCMD);
  ASSERT_EQ(menu->items.size(), 1u);
  EXPECT_EQ(menu->items[0].text, u"Seven");

  // The window's thread still handles what is posted and sent to it.
  PostMessageW(window.hwnd(), WM_APP + 7, 1, 2);
  // The answer 44 comes from the window's procedure while TrackPopupMenu is still running on that
  // thread, so the nested loop handles sent messages too.
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_APP + 4, 0, 0), 44);
  // A refused answer leaves the menu open for the right one.
  EXPECT_FALSE(ctl::answer_menu(8)) << "no such item";
  ASSERT_TRUE(ctl::answer_menu(7));
  EXPECT_FALSE(ctl::wait_for_menu(50ms)) << "answered menus are not offered again";
  window.join();
  // Needs no polling: the procedure stored the result before its thread ended.
  EXPECT_EQ(Log::menu_result, 7u);
  EXPECT_TRUE(std::any_of(window.log().begin(), window.log().end(), [](const MSG& m) { return m.message == WM_APP + 7; }));
}

TEST_F(Shell, MenuItemsKeepTheirMarksAndOnlyEnabledItemsCanBeChosen) {
  HWND hwnd = make_window();
  // A baseline rather than zero, so that only this test's own menu is counted.
  const size_t menus_before = ctl::live_handles().menus;
  HMENU menu = CreatePopupMenu();
  ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 1, u"Plain"));
  ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenuW(menu, MF_CHECKED, 2, u"Checked"));
  ASSERT_TRUE(AppendMenuW(menu, MF_GRAYED, 3, u"Grey"));
  EXPECT_FALSE(AppendMenuW(menu, MF_POPUP, 4, u"Sub")) << "submenus are not simulated";
  EXPECT_EQ(ctl::live_handles().menus, menus_before + 1);

  // std::launch::async forces a new thread. A deferred call would run on this one, which owns the
  // window, and the menu would open.
  std::future<BOOL> shown = std::async(std::launch::async, [&] {
    // A menu needs an owner of its own thread.
    return TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, hwnd, nullptr);
  });
  // The call returns 0 at once, without waiting for an answer.
  EXPECT_EQ(shown.get(), FALSE);

  // TrackPopupMenu blocks this thread, so a second one has to look at the menu and answer it.
  std::thread escape([] {
    std::optional<ctl::OpenMenu> open = ctl::wait_for_menu();
    ASSERT_TRUE(open);
    ASSERT_EQ(open->items.size(), 4u);
    EXPECT_FALSE(open->items[0].checked());
    EXPECT_TRUE(open->items[1].separator());
    EXPECT_TRUE(open->items[2].checked());
    EXPECT_FALSE(open->items[3].enabled());
    EXPECT_FALSE(ctl::answer_menu(3)) << "a greyed item";
    // Escape is accepted after the greyed item was refused, and the blocked call below returns 0.
    EXPECT_TRUE(ctl::answer_menu(ctl::kMenuEscape));
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 5, 6, 0, hwnd, nullptr), 0);
  escape.join();

  // Without TPM_RETURNCMD the choice arrives as WM_COMMAND.
  std::thread choose([] { EXPECT_TRUE(ctl::answer_menu(2)); });
  // Without TPM_RETURNCMD the result only says whether the menu worked; the id comes with the
  // message read below.
  EXPECT_TRUE(TrackPopupMenu(menu, 0, 0, 0, 0, hwnd, nullptr));
  choose.join();
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, hwnd, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_COMMAND);
  EXPECT_EQ(msg.wParam, 2u);

  ASSERT_TRUE(DestroyMenu(menu));
  // A second destroy fails and reports why, so the handle count cannot drop twice.
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
  EXPECT_EQ(ctl::live_handles().menus, menus_before);
  DestroyWindow(hwnd);
}

TEST_F(Shell, AMenuEndsWithItsOwnerOrAQuitAndAllowsNoSecondMenuMeanwhile) {
  {
    // The block joins this window's thread before the next menu opens, as only one may be active.
    WindowThread window;
    PostMessageW(window.hwnd(), WM_APP + 5, 0, 0);
    ASSERT_TRUE(ctl::wait_for_menu());
    PostMessageW(window.hwnd(), WM_APP + 6, 0, 0);  // destroys the owner inside the menu's loop
    window.join();
    // Destroying the owner ends the menu as though nothing had been chosen.
    EXPECT_EQ(Log::menu_result, 0u);
  }

  HWND hwnd = make_window();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"One");
  std::thread other([] {
    ASSERT_TRUE(ctl::wait_for_menu());
    // A window of this thread's own, so the refusal can come only from the menu already open and
    // not from a foreign owner.
    HWND theirs = make_window();
    HMENU second = CreatePopupMenu();
    EXPECT_FALSE(TrackPopupMenu(second, TPM_RETURNCMD, 0, 0, 0, theirs, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_POPUP_ALREADY_ACTIVE);
    DestroyMenu(second);
    DestroyWindow(theirs);
    // The refused second menu did not disturb the first, which is still there to take the answer.
    EXPECT_TRUE(ctl::answer_menu(ctl::kMenuEscape));
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, hwnd, nullptr), 0);
  other.join();

  // A quit posted by a procedure the menu's loop ran ends the menu, and the
  // thread's own loop still receives it.
  PostMessageW(hwnd, WM_APP + 9, 0, 0);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0, hwnd, nullptr), 0);
  MSG msg;
  // GetMessageW returns FALSE only for WM_QUIT, so the menu's loop passed the quit on instead of
  // using it up.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 3u);
  DestroyMenu(menu);
  DestroyWindow(hwnd);
}

TEST_F(Shell, AHotkeyIsRegisteredOnceInTheSessionUntilItsWindowOrThreadEnds) {
  WindowThread window;
  HWND mine = make_window();
  EXPECT_FALSE(RegisterHotKey(window.hwnd(), 1, MOD_CONTROL, 'V'));
  EXPECT_EQ(GetLastError(), ERROR_WINDOW_OF_OTHER_THREAD);
  // Sent to the window, so the registration runs on the thread that owns it. From here on Ctrl+V
  // is taken.
  EXPECT_EQ(SendMessageW(window.hwnd(), WM_APP + 11, MOD_CONTROL, 'V'), TRUE) << "its own thread may";

  EXPECT_FALSE(RegisterHotKey(mine, 2, MOD_CONTROL | MOD_NOREPEAT, 'V')) << "MOD_NOREPEAT names no other key";
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
  // hold_hotkey plays another program, which is refused a key this one has, just as this one is
  // refused a held key below.
  EXPECT_FALSE(ctl::hold_hotkey(MOD_CONTROL, 'V'));
  ASSERT_TRUE(ctl::hold_hotkey(MOD_ALT, 'V'));
  EXPECT_FALSE(RegisterHotKey(mine, 2, MOD_ALT | MOD_NOREPEAT, 'V')) << "another program holds it";
  EXPECT_FALSE(ctl::press_hotkey(MOD_ALT, 'V')) << "not this program's";
  ctl::release_hotkey(MOD_ALT, 'V');
  ASSERT_TRUE(RegisterHotKey(mine, 2, MOD_ALT | MOD_NOREPEAT, 'V'));

  // Registered with MOD_NOREPEAT but pressed without it; the two still match.
  ASSERT_TRUE(ctl::press_hotkey(MOD_ALT, 'V'));
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, mine, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_HOTKEY);
  EXPECT_EQ(msg.wParam, 2u);
  // The low word holds the modifiers without MOD_NOREPEAT and the high word the key: 1 and 0x56
  // give 0x00560001.
  EXPECT_EQ(msg.lParam, MAKELPARAM(MOD_ALT, 'V'));

  EXPECT_FALSE(UnregisterHotKey(mine, 9));
  EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
  ASSERT_TRUE(UnregisterHotKey(mine, 2));
  EXPECT_FALSE(UnregisterHotKey(mine, 2));
  // That another program can now take the key shows that it was really freed.
  EXPECT_TRUE(ctl::hold_hotkey(MOD_ALT, 'V'));

  window.join();  // its window goes, and with it its hotkey
  EXPECT_TRUE(RegisterHotKey(mine, 1, MOD_CONTROL, 'V'));

  // A registration without a window belongs to its thread, ending with it.
  std::thread([] { EXPECT_TRUE(RegisterHotKey(nullptr, 5, MOD_WIN, 'Q')); }).join();
  // Would fail if the ended thread's registration still held the key.
  EXPECT_TRUE(RegisterHotKey(nullptr, 5, MOD_WIN, 'Q'));
  ASSERT_TRUE(ctl::press_hotkey(MOD_WIN, 'Q'));
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  // A hotkey without a window arrives as a thread message, so hwnd is null and only a null filter
  // in GetMessageW picks it up.
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_HOTKEY);
  EXPECT_TRUE(UnregisterHotKey(nullptr, 5));
  DestroyWindow(mine);
}

TEST_F(Shell, TheSessionEndIsSentToEveryTopLevelWindowOnItsThread) {
  // Two windows on two threads with different classes, so the end of the session must reach both
  // by itself.
  WindowThread a(u"shell.test");
  WindowThread b(u"shell.other");
  ctl::SessionEnd end = ctl::end_session();
  EXPECT_TRUE(end.ending);
  ASSERT_EQ(end.windows.size(), 2u);
  for (const ctl::SessionEndAnswer& w : end.windows) {
    EXPECT_EQ(w.query, TRUE);
    // Each window's times are in order: its answer cannot come back before the question went out.
    EXPECT_GE(w.returned, w.sent);
  }
  // Both windows now object. Each round asks first and then tells the outcome, so WM_ENDSESSION
  // still follows, with FALSE.
  Log::query_answer = FALSE;
  EXPECT_FALSE(ctl::end_session().ending) << "a window objected";
  Log::query_answer = TRUE;
  // The windows agree again here; the argument stands in for an objection from elsewhere, which
  // must stop the end just the same.
  EXPECT_FALSE(ctl::end_session(true).ending) << "another program objected";
  a.join();
  b.join();
  std::vector<std::pair<UINT, WPARAM>> seen;
  for (const MSG& m : a.log()) {
    if (m.message == WM_QUERYENDSESSION || m.message == WM_ENDSESSION) {
      EXPECT_EQ(m.lParam, ENDSESSION_LOGOFF);
      seen.emplace_back(m.message, m.wParam);
    }
  }
  // Three rounds of a question and an outcome. Only the first ended the session, so only its
  // WM_ENDSESSION carries TRUE, and the windows outlive it because the procedure does not quit on
  // it.
  const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, TRUE},
                                                         {WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE},
                                                         {WM_QUERYENDSESSION, 0}, {WM_ENDSESSION, FALSE}};
  EXPECT_EQ(seen, expected);
}

TEST_F(Shell, WmCloseFromOutsideArrivesThroughTheSessionFolder) {
  EXPECT_FALSE(ctl::post_close(u"shell.closing")) << "no such window in the session";
  WindowThread window(u"shell.closing");
  // The class is found although the case differs.
  ASSERT_TRUE(ctl::post_close(u"SHELL.CLOSING"));
  // DefWindowProcW destroys the window on WM_CLOSE, which ends the thread.
  for (int i = 0; i < 500 && IsWindow(window.hwnd()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsWindow(window.hwnd()));
}

TEST_F(Shell, ModuleFileNameIsTheProcessImageCutToTheBuffer) {
  // Gives the test's own process the path that the calls below must return.
  ctl::add_process(GetCurrentProcessId(), {.image_path = u"C:\\Roziv\\roziv.exe"});
  WCHAR buffer[32];
  // The path is 18 units long, and the result does not count the terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 32), 18u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Roziv\\roziv.exe");
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer, 32), 18u);
  // Cleared so that an error left by an earlier call cannot satisfy the check below.
  SetLastError(0);
  // With 18 units only 17 characters and the terminator fit, so the last "e" is lost. The result
  // is the buffer's size, which equals the full length here, so only the last error tells the two
  // cases apart.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 18), 18u) << "no room for the NUL";
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Roziv\\roziv.ex");
  // A handle that names no module gives 0 and its own error.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t{0x5000}), buffer, 32), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // 96 is the default, or 100 percent; 144 is 150 percent.
  EXPECT_EQ(GetDpiForSystem(), 96u);
  ctl::set_system_dpi(144);
  EXPECT_EQ(GetDpiForSystem(), 144u);
  ctl::set_cursor_pos({12, 34});
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 34);
}

}  // namespace

// Window helpers over the stand-in's desktop, with the tests opening the
// other programs' windows and playing the system's foreground rules.

#include "d2idu/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/process_clock.h"
#include "d2idu/formats.h"
#include "test_support/stand_in.h"
#include "test_support/temp_dir.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;

// Checks three groups of helpers against a simulated desktop: window selection and foreground
// handling, clock conversion, and opening files or addresses. Window tests add other programs'
// windows through ctl and their own through own(), call a helper, then compare its result with
// what the desktop recorded. Messages to the program's windows are logged by own_proc into t_seen
// and by the installed hook into the static HookLog, which outlives a test, so its users clear it
// first. Shell tests replace the log sink while they run and read the recorded executions beside
// the collected lines.
constexpr DWORD kOther = 600;  // another program's process

// Every message the program's own test windows receive, in order.
thread_local std::vector<UINT>* t_seen = nullptr;

// Logs before it acts, so WM_APP + 5 comes before the WM_DESTROY it causes; the hook, which
// records after this procedure has returned, sees the opposite order. t_seen is per thread and
// null unless a test sets it.
LRESULT CALLBACK own_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (t_seen) t_seen->push_back(msg);
  if (msg == WM_APP + 5) {
    DestroyWindow(hwnd);  // the window ends inside its own message
    // Differs from the 0 the tests get for other messages, so a caller can tell that this answer
    // came back through the subclass.
    return 7;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND own_window(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD ex_style = 0) {
  // A class name can be registered once per process; the static keeps the result for later calls.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = own_proc;
    wc.lpszClassName = u"test.own";
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExW(ex_style, u"test.own", u"own", style, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// The top-level windows' sockets stay in the test's own session.
class Window : public test_support::StandInSessionTest {
 protected:
  // Runs before the base class ends the session the windows live in. A test may have ended a
  // window already, as the WM_APP + 5 one does, hence the IsWindow check.
  void TearDown() override {
    for (HWND h : mine_) {
      if (IsWindow(h)) DestroyWindow(h);
    }
    StandInSessionTest::TearDown();
  }
  HWND own(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD ex_style = 0) {
    mine_.push_back(own_window(style, ex_style));
    return mine_.back();
  }
  std::vector<HWND> mine_;
};

// The defaults describe an eligible window (visible, unowned, not cloaked), so a case changes just
// the property it is about.
ctl::ForeignWindow other(std::u16string cls, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, DWORD ex_style = 0) {
  return ctl::ForeignWindow{.pid = kOther, .class_name = std::move(cls), .title = u"", .style = style,
                            .ex_style = ex_style, .owner = nullptr, .cloaked = 0};
}

TEST_F(Window, EligibleWindowsAreVisibleUncloakedUnownedAndNoShellParts) {
  HWND owner = ctl::add_window(other(u"Owner"));
  struct Case {
    const char* name;
    ctl::ForeignWindow window;
    bool eligible;
  };
  ctl::ForeignWindow cloaked = other(u"Editor");
  cloaked.cloaked = 2;  // on another virtual desktop
  ctl::ForeignWindow owned = other(u"Dialog");
  owned.owner = owner;
  // The last two rows pin down how class names are compared: "progman" must not match "Progman",
  // and a 93-unit name that merely begins with "Shell_TrayWnd" must not match the taskbar's, so
  // neither ignoring case nor comparing prefixes would pass.
  const Case cases[] = {
      {"plain window", other(u"Editor"), true},
      {"minimised but visible", other(u"Editor", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_MINIMIZE), true},
      {"hidden", other(u"Editor", WS_OVERLAPPEDWINDOW), false},
      {"cloaked", cloaked, false},
      {"tool window", other(u"Palette", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW), false},
      {"owned", owned, false},
      {"desktop", other(u"Progman"), false},
      {"desktop worker", other(u"WorkerW"), false},
      {"taskbar", other(u"Shell_TrayWnd"), false},
      {"second taskbar", other(u"Shell_SecondaryTrayWnd"), false},
      {"tray overflow", other(u"NotifyIconOverflowWindow"), false},
      {"class in another case", other(u"progman"), true},
      {"long class name, cut to 63 units", other(u"Shell_TrayWnd" + std::u16string(80, u'x')), true},
  };
  for (const Case& c : cases) {
    HWND hwnd = ctl::add_window(c.window);
    EXPECT_EQ(is_eligible_window(hwnd), c.eligible) << c.name;
    ctl::close_window(hwnd);
    // The handle is stale now and must be refused like the null one below.
    EXPECT_FALSE(is_eligible_window(hwnd)) << c.name << ", closed";
  }
  EXPECT_FALSE(is_eligible_window(nullptr));
}

TEST_F(Window, FallbackTargetIsTheFrontMostEligibleWindowOfAnotherProgram) {
  // Windows listed back to front; the expected index, or -1 for none.
  struct Case {
    const char* name;
    std::vector<ctl::ForeignWindow> windows;  // pid 0 stands for a window of this program
    int expected;
  };
  ctl::ForeignWindow mine = other(u"");
  mine.pid = 0;
  ctl::ForeignWindow topmost = other(u"Clock", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST);
  const Case cases[] = {
      {"the front one", {other(u"Progman"), other(u"Back"), other(u"Front")}, 2},
      {"past own, tool, hidden and cloaked windows",
       {other(u"Target"), other(u"Hidden", WS_OVERLAPPEDWINDOW), other(u"Tool", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW),
        mine, other(u"Shell_TrayWnd")},
       0},
      {"a topmost window stays in front of later ones", {topmost, other(u"Later")}, 0},
      {"only the desktop and own windows", {other(u"Progman"), other(u"WorkerW"), mine}, -1},
  };
  for (const Case& c : cases) {
    ctl::reset();
    std::vector<HWND> made;
    // Windows are made in listed order, each in front of the ones before it unless a topmost one
    // is there, and made[i] belongs to windows[i]. In the second case the search passes the
    // taskbar, the own window, the tool window and the hidden one (4 to 1) and ends at index 0.
    for (const ctl::ForeignWindow& w : c.windows) made.push_back(w.pid == 0 ? own() : ctl::add_window(w));
    EXPECT_EQ(find_fallback_target(), c.expected < 0 ? nullptr : made[c.expected]) << c.name;
  }
}

TEST_F(Window, ForegroundIsTakenPlainlyOrByAttachingOrFailsAsTheSystemAllows) {
  struct Case {
    const char* name;
    ctl::ForegroundRule rule;
    bool allow_attach;
    bool someone_in_front;
    std::string_view method;
    // Counts attaching and detaching alike: 2 is one attach with its detach, which is also
    // expected when the foreground is still refused in between.
    size_t attach_calls;
  };
  const Case cases[] = {
      {"granted", ctl::ForegroundRule::Grant, true, true, "plain", 0},
      {"refused, no attaching", ctl::ForegroundRule::RefuseUnlessAttached, false, true, "failed", 0},
      {"refused, then attached", ctl::ForegroundRule::RefuseUnlessAttached, true, true, "attach", 2},
      {"refused even attached", ctl::ForegroundRule::RefuseAlways, true, true, "failed", 2},
      {"nobody in front", ctl::ForegroundRule::RefuseUnlessAttached, true, false, "plain", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctl::reset();
    HWND front = ctl::add_window(other(u"Editor"));
    ctl::set_foreground_window(c.someone_in_front ? front : nullptr);
    ctl::set_foreground_rule(c.rule);
    // Created without WS_VISIBLE, so the visibility check below shows that force_foreground showed
    // the window, even in the cases where it fails to bring it to the front.
    HWND strip = own(WS_POPUP);
    const ForegroundResult r = force_foreground(strip, c.allow_attach);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.ok, c.method != "failed");
    EXPECT_EQ(GetForegroundWindow() == strip, r.ok);
    EXPECT_TRUE(IsWindowVisible(strip));
    const std::vector<ctl::AttachCall> calls = ctl::attach_calls();
    ASSERT_EQ(calls.size(), c.attach_calls);
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].attach, GetCurrentThreadId());
      EXPECT_EQ(calls[0].attach_to, GetWindowThreadProcessId(front, nullptr));
      EXPECT_TRUE(calls[0].do_attach);
      EXPECT_FALSE(calls[1].do_attach);
    }
    EXPECT_EQ(ctl::attached_pairs(), 0u) << "attached input is always detached again";
  }
}

TEST_F(Window, ForegroundTimingsMeasureShowAndTheFirstSetForegroundWindow) {
  ctl::set_show_delay(3ms);
  // Long enough that a loaded machine's late wake-up stays under one more call.
  ctl::set_foreground_delay(40ms);
  ctl::set_foreground_window(ctl::add_window(other(u"Editor")));
  // Forces the attaching path, where SetForegroundWindow is called twice. Both calls together take
  // at least 2 x 40 ms, so a value from 40000 up to but not including 80000 us can hold just the
  // first.
  ctl::set_foreground_rule(ctl::ForegroundRule::RefuseUnlessAttached);
  const ForegroundResult r = force_foreground(own(WS_POPUP), true);
  EXPECT_EQ(r.method, "attach");
  EXPECT_GE(r.show_us, 3000u);
  EXPECT_GE(r.sfw_us, 40000u);
  // The second SetForegroundWindow (after attaching) is not in sfw_us.
  EXPECT_LT(r.sfw_us, 80000u);
}

// What the test hook saw, on the thread that owns the windows.
struct HookLog {
  // Static because the hooks are static functions with no object to write to. The log therefore
  // carries over from test to test.
  static inline std::mutex mu;
  static inline std::vector<HookedMessage> seen;
  static void record(const HookedMessage& m) {
    std::lock_guard lock(mu);
    seen.push_back(m);
  }
  // Records nothing: when HookLog later holds a message, the second subclass_window call must have
  // replaced this hook.
  static void other(const HookedMessage&) {}
  static std::vector<UINT> messages() {
    std::lock_guard lock(mu);
    std::vector<UINT> out;
    for (const HookedMessage& m : seen) out.push_back(m.msg);
    return out;
  }
};

constexpr DWORD kStripExAdd = WS_EX_TOOLWINDOW;
constexpr DWORD kStripExRemove = WS_EX_APPWINDOW;
constexpr DWORD kStripStyleRemove = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

TEST_F(Window, SubclassForcesStylesAtOnceAndAgainstTheToolkit) {
  HookLog::seen.clear();
  std::vector<UINT> seen;
  t_seen = &seen;
  HWND hwnd = own(WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_APPWINDOW);
  subclass_window(hwnd, kStripExAdd, kStripExRemove, kStripStyleRemove, &HookLog::other);
  std::optional<ctl::WindowInfo> info = ctl::window_info(hwnd);
  EXPECT_EQ(info->style & kStripStyleRemove, 0u);
  // Masking with both sets and comparing with the added one checks two things at once: the added
  // bit is set and the removed one is clear.
  EXPECT_EQ(info->ex_style & (kStripExAdd | kStripExRemove), kStripExAdd);
  EXPECT_EQ(info->frame_changes, 1) << "the frame is recomputed after a style change";

  // The toolkit tries to put the styles back.
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(info->style | WS_SYSMENU | WS_THICKFRAME));
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(WS_EX_APPWINDOW | WS_EX_LAYERED));
  info = ctl::window_info(hwnd);
  // WS_THICKFRAME is in no mask and passes, while WS_SYSMENU is stripped again. Likewise the
  // extended style: APPWINDOW | LAYERED was asked for, APPWINDOW is removed and TOOLWINDOW added,
  // which leaves LAYERED | TOOLWINDOW.
  EXPECT_EQ(info->style & (WS_SYSMENU | WS_THICKFRAME), WS_THICKFRAME);
  EXPECT_EQ(info->ex_style, WS_EX_LAYERED | WS_EX_TOOLWINDOW);

  // Subclassing again replaces hook and masks without chaining a second time.
  subclass_window(hwnd, kStripExAdd, kStripExRemove, kStripStyleRemove, &HookLog::record);
  EXPECT_EQ(ctl::window_info(hwnd)->frame_changes, 1) << "nothing changed, so no new frame";
  // Drops what creation and the style changes logged, so the next comparison sees one message.
  seen.clear();
  EXPECT_EQ(SendMessageW(hwnd, WM_APP + 1, 3, 4), 0);
  EXPECT_EQ(seen, std::vector<UINT>{WM_APP + 1}) << "the original procedure runs once";
  ASSERT_EQ(HookLog::messages(), std::vector<UINT>{WM_APP + 1});
  const HookedMessage m = HookLog::seen[0];
  EXPECT_EQ(m.hwnd, hwnd);
  EXPECT_EQ(m.wparam, 3u);
  EXPECT_EQ(m.lparam, 4);
  EXPECT_LE(m.qpc_before, m.qpc_after);
  // TearDown destroys the window after this function has returned, and own_proc would then write
  // to a vector that no longer exists.
  t_seen = nullptr;
}

TEST_F(Window, AWindowDestroyedInsideItsOwnMessageEndsItsSubclassCleanly) {
  HookLog::seen.clear();
  HWND hwnd = own();
  subclass_window(hwnd, 0, 0, 0, &HookLog::record);
  // The original procedure destroys the window while the subclass waits for
  // it; the hook then still runs, on what the subclass copied beforehand.
  EXPECT_EQ(SendMessageW(hwnd, WM_APP + 5, 0, 0), 7);
  EXPECT_FALSE(IsWindow(hwnd));
  const std::vector<UINT> seen = HookLog::messages();
  // DestroyWindow sends its two messages from inside WM_APP + 5, so they are finished, and
  // recorded, before the outer message is.
  EXPECT_EQ(seen, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY, WM_APP + 5}));
}

TEST_F(Window, MessagesSentFromAnotherThreadAreHookedOnTheWindowsThread) {
  HookLog::seen.clear();
  HWND hwnd = own();
  subclass_window(hwnd, 0, 0, 0, &HookLog::record);
  // SendMessageW blocks the sender until the window's thread has handled the message, and the post
  // comes after that. Once GetMessageW returns the posted message, this flag must be set.
  std::atomic<bool> answered = false;
  std::thread sender([&] {
    EXPECT_EQ(SendMessageW(hwnd, WM_APP + 2, 0, 0), 0);
    answered = true;
    PostMessageW(hwnd, WM_APP + 3, 0, 0);
  });
  // GetMessageW handles the sent message while it waits for the posted one.
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_TRUE(answered);
  EXPECT_EQ(msg.message, WM_APP + 3);
  sender.join();
  // WM_APP + 3 was taken from the queue but not dispatched, so it reached neither the window nor
  // the hook.
  EXPECT_EQ(HookLog::messages(), std::vector<UINT>{WM_APP + 2});
}

TEST(MicrosToQpc, TheClocksCurrentValueGivesTheCurrentCounter) {
  // The two readings bracket the conversion. Its lower bound allows for the part of a microsecond
  // the process clock drops, plus one tick for integer division: at 10 MHz that is 10 + 1 ticks.
  const int64_t before = qpc_now();
  const int64_t converted = micros_to_qpc(base::process_micros());
  const int64_t after = qpc_now();
  EXPECT_LE(converted, after);
  // The process clock counts whole microseconds.
  EXPECT_GE(converted, before - qpc_frequency() / 1'000'000 - 1);
}

TEST(MicrosToQpc, ConvertsWithoutOverflowAndTruncatesTowardZero) {
  constexpr uint64_t hour = 3'600'000'000;
  constexpr int64_t ghz3 = 3'000'000'000;
  struct Case {
    const char* name;
    uint64_t micros;
    int64_t qpc;
    uint64_t now;
    int64_t frequency;
    int64_t expected;
  };
  // qpc and now are the same moment on the two clocks, so the result is qpc + (micros - now) *
  // frequency / 1'000'000; with 9, 100, 10 and 1 MHz that is 100 - 1 = 99. An hour at 3 GHz
  // already makes the product 1.08e19, beyond int64_t. At 999'999 Hz one microsecond is 0.999999
  // tick and counts as 0 both ways, where rounding down would give 99 for the step back.
  const Case cases[] = {
      {"an hour ahead at 3 GHz", 5 * hour, 1000, 4 * hour, ghz3, 1000 + 10'800'000'000'000},
      {"an hour back at 3 GHz", 4 * hour, 1000, 5 * hour, ghz3, 1000 - 10'800'000'000'000},
      {"the clock's base, long ago", 0, 50, 200 * 24 * hour, ghz3, 50 - 200LL * 24 * 10'800'000'000'000},
      {"a microsecond back at 1 MHz", 9, 100, 10, 1'000'000, 99},
      {"under one tick back truncates toward zero", 9, 100, 10, 999'999, 100},
      {"under one tick ahead truncates toward zero", 10, 100, 9, 999'999, 100},
      {"beyond the range holds at the end", UINT64_MAX, INT64_MAX - 5, 0, ghz3, INT64_MAX},
      {"before the range holds at the start", 0, INT64_MIN + 5, UINT64_MAX, ghz3, INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(micros_to_qpc_at(c.micros, c.qpc, c.now, c.frequency), c.expected) << c.name;
}

class Shell : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The sink captures this, so TearDown must put the old one back before the fixture goes.
    old_sink_ = base::set_log_sink([this](base::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu_);
      lines_.push_back(fmt::format("{} {} {}", base::level_name(level), target, message));
    });
  }
  void TearDown() override {
    base::set_log_sink(std::move(old_sink_));
    StandInTest::TearDown();
  }
  // Empties the list as it returns it, so a loop sees just the lines of its current case.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }
  base::LogSink old_sink_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(Shell, OpensFilesAndProgramsThroughTheShell) {
  test_support::TempDir dir;
  const std::string file = (dir.path() / "notes.txt").string();
  std::ofstream(file) << "x";
  ctl::add_executable(u"C:\\Windows\\notepad.exe", {});
  EXPECT_TRUE(shell_open(file, std::nullopt));
  EXPECT_FALSE(shell_open((dir.path() / "missing.txt").string(), std::nullopt));
  EXPECT_TRUE(shell_open("notepad.exe", "\"C:\\Users\\me\\settings.toml\""));
  const std::vector<ctl::ShellExecution> runs = ctl::shell_executions();
  // The failed open of missing.txt is recorded too, which is why notepad.exe is at index 2.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].operation, u"open");
  EXPECT_EQ(runs[0].file, std::u16string(file.begin(), file.end()));
  EXPECT_EQ(runs[0].parameters, std::nullopt);
  EXPECT_EQ(runs[0].show_cmd, SW_SHOWNORMAL);
  EXPECT_EQ(runs[2].parameters, u"\"C:\\Users\\me\\settings.toml\"");
}

TEST_F(Shell, OnlyPlainWebAddressesFromOtherProgramsReachTheShell) {
  // The prefix has 20 characters, so this address has exactly 8192, the longest accepted; the case
  // with one more 'a' is refused.
  const std::string longest = "https://example.com/" + std::string(8192 - 20, 'a');
  struct Case {
    std::string address;
    bool opened;
  };
  // Accepted are http and https in either case, followed by a host. A blank or control character
  // anywhere refuses the address, including DEL and U+0085, which arrives as the two bytes C2 85.
  const Case cases[] = {
      {"https://example.com/page?q=1#top", true},
      {"HTTP://EXAMPLE.COM", true},
      {longest, true},
      {longest + "a", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"\\\\server\\share\\run.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"ftp://example.com/file", false},
      {" https://example.com", false},
      {"https://exa\tmple.com", false},
      {"https://example.com/a b", false},
      {"https://example.com C:\\Windows\\notepad.exe", false},
      {"https://", false},
      {"http:///etc/passwd", false},
      {"http://\\\\server\\share", false},
      {"https://?q=1", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\xC2\x85next", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 60));
    // Executions add up over the loop, so each case compares with the count just before it.
    const size_t before = ctl::shell_executions().size();
    EXPECT_EQ(shell_open_url(c.address), c.opened);
    EXPECT_EQ(ctl::shell_executions().size(), before + (c.opened ? 1 : 0)) << "refused addresses never reach the shell";
    const std::vector<std::string> logged = lines();
    if (c.opened) {
      EXPECT_TRUE(logged.empty());
    } else {
      ASSERT_EQ(logged.size(), 1u);
      EXPECT_TRUE(logged[0].starts_with("WARN d2idu::window refused to open an address")) << logged[0];
      // Searching for an empty string finds it at position 0, so the check would fail for the
      // empty address.
      if (!c.address.empty()) {
        EXPECT_EQ(logged[0].find(c.address), std::string::npos) << "the address is not logged";
      }
    }
  }
}

}  // namespace
}  // namespace d2idu

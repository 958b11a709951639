// run_ui as the program runs it: the Qt toolkit, the application object
// over an empty data folder, the hotkey pressed through the stand-in.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "controller_support.h"
#include "d2idu/hotkey.h"
#include "roziv/log_capture.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/run.h"
#include "test_support/temp_dir.h"
#include "test_support/threads.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;
namespace ctl = win32::testctl;

constexpr UINT CTRL_SHIFT = d2idu::kModControl | d2idu::kModShift;

// What the script saw while the loop ran.
struct Seen {
  // The fields are filled on the UI thread while run_ui is still running and checked after it
  // returns, when the window and the state no longer exist.
  bool shown = false;
  bool in_front = false;
  NativeRect rect;
  std::string empty_text;
  bool hidden_again = false;
  HWND front_after_hide = nullptr;
};

class RunUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    ctl::set_session_dir(root_.path() / "session");  // the hotkey is the session's
    setenv("ROZIV_THEME", "dark", 1);
  }
  void TearDown() override {
    unsetenv("ROZIV_THEME");
    ctl::reset();
  }

  // Runs `step` every 10 ms on the UI thread until it answers true (at most
  // 10 s), then `then`.
  static void poll(UiToolkit& toolkit, std::function<bool()> step, std::function<void()> then, int left = 1000) {
    // Each try is a new timer that takes over both callbacks, so the loop stays free between tries
    // and the stack does not grow. The toolkit is held by reference and must outlive the last
    // timer.
    toolkit.single_shot(10ms, [&toolkit, step = std::move(step), then = std::move(then), left]() mutable {
      // When the tries run out, `then` runs all the same. The script therefore goes on to its quit
      // request instead of hanging, and the checks after run_ui tell what did not happen.
      if (step() || left == 0) {
        then();
      } else {
        poll(toolkit, std::move(step), std::move(then), left - 1);
      }
    });
  }

  test_support::TempDir root_;
};

TEST_F(RunUi, HotkeyOpensTheEmptyStripInFrontAgainClosesItAndQuitEndsEveryThread) {
  HWND target = ctl::add_window({.pid = 77, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE,
                                 .ex_style = 0, .owner = nullptr, .cloaked = 0});
  SetWindowPos(target, nullptr, 100, 100, 800, 600, SWP_NOZORDER);
  // The editor is in front before the strip opens, so it is the window that must be in front again
  // after the strip closes.
  ctl::set_foreground_window(target);

  Seen seen;
  // Null until the state exists and holds the strip's handle, which lets the first poll use it as
  // a sign of readiness.
  const auto strip_hwnd = [] {
    HWND hwnd = nullptr;
    with_state([&](UiState& state) { hwnd = state.strip_hwnd; });
    return hwnd;
  };
  const auto visible = [] {
    bool shown = false;
    with_state([&](UiState& state) { shown = state.visible; });
    return shown;
  };
  roziv::test::LogCapture log("roziv::ui");
  UiToolkit* started = nullptr;  // owned by run_ui
  // run_ui returns only after the loop has ended, so the script is planted in the toolkit factory,
  // where its first timer is set before the loop starts.
  const int code = run_ui(root_.path() / "data", roziv::RunOptions{}, [&](const ToolkitOptions& options) {
    auto toolkit = start_qt_toolkit(options);
    if (!toolkit) return toolkit;
    // The pointer is taken before ownership goes back to run_ui; the later timers reach the
    // toolkit through it.
    started = toolkit->get();
    UiToolkit& tk = *started;
    // The hotkey counts once the shell thread registered it.
    poll(tk, [&] { return strip_hwnd() && ctl::press_hotkey(CTRL_SHIFT, 'V'); }, [&] {
      poll(*started, visible, [&] {
        HWND hwnd = strip_hwnd();
        seen.shown = IsWindowVisible(hwnd);
        seen.in_front = GetForegroundWindow() == hwnd;
        RECT r{};
        GetWindowRect(hwnd, &r);
        // A RECT holds edges, so width and height are differences: an edge pair of 708 and 1040
        // gives a height of 332.
        seen.rect = NativeRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
        // The hotkey again closes it and gives the window in front back.
        ctl::press_hotkey(CTRL_SHIFT, 'V');
        poll(*started, [&] { return !visible(); }, [&] {
          seen.hidden_again = !IsWindowVisible(strip_hwnd());
          seen.front_after_hide = GetForegroundWindow();
          // Quitting goes in as a shell event through the usual dispatch, not as a direct quit of
          // the toolkit, so the program's own way of shutting down is what gets tested.
          with_state([](UiState& state) {
            dispatch_app_event(state, roziv::AppEvent{roziv::AppEvent::Shell{d2idu::ShellEvent{
                                          d2idu::ShellEvent::QuitRequested{}}}});
          });
        });
      });
    });
    return toolkit;
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(seen.in_front);
  EXPECT_EQ(seen.rect, (NativeRect{0, 708, 1920, 332}));
  EXPECT_TRUE(seen.hidden_again);
  EXPECT_EQ(seen.front_after_hide, target);
  // By the time run_ui returns, the state has been torn down and no thread whose name starts with
  // "q2-" may be left.
  EXPECT_FALSE(has_state());
  EXPECT_EQ(test_support::threads_left("q2-"), std::vector<std::string>{});
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO shutting down") << "nothing after the teardown began";
}

// ROZIV_SCALE draws the snapshots only; a scale out of range is 1.0.
TEST_F(RunUi, TheScaleReachesTheToolkitOnlyWithASnapshotFolder) {
  struct Case {
    const char* scale;
    bool snapshots;
    std::optional<float> want;
  };
  // With a folder "1.5" is passed on, and without one it is dropped. "1e30" is out of range and
  // becomes 1.0, while an unset variable gives no scale at all, even with a folder.
  const Case cases[] = {{"1.5", true, 1.5f}, {"1.5", false, std::nullopt}, {"1e30", true, 1.0f}, {nullptr, true, std::nullopt}};
  for (const Case& c : cases) {
    if (c.scale) setenv("ROZIV_SCALE", c.scale, 1);
    roziv::RunOptions options;
    if (c.snapshots) options.snapshot_dir = root_.path() / "snapshots";
    std::optional<float> given;
    // The factory notes the scale it was given and then fails, so each case ends without opening a
    // window.
    run_ui(root_.path() / "data", options, [&](const ToolkitOptions& toolkit) {
      given = toolkit.scale;
      return std::expected<std::unique_ptr<UiToolkit>, std::string>(std::unexpected("not here"));
    });
    EXPECT_EQ(given, c.want) << (c.scale ? c.scale : "unset") << " " << c.snapshots;
    // Cleared after each round, so that the last case really runs without the variable.
    unsetenv("ROZIV_SCALE");
  }
}

TEST_F(RunUi, DemoClipsAreSeededBeforeTheWindowCountsThem) {
  roziv::RunOptions options;
  options.seed_demo = 3;
  UiToolkit* started = nullptr;
  uint64_t counted = 0;
  EXPECT_EQ(run_ui(root_.path() / "data", options, [&](const ToolkitOptions& toolkit_options) {
    auto toolkit = start_qt_toolkit(toolkit_options);
    if (!toolkit) return toolkit;
    started = toolkit->get();
    // The timer fires only once the loop runs, by which time the state exists and has its count.
    // Quitting from the same callback ends the run right after the reading.
    started->single_shot(0ms, [&] {
      with_state([&](UiState& state) { counted = state.total_clips; });
      started->quit();
    });
    return toolkit;
  }), 0);
  EXPECT_EQ(counted, 3u);
}

TEST_F(RunUi, AToolkitThatDoesNotStartEndsWithOne) {
  roziv::test::LogCapture log("roziv::ui");
  const int code = run_ui(root_.path() / "data", roziv::RunOptions{},
                          [](const ToolkitOptions&) {
                            return std::expected<std::unique_ptr<UiToolkit>, std::string>(std::unexpected("no display"));
                          });
  EXPECT_EQ(code, 1);
  // Comparing the whole list also shows that nothing else was logged under this target.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR UI backend: no display"}));
}

TEST_F(RunUi, AnApplicationThatDoesNotStartEndsWithOne) {
  // An ordinary file stands where the data folder should be, so creating the folder has to fail.
  const auto blocked = root_.path() / "a file";
  { std::ofstream(blocked) << "x"; }
  roziv::test::LogCapture log("roziv");
  const int code = run_ui(blocked, roziv::RunOptions{}, [](const ToolkitOptions& options) { return start_qt_toolkit(options); });
  EXPECT_EQ(code, 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, since the data folder lies in a temporary directory.
  EXPECT_TRUE(lines[0].starts_with("ERROR Roziv 0.1.0 could not start: Roziv could not create its data folder "))
      << lines[0];
  const auto boxes = ctl::message_boxes();
  // The failure is shown to the user as well as logged, in exactly one box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONERROR | MB_SETFOREGROUND));
}

}  // namespace

// --quit's wait for the running instance, and the log form of a start-up
// failure's message. The whole program's start is driven from outside in
// tests/e2e.

#include "roziv/entry.h"
#include "roziv/start_failure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "d2idu/instance.h"
#include "test_support/stand_in.h"
#include "test_support/temp_dir.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace roziv {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMutex = "roziv-single-instance-entrytest";
constexpr char16_t kClass[] = u"roziv.shell.entrytest";

// A running instance in this process: it holds the mutex and, once its
// window exists, answers the quit request (or ignores it) as the shell
// thread and the App would.
class FakeInstance {
 public:
  // The window is made once `window_gate` is ready (at once without one).
  explicit FakeInstance(bool obeys_quit, std::shared_future<void> window_gate = {}) {
    lock_ = d2idu::acquire_single_instance(kMutex);
    obeys_ = obeys_quit;
    thread_ = std::thread([this, window_gate] {
      if (window_gate.valid()) window_gate.wait();
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = proc;
      wc.lpszClassName = kClass;
      RegisterClassExW(&wc);
      hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClass, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == 0x8003) {
          ++quit_requests_;
          if (obeys_) {
            lock_.reset();
            DestroyWindow(hwnd_);
            continue;
          }
        }
        DispatchMessageW(&msg);
      }
    });
  }
  ~FakeInstance() {
    if (hwnd_ && IsWindow(hwnd_)) PostMessageW(hwnd_, WM_APP + 6, 0, 0);
    thread_.join();
  }
  bool holds_mutex() const { return lock_.has_value(); }
  int quit_requests() const { return quit_requests_; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_APP + 6) DestroyWindow(hwnd);
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, w, l);
  }

  std::optional<d2idu::InstanceLock> lock_;
  bool obeys_ = true;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<int> quit_requests_{0};
  std::thread thread_;
};

using Quit = test_support::StandInSessionTest;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST_F(Quit, WithNothingRunningItSucceedsAtOnceAndKeepsNoMutex) {
  // Nothing to wait for: a wait for the limit would be a hang.
  EXPECT_EQ(quit_running_instance(kMutex, "roziv.shell.entrytest", std::chrono::hours(1)), 0);
  EXPECT_TRUE(d2idu::acquire_single_instance(kMutex)) << "the quitting process let the mutex go";
}

TEST_F(Quit, AnInstanceThatQuitsEndsTheWaitWithZero) {
  FakeInstance instance(true);
  while (!FindWindowW(kClass, nullptr)) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(quit_running_instance(kMutex, "roziv.shell.entrytest", 2s), 0);
  EXPECT_EQ(instance.quit_requests(), 1);
  EXPECT_FALSE(instance.holds_mutex());
}

TEST_F(Quit, AnInstanceStillStartingGetsTheRequestOnceItsWindowExists) {
  std::promise<void> gate;
  FakeInstance instance(true, gate.get_future().share());
  // The instance holds the mutex and has no window: the quit cannot end
  // before the window exists, only keep knocking (the limit guards a hang).
  auto quit =
      std::async(std::launch::async, [] { return quit_running_instance(kMutex, "roziv.shell.entrytest", 60s); });
  gate.set_value();
  EXPECT_EQ(quit.get(), 0);
  EXPECT_EQ(instance.quit_requests(), 1);
}

TEST_F(Quit, AnInstanceThatStaysGivesOneAfterTheLimit) {
  FakeInstance instance(false);
  while (!FindWindowW(kClass, nullptr)) std::this_thread::sleep_for(5ms);
  const auto start = Clock::now();
  EXPECT_EQ(quit_running_instance(kMutex, "roziv.shell.entrytest", 300ms), 1);
  EXPECT_GE(seconds_since(start), 0.3);
  EXPECT_TRUE(instance.holds_mutex());
}

TEST_F(Quit, AMutexHeldWithoutAnyWindowGivesOneAfterTheLimit) {
  std::optional<d2idu::InstanceLock> held = d2idu::acquire_single_instance(kMutex);
  ASSERT_TRUE(held);
  EXPECT_EQ(quit_running_instance(kMutex, "roziv.shell.entrytest", 200ms), 1);
}

// Logging is installed once per process, so each report runs in a child.
TEST(FatalStartErrorDeathTest, TheLogGetsOneLineStandardErrorTheMessageAndOnlyAWindowedStartABox) {
  for (const bool headless : {false, true}) {
    test_support::TempDir dir;
    ctl::reset();
    ctl::set_session_dir(dir.path() / "session");
    const MigrationError error{dir.path() / "ziroz2.log", "The history could not be moved.\n\nNothing was changed."};
    EXPECT_EXIT(
        {
          ::unsetenv("ROZIV_LOG");
          report_fatal_start_error(error, headless);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "roziv: The history could not be moved\\.\n\nNothing was changed\\.\n");
    std::ifstream log(error.log_path);
    std::string line;
    std::getline(log, line);
    EXPECT_TRUE(line.ends_with("Z ERROR roziv: Roziv 0.1.0 could not start: The history could not be moved. "
                               "Nothing was changed."))
        << line;
    const std::filesystem::path boxes = dir.path() / "session" / "message-boxes";
    if (headless) {
      EXPECT_FALSE(std::filesystem::exists(boxes));
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(boxes));
    const auto shown = std::filesystem::directory_iterator(boxes)->path();
    std::ifstream in(shown, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "caption: Roziv\ntype: 0x00010010\n\n" + error.message);
  }
  ctl::reset();
}

TEST(FatalStartError, ParagraphBreaksBecomeBlanksFromTheLeft) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"one\n\ntwo", "one two"},
      {"one\n\n\ntwo", "one \ntwo"},
      {"one\n\n\n\ntwo", "one  two"},
      {"one\ntwo\n", "one\ntwo\n"},
      {"\n\n", " "},
      {"", ""},
  };
  for (const auto& [message, line] : cases) EXPECT_EQ(fold_paragraphs(message), line) << message;
}

}  // namespace
}  // namespace roziv

// The instance mutex and the instance requests between two real processes
// of one session.

#include "d2idu/instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "d2idu/formats.h"
#include "peer_support.h"
#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using test_support::Peer;

using Instance = test_support::StandInSessionTest;

// The peer prints its answer after it has tried for the mutex, so reading "held" first settles who
// came first before this process tries the same name.
TEST_F(Instance, OnlyTheFirstProcessHoldsTheMutexUntilItEnds) {
  Peer first({"hold", "roziv-single-instance"});
  ASSERT_EQ(first.line(), "held");
  EXPECT_FALSE(acquire_single_instance("roziv-single-instance"));
  // The lock returned here is a temporary and ends with this statement. A longer name that starts
  // with the held one must count as a different mutex.
  EXPECT_TRUE(acquire_single_instance("roziv-single-instance-0123456789abcdef")) << "another data folder";
  {
    Peer second({"hold", "roziv-single-instance"});
    EXPECT_EQ(second.line(), "busy");
  }
  // End of input lets the peer leave hold(), which drops its lock. Waiting for its exit makes sure
  // the mutex is free before this process asks for it.
  first.close_input();
  EXPECT_EQ(first.wait(), 0);

  // The lock has to live in a variable, since a temporary would give the mutex up at once.
  std::optional<InstanceLock> mine = acquire_single_instance("roziv-single-instance");
  ASSERT_TRUE(mine);
  // A Win32 mutex may be taken again by the thread that owns it, so the refusal has to come from
  // the mutex already existing, not from waiting on it.
  EXPECT_FALSE(acquire_single_instance("roziv-single-instance")) << "a second try of the holder itself";
  Peer third({"hold", "roziv-single-instance"});
  EXPECT_EQ(third.line(), "busy");
  // The third peer still runs here but got no lock, so once this one is dropped the fourth finds
  // the name free.
  mine.reset();
  Peer fourth({"hold", "roziv-single-instance"});
  EXPECT_EQ(fourth.line(), "held");
}

TEST_F(Instance, OfProcessesStartingTogetherExactlyOneHoldsTheMutex) {
  for (int round = 0; round < 5; ++round) {
    // The peers live until the round ends. The winner therefore keeps the mutex while the other
    // five try, and the next round starts with the name free again.
    std::vector<std::unique_ptr<Peer>> peers;
    // All six are started before the first answer is read, so that their attempts can overlap.
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<Peer>(std::vector<std::string>{"hold", "race"}));
    int held = 0;
    for (auto& p : peers) {
      std::optional<std::string> answer = p->line();
      ASSERT_TRUE(answer);
      held += *answer == "held";
    }
    EXPECT_EQ(held, 1) << "round " << round;
  }
}

TEST_F(Instance, AKilledHolderReleasesTheMutex) {
  Peer holder({"hold", "roziv-single-instance"});
  ASSERT_EQ(holder.line(), "held");
  EXPECT_FALSE(acquire_single_instance("roziv-single-instance"));
  holder.kill();
  // A signal takes effect after kill() returns, so the holder must be reaped before the mutex is
  // tried again. Death by signal is reported as a negative number.
  EXPECT_EQ(holder.wait(), -SIGKILL);
  EXPECT_TRUE(acquire_single_instance("roziv-single-instance"));
}

TEST_F(Instance, RequestsReachTheRunningInstancesWindowInAnotherProcess) {
  // A session folder too deep for a socket path must work the same.
  const std::filesystem::path deep = session_.path() / std::string(120, 'd');
  for (const std::filesystem::path& dir : {session_.path(), deep}) {
    SCOPED_TRACE(dir.string().size());
    // The folder must be set before the peer starts, because the peer learns it from the
    // environment it inherits.
    ctl::set_session_dir(dir);
    EXPECT_FALSE(post_instance_request("roziv.shell", InstanceRequest::Show)) << "nobody runs yet";
    Peer instance({"window", "roziv.shell"});
    ASSERT_EQ(instance.line(), "ready");
    EXPECT_TRUE(post_instance_request("ROZIV.SHELL", InstanceRequest::Show)) << "classes match ignoring case";
    // The line is printed by the peer's window procedure, so it proves that the request was
    // handled there and not just posted.
    EXPECT_EQ(instance.line(), "show");
    EXPECT_FALSE(post_instance_request("roziv.shell.0123456789abcdef", InstanceRequest::Show));
    EXPECT_TRUE(post_instance_request("roziv.shell", InstanceRequest::Quit));
    EXPECT_EQ(instance.line(), "quit");
    EXPECT_EQ(instance.wait(), 0);
    EXPECT_FALSE(post_instance_request("roziv.shell", InstanceRequest::Show)) << "its window is gone";
  }
}

// Requests are posted and the tests take them from the queue without dispatching them, so this
// procedure needs no case for them.
LRESULT CALLBACK quiet_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

TEST_F(Instance, AKilledInstanceLeavesNoWindowAndANewOneTakesItsPlace) {
  {
    Peer instance({"window", "roziv.shell"});
    ASSERT_EQ(instance.line(), "ready");
    instance.kill();
    instance.wait();
  }
  EXPECT_FALSE(post_instance_request("roziv.shell", InstanceRequest::Show)) << "a stale socket is no window";

  // This process becomes the instance; a second start reaches it.
  std::vector<WCHAR> name = to_wide("roziv.shell");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = quiet_proc;
  wc.lpszClassName = name.data();
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, name.data(), nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  {
    Peer second({"post", "roziv.shell", "quit"});
    EXPECT_EQ(second.line(), "posted");
    EXPECT_EQ(second.wait(), 0);
  }
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.hwnd, hwnd);
  // Raw numbers pin the values that travel between processes: Quit is WM_APP + 3 and Show, below,
  // is WM_APP + 2. Comparing with the enum would not notice if both sides changed together.
  EXPECT_EQ(msg.message, 0x8003u);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  // In the same process the window is found directly.
  EXPECT_TRUE(post_instance_request("roziv.shell", InstanceRequest::Show));
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, 0x8002u);
  DestroyWindow(hwnd);
  Peer third({"post", "roziv.shell", "show"});
  EXPECT_EQ(third.line(), "none");
}

}  // namespace
}  // namespace d2idu

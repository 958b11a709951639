// One instance per data folder between real Windows processes: the named
// mutex held by another process (and released by the system when it is
// killed), and show and quit requests posted across processes to the
// instance's window, found by its class. Windows only.

#include <gtest/gtest.h>

#include <string>

#include "d2idu/formats.h"
#include "d2idu/instance.h"
#include "win32/windows.h"
#include "windows/peer.h"

namespace d2idu {
namespace {

using windows_tests::next_line;
using windows_tests::peer;

// The tests play one side of the single-instance protocol and a peer process plays the other, its
// role chosen by its first argument: hold, window or post. The peer prints a word for each step,
// and reading that word is what orders the two processes, so a test goes on only after the peer
// has the mutex, has its window or has posted. The names passed to the peer and used here must
// match, since they are the only link between the two sides.
TEST(RealInstance, TheMutexBelongsToItsFirstHolderUntilItIsKilled) {
  auto holder = peer({"hold", "roziv-real-instance"});
  ASSERT_TRUE(holder);
  ASSERT_EQ(next_line(*holder), "held");
  EXPECT_FALSE(acquire_single_instance("roziv-real-instance"));
  EXPECT_TRUE(acquire_single_instance("ROZIV-REAL-INSTANCE")) << "object names keep their case";
  EXPECT_TRUE(acquire_single_instance("roziv-real-instance-0123456789abcdef")) << "another data folder";

  holder->kill();
  // The system closes a process's handles as it ends, so the name may be tried again only after
  // this wait.
  EXPECT_TRUE(holder->wait().killed);
  std::optional<InstanceLock> mine = acquire_single_instance("roziv-real-instance");
  ASSERT_TRUE(mine) << "the system released the mutex of the killed holder";
  // A Windows mutex can be taken again by the thread that owns it, so the refusal cannot rest on a
  // plain wait for ownership.
  EXPECT_FALSE(acquire_single_instance("roziv-real-instance")) << "a second try of the holder itself";
  auto second = peer({"hold", "roziv-real-instance"});
  ASSERT_TRUE(second);
  EXPECT_EQ(next_line(*second), "busy");

  mine.reset();
  auto third = peer({"hold", "roziv-real-instance"});
  ASSERT_TRUE(third);
  EXPECT_EQ(next_line(*third), "held") << "dropping the lock released it";
}

TEST(RealInstance, RequestsReachTheInstancesWindowInAnotherProcess) {
  // Has to come before the peer starts, while no window of this class exists.
  EXPECT_FALSE(post_instance_request("roziv.real.shell", InstanceRequest::Show)) << "nobody runs yet";
  auto instance = peer({"window", "roziv.real.shell"});
  ASSERT_TRUE(instance);
  ASSERT_EQ(next_line(*instance), "ready");
  EXPECT_TRUE(post_instance_request("ROZIV.REAL.SHELL", InstanceRequest::Show)) << "classes match ignoring case";
  EXPECT_EQ(next_line(*instance), "show");
  // The class name must match as a whole; the running window's name is only a prefix of this one.
  EXPECT_FALSE(post_instance_request("roziv.real.shell.0123456789abcdef", InstanceRequest::Show));
  EXPECT_TRUE(post_instance_request("roziv.real.shell", InstanceRequest::Quit));
  EXPECT_EQ(next_line(*instance), "quit");
  // The peer ends by itself after the quit request, which also takes its window away for the last
  // check.
  EXPECT_EQ(instance->wait().exit_code, 0);
  EXPECT_FALSE(post_instance_request("roziv.real.shell", InstanceRequest::Show)) << "its window is gone";
}

LRESULT CALLBACK plain_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The parent decides what kind of window this is: HWND_MESSAGE makes it message-only, nullptr
// makes it top-level. It has no size and is not shown. A failed registration appears as a null
// window, which the callers assert against.
HWND make_window(const char* class_name, HWND parent) {
  // The buffer must outlive both calls below, as the class structure only points into it.
  std::vector<WCHAR> name = to_wide(class_name);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = plain_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.data();
  RegisterClassExW(&wc);
  return CreateWindowExW(WS_EX_TOOLWINDOW, name.data(), nullptr, WS_POPUP, 0, 0, 0, 0, parent, nullptr, wc.hInstance,
                         nullptr);
}

TEST(RealInstance, ASecondProcessPostsToThisProcesssTopLevelWindowButFindsNoMessageOnlyWindow) {
  HWND hidden = make_window("roziv.real.message-only", HWND_MESSAGE);
  ASSERT_TRUE(hidden);
  auto none = peer({"post", "roziv.real.message-only", "show"});
  ASSERT_TRUE(none);
  // FindWindowW looks at the desktop's children alone, which message-only
  // windows are not; Wine 8 finds them too.
  if (!windows_tests::under_wine()) {
    EXPECT_EQ(next_line(*none), "none");
  }
  DestroyWindow(hidden);

  HWND hwnd = make_window("roziv.real.top-level", nullptr);
  ASSERT_TRUE(hwnd);
  auto second = peer({"post", "roziv.real.top-level", "quit"});
  ASSERT_TRUE(second);
  EXPECT_EQ(next_line(*second), "posted");
  EXPECT_EQ(second->wait().exit_code, 0);
  MSG msg{};
  bool received = false;
  // Waits at most 500 times 10 ms, about 5 s. Both loops stop at the first match, so msg still
  // holds that message for the checks below.
  for (int i = 0; i < 500 && !received; ++i) {
    while (!received && PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) received = msg.message == 0x8003u;
    if (!received) Sleep(10);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);
  DestroyWindow(hwnd);
}

}  // namespace
}  // namespace d2idu

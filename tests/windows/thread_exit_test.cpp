// The clipboard watcher's thread, the shell thread, a thread that subclassed
// a window and a named thread end
// cleanly on MinGW, whose runtime frees a thread's thread-local storage
// before it runs the destructors of the thread's thread-local objects. Each
// test registers a destructor on the thread after the thread's own, so it
// runs first: it takes that freed storage back from the allocator and writes
// over it, as another thread's allocation may at any moment. A thread-local
// of theirs that still had a destructor would then be destroyed from what
// was written there, and the test program would crash. Windows only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/thread.h"
#include "d2idu/formats.h"
#include "d2idu/shell.h"
#include "d2idu/watcher.h"
#include "d2idu/window.h"
#include "win32/windows.h"
#include "test_support/inbox.h"

namespace {

// Destroyed before every thread-local object the thread made earlier. The
// blocks stay taken until the process ends: given back, they could be
// handed out clean again.
struct Scribbler {
  ~Scribbler() {
    // Large blocks first, so that freed neighbours merged into one free
    // range are written over too, not only blocks of their own sizes.
    for (size_t size = 4096; size >= 8; size /= 2) {
      for (size_t i = 0; i < std::min<size_t>(65536 / size, 2048); ++i) {
        if (void* block = std::malloc(size)) std::memset(block, 0xA0, size);  // not a pointer anything may follow
      }
    }
  }
};

void scribble_at_thread_exit() {
  static thread_local Scribbler scribbler;
  (void)scribbler;
}

// Copies as another program would: a clipboard opened without a window
// would leave the copy without an owner, which the system refuses.
void copy_text(const std::string& text) {
  HWND owner = CreateWindowExW(0, d2idu::to_wide("STATIC").data(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(OpenClipboard(owner));
  ASSERT_TRUE(EmptyClipboard());
  const std::vector<uint8_t> bytes = d2idu::unicode_text_payload(text);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
  CloseClipboard();
  DestroyWindow(owner);
}

TEST(ThreadExit, TheClipboardThreadEndsAfterItsStorageIsReused) {
  auto events = std::make_shared<test_support::Inbox<d2idu::ClipboardEvent>>();
  d2idu::WatcherConfig config;
  config.debounce_ms = 0;
  {
    auto watcher = d2idu::ClipboardWatcher::spawn(config, [events](d2idu::ClipboardEvent event) {
      scribble_at_thread_exit();
      events->push(std::move(event));
    });
    ASSERT_TRUE(watcher) << watcher.error().message();
    copy_text("thread exit");
    std::optional<d2idu::ClipboardEvent> event = events->next();
    ASSERT_TRUE(event);
    auto* captured = std::get_if<d2idu::ClipboardEvent::Captured>(&event->value);
    ASSERT_NE(captured, nullptr);
    EXPECT_EQ(captured->snapshot.text, "thread exit");
  }  // the last handle: the thread ends here
  copy_text("after the watcher");
  EXPECT_FALSE(events->next(std::chrono::milliseconds(200))) << "no callback after the watcher's release";
}

TEST(ThreadExit, TheShellThreadEndsAfterItsStorageIsReused) {
  auto events = std::make_shared<test_support::Inbox<d2idu::ShellEvent>>();
  d2idu::ShellConfig config;
  config.window_class = "roziv.thread-exit.shell";
  config.tooltip = "Roziv";
  auto shell = d2idu::ShellHandle::spawn(config, [events](d2idu::ShellEvent event) {
    scribble_at_thread_exit();
    events->push(std::move(event));
  });
  ASSERT_TRUE(shell) << shell.error().message();
  ASSERT_TRUE(PostMessageW(shell->window(), WM_CLOSE, 0, 0));
  EXPECT_EQ(events->next(), (d2idu::ShellEvent{d2idu::ShellEvent::QuitRequested{}}));
  shell->stop();
}

TEST(ThreadExit, AThreadThatSubclassedAWindowEndsAfterItsStorageIsReused) {
  bool subclassed = false;
  auto thread = base::Thread::spawn("q2-exit-test", 64 * 1024, [&subclassed] {
    HWND window = CreateWindowExW(0, d2idu::to_wide("STATIC").data(), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
    if (!window) return;
    const auto before = GetWindowLongPtrW(window, GWLP_WNDPROC);
    d2idu::subclass_window(window, 0, 0, 0, nullptr);
    subclassed = GetWindowLongPtrW(window, GWLP_WNDPROC) != before;
    DestroyWindow(window);
    scribble_at_thread_exit();
  });
  ASSERT_TRUE(thread) << thread.error().message();
  thread->join();
  EXPECT_TRUE(subclassed);
}

TEST(ThreadExit, ANamedThreadEndsAfterItsStorageIsReused) {
  std::string seen;
  auto thread = base::Thread::spawn("q2-exit-test", 64 * 1024, [&seen] {
    seen = base::current_thread_name();
    scribble_at_thread_exit();
  });
  ASSERT_TRUE(thread) << thread.error().message();
  thread->join();
  EXPECT_EQ(seen, "q2-exit-test");
}

}  // namespace

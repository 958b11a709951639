// The stand-in's side of a window library's bridge (win32/native.h):
// listeners and picture writers of its windows, the waker and pump of its UI
// thread's queue, and the activation its window system decides.

#include <algorithm>

#include "win32/native.h"
#include "win32/state.h"

using namespace win32::detail;

namespace {

// Apart from the stand-in's state: listeners run with no stand-in lock held.
struct Listeners {
  std::mutex mu;
  std::map<uintptr_t, std::shared_ptr<std::function<void()>>> by_window;
  std::map<uintptr_t, std::shared_ptr<std::function<bool(const std::string&)>>> pictures;
};

Listeners& listeners() {
  static Listeners* l = new Listeners;  // never destroyed: windows may change during exit
  return *l;
}

}  // namespace

namespace win32::detail {

void native_windows_changed() {
  std::vector<std::pair<uintptr_t, std::shared_ptr<std::function<void()>>>> targets;
  {
    Listeners& l = listeners();
    std::lock_guard lock(l.mu);
    if (l.by_window.empty()) return;
    targets.assign(l.by_window.begin(), l.by_window.end());
  }
  std::vector<uintptr_t> gone;
  for (auto& [hwnd, changed] : targets) {
    if (!IsWindow(reinterpret_cast<HWND>(hwnd))) {
      gone.push_back(hwnd);
      continue;
    }
    (*changed)();
  }
  if (gone.empty()) return;
  Listeners& l = listeners();
  std::lock_guard lock(l.mu);
  for (uintptr_t hwnd : gone) {
    l.by_window.erase(hwnd);
    l.pictures.erase(hwnd);
  }
}

PictureResult write_front_picture(const std::string& path) {
  std::vector<HWND> front_first;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    for (HWND hwnd : s.zorder) {
      auto it = s.windows.find(key(hwnd));
      if (it != s.windows.end() && (it->second.style & WS_VISIBLE)) front_first.push_back(hwnd);
    }
  }
  std::shared_ptr<std::function<bool(const std::string&)>> write;
  {
    Listeners& l = listeners();
    std::lock_guard lock(l.mu);
    for (HWND hwnd : front_first) {
      auto it = l.pictures.find(key(hwnd));
      if (it == l.pictures.end()) continue;
      write = it->second;
      break;
    }
  }
  if (!write) return PictureResult::NoWindow;
  return (*write)(path) ? PictureResult::Written : PictureResult::Failed;
}

}  // namespace win32::detail

namespace win32::native {

void set_picture_writer(HWND hwnd, std::function<bool(const std::string& path)> write) {
  Listeners& l = listeners();
  std::lock_guard lock(l.mu);
  if (write) {
    l.pictures[key(hwnd)] = std::make_shared<std::function<bool(const std::string&)>>(std::move(write));
  } else {
    l.pictures.erase(key(hwnd));
  }
}

void set_listener(HWND hwnd, std::function<void()> changed) {
  Listeners& l = listeners();
  std::lock_guard lock(l.mu);
  if (changed) {
    l.by_window[key(hwnd)] = std::make_shared<std::function<void()>>(std::move(changed));
  } else {
    l.by_window.erase(key(hwnd));
  }
}

void set_thread_waker(std::function<void()> wake) {
  State& s = state();
  std::lock_guard lock(s.mu);
  queue_of(s, GetCurrentThreadId())->waker = std::move(wake);
}

void pump_messages() {
  for (;;) {
    MSG msg{};
    {
      State& s = state();
      std::unique_lock lock(s.mu);
      auto q = queue_of(s, GetCurrentThreadId());
      // Sent messages are handled inside; it stops before timers and WM_QUIT.
      const bool got = next_message_locked(lock, nullptr, 0, 0, msg, [&] { return q->posted.empty(); });
      if (!got) return;
    }
    DispatchMessageW(&msg);
  }
}

void set_foreground(HWND hwnd) {
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || !it->second.top_level()) return;
  s.foreground = hwnd;
  set_focus_locked(s, hwnd);
  bring_to_front_locked(s, hwnd);
}

}  // namespace win32::native

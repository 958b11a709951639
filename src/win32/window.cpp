// Window classes, windows, per-thread message queues and timers of the
// stand-in.

#include <algorithm>

#include "win32/state.h"

namespace win32::detail {

std::shared_ptr<Queue> queue_of(State& s, DWORD thread) {
  auto& q = s.queues[thread];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

bool post_locked(State& s, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return false;
  // Messages for the windows of simulated other programs are accepted and dropped.
  if (it->second.thread == 0) return true;
  auto q = queue_of(s, it->second.thread);
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wparam;
  m.lParam = lparam;
  q->posted.push_back(m);
  q->wake.notify_all();
  return true;
}

HWND foreign_window_locked(State& s, DWORD pid) {
  uintptr_t h = new_handle(s);
  Window& w = s.windows[h];
  w.thread = 0;
  w.pid = pid;
  return reinterpret_cast<HWND>(h);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

LRESULT call_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(key(hwnd));
    if (it == s.windows.end()) return 0;
    proc = it->second.proc;
  }
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

size_t text_length(LPCWSTR text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

}  // namespace

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpfnWndProc || text_length(wc->lpszClassName) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  std::u16string name = fold(wc->lpszClassName);
  if (s.classes.contains(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  s.classes[name].proc = wc->lpfnWndProc;
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

HWND WINAPI CreateWindowExW(DWORD, LPCWSTR class_name, LPCWSTR, DWORD, int, int, int, int, HWND parent,
                            HMENU, HINSTANCE, LPVOID param) {
  HWND hwnd = nullptr;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto cls = s.classes.find(fold(class_name));
    if (cls == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && parent != HWND_MESSAGE && !s.windows.contains(key(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    uintptr_t h = new_handle(s);
    Window& w = s.windows[h];
    w.thread = GetCurrentThreadId();
    w.pid = GetCurrentProcessId();
    w.proc = cls->second.proc;
    queue_of(s, w.thread);
    hwnd = reinterpret_cast<HWND>(h);
  }
  LPARAM create = reinterpret_cast<LPARAM>(param);
  if (!call_proc(hwnd, WM_NCCREATE, 0, create) || call_proc(hwnd, WM_CREATE, 0, create) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return hwnd;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(key(hwnd));
    if (it == s.windows.end() || it->second.destroying) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second.thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    it->second.destroying = true;
  }
  call_proc(hwnd, WM_DESTROY, 0, 0);
  call_proc(hwnd, WM_NCDESTROY, 0, 0);
  State& s = state();
  std::lock_guard lock(s.mu);
  s.windows.erase(key(hwnd));
  std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase(s.clipboard.listeners, hwnd);
  if (s.foreground == hwnd) s.foreground = nullptr;
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.windows.contains(key(hwnd)) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = it->second.pid;
  // Windows of simulated other programs get a thread id of their own.
  return it->second.thread ? it->second.thread : 1;
}

HWND WINAPI GetForegroundWindow() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.foreground;
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (!msg || (hwnd && !s.windows.contains(key(hwnd)))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  DWORD self = GetCurrentThreadId();
  auto q = queue_of(s, self);
  auto wanted = [&](HWND target, UINT message) {
    if (hwnd && target != hwnd) return false;
    if (filter_min == 0 && filter_max == 0) return true;
    return message >= filter_min && message <= filter_max;
  };
  for (;;) {
    auto it = std::find_if(q->posted.begin(), q->posted.end(),
                           [&](const MSG& m) { return wanted(m.hwnd, m.message); });
    if (it != q->posted.end()) {
      *msg = *it;
      q->posted.erase(it);
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    if (q->quit) {
      q->quit = false;
      *msg = MSG{};
      msg->message = WM_QUIT;
      msg->wParam = static_cast<WPARAM>(q->exit_code);
      return FALSE;
    }
    // Timers are due only when no posted message waits, as on Windows.
    auto now = std::chrono::steady_clock::now();
    Timer* next = nullptr;
    for (Timer& t : s.timers) {
      auto w = s.windows.find(key(t.hwnd));
      if (w == s.windows.end() || w->second.thread != self || !wanted(t.hwnd, WM_TIMER)) continue;
      if (!next || t.due < next->due) next = &t;
    }
    if (next && next->due <= now) {
      *msg = MSG{};
      msg->hwnd = next->hwnd;
      msg->message = WM_TIMER;
      msg->wParam = next->id;
      next->due = now + next->elapse;
      return TRUE;
    }
    if (next) {
      q->wake.wait_until(lock, next->due);
    } else {
      q->wake.wait(lock);
    }
  }
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!hwnd) {
    // A null window posts to the calling thread itself.
    auto q = queue_of(s, GetCurrentThreadId());
    MSG m{};
    m.message = msg;
    m.wParam = wparam;
    m.lParam = lparam;
    q->posted.push_back(m);
    q->wake.notify_all();
    return TRUE;
  }
  if (!post_locked(s, hwnd, msg, wparam, lparam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void WINAPI PostQuitMessage(int exit_code) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto q = queue_of(s, GetCurrentThreadId());
  q->quit = true;
  q->exit_code = exit_code;
  q->wake.notify_all();
}

LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto w = s.windows.find(key(hwnd));
  // Only window timers without a callback are simulated, on the caller's own windows.
  if (!hwnd || proc || w == s.windows.end() || w->second.thread != GetCurrentThreadId()) {
    SetLastError(hwnd && w == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return 0;
  }
  // Windows raises intervals below 10 ms to 10 ms.
  std::chrono::milliseconds elapse(std::max<UINT>(elapse_ms, 10));
  auto due = std::chrono::steady_clock::now() + elapse;
  auto t = std::find_if(s.timers.begin(), s.timers.end(),
                        [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (t == s.timers.end()) {
    s.timers.push_back(Timer{hwnd, id, elapse, due});
  } else {
    t->elapse = elapse;
    t->due = due;
  }
  queue_of(s, w->second.thread)->wake.notify_all();
  return id == 0 ? 1 : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  size_t removed = std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (removed == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Window classes, windows, per-thread message queues with posted and sent
// messages, and timers of the stand-in.

#include <algorithm>

#include "win32/state.h"

namespace win32::detail {

namespace {

// Ends a thread's part of the stand-in when the thread exits: messages sent
// to it are answered with 0 and its windows are gone, as Windows destroys the
// windows of a thread that ends.
struct ThreadExit {
  // Stays 0 until the thread itself calls queue_of; the destructor then has nothing to do.
  DWORD thread = 0;
  ~ThreadExit();
};

thread_local ThreadExit t_exit;

ThreadExit::~ThreadExit() {
  if (thread == 0) return;
  std::vector<std::u16string> classes;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // The handles are collected first, because forget_window_locked erases from s.windows and
    // would invalidate the iterator of the loop above.
    std::vector<HWND> mine;
    for (const auto& [h, w] : s.windows) {
      if (w.thread == thread) mine.push_back(reinterpret_cast<HWND>(h));
    }
    for (HWND h : mine) {
      const Window& w = s.windows.at(key(h));
      // The class name must be copied before the next line, which destroys the window that `w`
      // refers to.
      if (w.top_level()) classes.push_back(fold(std::u16string_view(w.class_name)));
      forget_window_locked(s, h);
    }
    // Hotkeys tied to a window went with it in forget_window_locked; these belong to the thread
    // alone.
    drop_hotkeys_locked(s, [&](const HotkeyRecord& r) { return r.thread == thread && !r.hwnd; });
    if (auto it = s.queues.find(thread); it != s.queues.end()) {
      // The queue is shared, so another thread may still hold it after it leaves the map; the flag
      // tells that thread that nobody will read it again.
      it->second->ended = true;
      for (auto& sent : it->second->sent) {
        // SendMessageW loops until `done` is set, so a sender left out here would wait for ever.
        sent->done = true;
        sent->sender->wake.notify_all();
      }
      it->second->sent.clear();
      s.queues.erase(it);
    }
  }
  // One call per top-level window, made after the block above has released s.mu.
  for (const auto& c : classes) endpoint_window_destroyed(c);
}

}  // namespace

// Makes the queue on first use. Only a call for the current thread sets t_exit: posting to another
// thread may create that thread's queue, but must not tie its cleanup to this thread's exit.
// REQUIRES: s.mu held.
std::shared_ptr<Queue> queue_of(State& s, DWORD thread) {
  auto& q = s.queues[thread];
  if (!q) q = std::make_shared<Queue>();
  if (thread == GetCurrentThreadId()) t_exit.thread = thread;
  return q;
}

// False only when the window does not exist. A simulated window has no queue to read from, so the
// message is kept in its `received` list. REQUIRES: s.mu held.
bool post_locked(State& s, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return false;
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wparam;
  m.lParam = lparam;
  if (it->second.simulated()) {
    it->second.received.push_back(m);
    return true;
  }
  auto q = queue_of(s, it->second.thread);
  q->posted.push_back(m);
  wake_locked(*q);
  return true;
}

HWND foreign_window_locked(State& s, DWORD pid) {
  uintptr_t h = new_handle(s);
  Window& w = s.windows[h];
  // Thread 0 marks a window that no thread here serves; input_thread_locked then gives the foreign
  // thread id instead.
  w.thread = 0;
  w.pid = pid;
  w.foreign_thread = s.next_foreign_thread;
  s.next_foreign_thread += 4;
  return reinterpret_cast<HWND>(h);
}

// Removes the window and what the state holds about it: waiting messages, hotkeys, z-order,
// timers, clipboard listening, foreground and focus. State added for windows needs clearing here
// too. An unknown handle is ignored. REQUIRES: s.mu held.
void forget_window_locked(State& s, HWND hwnd) {
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return;
  if (it->second.thread != 0) {
    if (auto q = s.queues.find(it->second.thread); q != s.queues.end()) {
      // Messages still waiting for this window are answered without running its procedure, so that
      // their senders stop waiting. This needs the window's thread, so it comes before the window
      // is erased.
      auto& sent = q->second->sent;
      for (auto m = sent.begin(); m != sent.end();) {
        if ((*m)->hwnd != hwnd) {
          ++m;
          continue;
        }
        (*m)->done = true;
        (*m)->sender->wake.notify_all();
        m = sent.erase(m);
      }
      std::erase_if(q->second->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
    }
  }
  s.windows.erase(it);
  drop_hotkeys_locked(s, [&](const HotkeyRecord& r) { return r.hwnd == hwnd; });
  std::erase(s.zorder, hwnd);
  std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase(s.clipboard.listeners, hwnd);
  if (s.foreground == hwnd) s.foreground = nullptr;
  std::erase_if(s.focus, [&](const auto& entry) { return entry.second == hwnd; });
}

DWORD input_thread_locked(const State& s, HWND hwnd) {
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return 0;
  return it->second.thread ? it->second.thread : it->second.foreign_thread;
}

// The front of s.zorder is the top, with topmost windows ahead of the others. With T1 and T2
// topmost, raising B in [T1, T2, A, B] gives [T1, T2, B, A], while raising T2 gives [T2, T1, A,
// B]. Child and message-only windows are not listed. REQUIRES: s.mu held.
void bring_to_front_locked(State& s, HWND hwnd) {
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || !it->second.top_level()) return;
  // Taken out first, so that the window is listed once and the search below does not meet it.
  std::erase(s.zorder, hwnd);
  const bool topmost = (it->second.ex_style & WS_EX_TOPMOST) != 0;
  auto pos = s.zorder.begin();
  if (!topmost) {
    pos = std::find_if(s.zorder.begin(), s.zorder.end(),
                       [&](HWND h) { return (s.windows.at(key(h)).ex_style & WS_EX_TOPMOST) == 0; });
  }
  s.zorder.insert(pos, hwnd);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// Looks up the procedure under the lock but calls it without, because a window procedure may call
// functions here that take s.mu, which cannot be locked twice by one thread. Gives 0 if the window
// is gone.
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

// Handles one message sent to the calling thread. REQUIRES: `lock` holds
// s.mu and the queue has a sent message; the lock is released meanwhile.
void handle_one_sent(std::unique_lock<std::mutex>& lock, Queue& q) {
  // The local reference keeps the record alive. It leaves the queue before the lock is released,
  // so a nested message loop in the procedure cannot handle it a second time.
  std::shared_ptr<Sent> sent = q.sent.front();
  q.sent.pop_front();
  lock.unlock();
  LRESULT result = call_proc(sent->hwnd, sent->msg, sent->wparam, sent->lparam);
  lock.lock();
  // The result is stored before `done` is set, both under the lock, so the sender never sees
  // `done` without its answer.
  sent->result = result;
  sent->done = true;
  sent->sender->wake.notify_all();
}

}  // namespace

namespace win32::detail {

// Each pass tries, in order, sent messages, `stop`, posted messages, quit and timers, and then
// returns false or waits. The lock is held on entry and on return but released while a sent
// message is handled or the call waits, so iterators into the state from before the call may be
// invalid afterwards.
bool next_message_locked(std::unique_lock<std::mutex>& lock, HWND hwnd, UINT filter_min, UINT filter_max, MSG& out,
                         const std::function<bool()>& stop, Take take) {
  State& s = state();
  DWORD self = GetCurrentThreadId();
  auto q = queue_of(s, self);
  // A null `hwnd` accepts any target, thread messages included; a given one leaves out messages
  // without a window. The range 0 to 0 means no filter.
  auto wanted = [&](HWND target, UINT message) {
    if (hwnd && target != hwnd) return false;
    if (filter_min == 0 && filter_max == 0) return true;
    return message >= filter_min && message <= filter_max;
  };
  for (;;) {
    // Sent messages are handled inside the call, whatever the filter, and
    // before anything posted.
    if (!q->sent.empty()) {
      // The lock was released meanwhile, so everything is looked at again from the start.
      handle_one_sent(lock, *q);
      continue;
    }
    if (stop && stop()) return false;
    auto it = std::find_if(q->posted.begin(), q->posted.end(),
                           [&](const MSG& m) { return wanted(m.hwnd, m.message); });
    if (it != q->posted.end()) {
      out = *it;
      if (take != Take::Peek) q->posted.erase(it);
      return true;
    }
    // Quit is a flag, not a queued message, so posted messages that pass the filter come out
    // first. The filter does not hold back WM_QUIT itself.
    if (q->quit) {
      if (take != Take::Peek) q->quit = false;
      out = MSG{};
      out.message = WM_QUIT;
      out.wParam = static_cast<WPARAM>(q->exit_code);
      return true;
    }
    // Timers are due only when no posted message waits, as on Windows.
    auto now = std::chrono::steady_clock::now();
    // Finds the earliest timer among this thread's windows that pass the filter. Due or not, it
    // also sets how long the wait below may last.
    Timer* next = nullptr;
    for (Timer& t : s.timers) {
      auto w = s.windows.find(key(t.hwnd));
      if (w == s.windows.end() || w->second.thread != self || !wanted(t.hwnd, WM_TIMER)) continue;
      if (!next || t.due < next->due) next = &t;
    }
    if (next && next->due <= now) {
      out = MSG{};
      out.hwnd = next->hwnd;
      out.message = WM_TIMER;
      out.wParam = next->id;
      // Counted from now, not from the old due time, so a late timer fires once and does not catch
      // up: with 10 ms, due at 100 and seen at 135, it is next due at 145.
      if (take != Take::Peek) next->due = now + next->elapse;
      return true;
    }
    // Peek and Remove never block; they report that nothing is there.
    if (take != Take::Wait) return false;
    if (next) {
      q->wake.wait_until(lock, next->due);
    } else {
      // With no timer to wait for, only a notification ends the sleep, such as a post, a send or a
      // quit. The loop then checks everything again, so a wake-up without cause does no harm.
      q->wake.wait(lock);
    }
  }
}

}  // namespace win32::detail

namespace {

// A null pointer counts as empty text, so RegisterClassExW refuses a missing name and an empty one
// alike.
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
  // Classes are keyed by the folded name, while `c.name` below keeps the spelling the program
  // gave.
  std::u16string name = fold(wc->lpszClassName);
  if (s.classes.contains(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass& c = s.classes[name];
  c.proc = wc->lpfnWndProc;
  c.name = from_wide(wc->lpszClassName);
  // The new class is already counted, so the first one registered gets 0xC001.
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

namespace {

// The system's classes a program creates windows of without registering
// them: "Static", whose windows here only stand (the program's hidden owner
// window), and no other program finds.
const WindowClass* system_class(const std::u16string& folded) {
  // One static object, so the pointer handed out stays valid after the call.
  static const WindowClass static_class{DefWindowProcW, u"Static"};
  return folded == u"STATIC" ? &static_class : nullptr;
}

}  // namespace

// Works in three steps: enter the window in the state under the lock, let its procedure accept or
// refuse it with the lock released, then announce it if its class was registered by the program.
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  HWND hwnd = nullptr;
  std::u16string folded_class;
  bool findable = false;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    const std::u16string folded = fold(class_name);
    const auto registered = s.classes.find(folded);
    // A class the program registered under the same name comes before the system's.
    const WindowClass* cls = registered != s.classes.end() ? &registered->second : system_class(folded);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // HWND_MESSAGE is a marker, not a window, so it is not looked up.
    if (parent && parent != HWND_MESSAGE && !s.windows.contains(key(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if ((style & WS_CHILD) && !parent) {
      SetLastError(ERROR_INVALID_PARAMETER);  // a child window needs its parent
      return nullptr;
    }
    uintptr_t h = new_handle(s);
    Window& w = s.windows[h];
    w.thread = GetCurrentThreadId();
    w.pid = GetCurrentProcessId();
    w.proc = cls->proc;
    w.class_name = cls->name;
    w.title = from_wide(window_name);
    w.style = style;
    w.ex_style = ex_style;
    w.message_only = parent == HWND_MESSAGE;
    w.child = (style & WS_CHILD) != 0;
    // Holds the parent of a child window as well as the owner of a top-level one; DestroyWindow
    // uses it to find what must go along.
    w.owner = w.message_only ? nullptr : parent;
    // Turns position and size into edges: x 10 with width 100 gives a right edge of 110.
    w.rect = RECT{x, y, x + width, y + height};
    // Called for its effect: it sets up the thread's exit cleanup, so the window goes away with
    // the thread even if that thread never reads a message.
    queue_of(s, w.thread);
    hwnd = reinterpret_cast<HWND>(h);
    if (w.top_level()) {
      // A window of a system class is still put in the z-order, but it is not announced.
      findable = registered != s.classes.end();
      folded_class = folded;
      bring_to_front_locked(s, hwnd);
    }
  }
  CREATESTRUCTW create{};
  create.lpCreateParams = param;
  create.hInstance = instance;
  create.hMenu = menu;
  create.hwndParent = parent;
  create.cy = height;
  create.cx = width;
  create.y = y;
  create.x = x;
  create.style = static_cast<LONG>(style);
  create.lpszName = window_name;
  create.lpszClass = class_name;
  create.dwExStyle = ex_style;
  const auto cs = reinterpret_cast<LPARAM>(&create);
  // The procedure refuses the window with 0 for WM_NCCREATE, in which case WM_CREATE is not sent,
  // or with -1 for WM_CREATE. The window is already in the state by now, because call_proc looks
  // it up there.
  if (!call_proc(hwnd, WM_NCCREATE, 0, cs) || call_proc(hwnd, WM_CREATE, 0, cs) == -1) {
    // The procedure still gets WM_DESTROY and WM_NCDESTROY for a refused window. The error is set
    // afterwards, so that nothing in the destruction replaces it.
    DestroyWindow(hwnd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (findable) endpoint_window_created(folded_class);
  return hwnd;
}

// Only the thread that created a window may destroy it. The lock is released while procedures run,
// so the work is split into marking, calling and forgetting.
BOOL WINAPI DestroyWindow(HWND hwnd) {
  NotifyNativeOnReturn notify;
  std::vector<HWND> owned;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(key(hwnd));
    if (it == s.windows.end() || it->second.destroying || it->second.remote()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second.thread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Makes a second DestroyWindow for this window, for example from its own WM_DESTROY handler,
    // fail instead of recursing.
    it->second.destroying = true;
    // The handles are collected for later, as destroying them changes s.windows. Windows of other
    // threads are left out because the call would be refused for them.
    for (const auto& [h, w] : s.windows) {
      if (w.owner == hwnd && w.thread == it->second.thread && !w.destroying) owned.push_back(reinterpret_cast<HWND>(h));
    }
  }
  // Owned and child windows go first, as on Windows.
  for (HWND h : owned) DestroyWindow(h);
  // The window must still be in the state for these two calls, or call_proc would not find its
  // procedure.
  call_proc(hwnd, WM_DESTROY, 0, 0);
  call_proc(hwnd, WM_NCDESTROY, 0, 0);
  std::u16string folded_class;
  bool top_level = false;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // Looked up afresh, since the state may have changed while the procedures ran without the
    // lock.
    if (auto it = s.windows.find(key(hwnd)); it != s.windows.end()) {
      top_level = it->second.top_level();
      folded_class = fold(std::u16string_view(it->second.class_name));
    }
    forget_window_locked(s, hwnd);
  }
  if (top_level) endpoint_window_destroyed(folded_class);
  return TRUE;
}

// A window of another process is probed by posting WM_NULL, which asks nothing of the receiver,
// after the lock is released.
BOOL WINAPI IsWindow(HWND hwnd) {
  std::string remote;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.windows.find(key(hwnd));
    if (it == s.windows.end()) return FALSE;
    if (!it->second.remote()) return TRUE;
    remote = it->second.remote_path;
  }
  return post_remote(remote, WM_NULL, 0, 0) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.remote()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = it->second.pid;
  return input_thread_locked(s, hwnd);
}

BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (!msg || (hwnd && !s.windows.contains(key(hwnd)))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // Not zero, so a caller that loops while the result is nonzero keeps going on this error; it
    // has to test for -1.
    return -1;
  }
  next_message_locked(lock, hwnd, filter_min, filter_max, *msg);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (!msg || (hwnd && !s.windows.contains(key(hwnd)))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const Take take = (remove & PM_REMOVE) ? Take::Remove : Take::Peek;
  // Even a mere peek runs the procedures for sent messages waiting for this thread.
  return next_message_locked(lock, hwnd, filter_min, filter_max, *msg, {}, take) ? TRUE : FALSE;
}

// No character messages are made from key messages here.
BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageW(const MSG* msg) {
  // A thread message has no window and so no procedure; the program's own loop has to handle it.
  if (!msg || !msg->hwnd) return 0;
  return call_proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::string remote;
  {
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
      wake_locked(*q);
      return TRUE;
    }
    auto it = s.windows.find(key(hwnd));
    if (it != s.windows.end() && it->second.remote()) {
      // The path is copied, so that post_remote can run once the lock is released.
      remote = it->second.remote_path;
    } else if (!post_locked(s, hwnd, msg, wparam, lparam)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    } else {
      return TRUE;
    }
  }
  if (!post_remote(remote, msg, wparam, lparam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// What happens depends on the window: a simulated one records the message and answers 0, one of
// the calling thread's own is called directly, and one of another thread gets the message queued
// while this thread waits for the answer.
LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  State& s = state();
  std::unique_lock lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  Window& w = it->second;
  if (w.remote()) {
    // Sending waits for an answer across processes; only posting is carried.
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (w.simulated()) {
    w.received.push_back(MSG{hwnd, msg, wparam, lparam, 0, {}, 0});
    return 0;
  }
  const DWORD self = GetCurrentThreadId();
  if (w.thread == self) {
    // The call goes ahead of everything queued. The lock must be released first, because call_proc
    // takes it again.
    lock.unlock();
    return call_proc(hwnd, msg, wparam, lparam);
  }
  auto target = queue_of(s, w.thread);
  if (target->ended) return 0;
  // The handler wakes this queue when the answer is ready, so the sender needs one even if it has
  // no windows.
  auto mine = queue_of(s, self);
  auto sent = std::make_shared<Sent>();
  sent->hwnd = hwnd;
  sent->msg = msg;
  sent->wparam = wparam;
  sent->lparam = lparam;
  sent->sender = mine;
  target->sent.push_back(sent);
  wake_locked(*target);
  // While waiting, handle what other threads send to this one, so that two
  // threads sending to each other do not wait for ever.
  while (!sent->done) {
    if (!mine->sent.empty()) {
      handle_one_sent(lock, *mine);
    } else {
      // Both an answer and a message sent to this thread notify this queue, so the loop checks for
      // both after each wake-up.
      mine->wake.wait(lock);
    }
  }
  return sent->result;
}

// Sets a flag that next_message_locked turns into WM_QUIT. Two calls before it is read give one
// WM_QUIT, with the later exit code.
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
      // CreateWindowExW takes 0 here as a refusal, so a procedure that hands over its messages
      // needs TRUE for its window to be created. The default 0 suits WM_CREATE, where only -1
      // refuses.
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
    // A handle that names no window gets the invalid-handle error; a null window, a callback or
    // another thread's window gets access denied.
    SetLastError(hwnd && w == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
    return 0;
  }
  // Windows raises intervals below 10 ms to 10 ms.
  std::chrono::milliseconds elapse(std::max<UINT>(elapse_ms, 10));
  auto due = std::chrono::steady_clock::now() + elapse;
  // Setting a timer with the same window and id restarts the existing one with the new interval
  // and adds no second one.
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
  // WM_TIMER is made when a message is asked for and is not queued by the timer, so a removed
  // timer leaves no message waiting.
  size_t removed = std::erase_if(s.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (removed == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Top-level windows of the stand-in: the Z order, styles and subclassing,
// visibility, the foreground window, focus and attached thread input.

#include <algorithm>
#include <thread>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// Answers the window calls from the shared State: handles are looked up in s.windows, stacking is
// the front-first list s.zorder, and focus is kept per thread. A pointer from find_window may be
// used only while s.mu is held. Calls that run a callback, send a message or sleep do so with the
// lock released, and look the window up again if they still need it. AttachThreadInput records
// pairs of threads, input_group_locked joins the pairs into groups, and the focus and foreground
// calls use those groups to decide who shares a focus and who may take it.
Window* find_window(State& s, HWND hwnd) {
  auto it = s.windows.find(key(hwnd));
  return it == s.windows.end() ? nullptr : &it->second;
}

// The window of this process that `hwnd` names, or none, with the error
// Windows gives for a handle that names no window this process may change.
Window* local_window(State& s, HWND hwnd) {
  Window* w = find_window(s, hwnd);
  // Only remote windows are refused here. Simulated windows of other processes pass, so a caller
  // that must exclude them tests simulated() as well.
  if (!w || w->remote()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// The group contains its starting thread, so a thread counts as attached to itself. SetFocus
// depends on that for a thread's own windows.
bool attached_locked(const State& s, DWORD a, DWORD b) { return input_group_locked(s, a).contains(b); }

// A thread is known if it is the caller, has a message queue or owns a simulated window. Zero is
// turned away first so that it cannot match a window whose foreign_thread is 0.
bool thread_known_locked(const State& s, DWORD thread) {
  if (thread == 0) return false;
  if (thread == GetCurrentThreadId() || s.queues.contains(thread)) return true;
  return std::any_of(s.windows.begin(), s.windows.end(),
                     [&](const auto& entry) { return entry.second.foreign_thread == thread; });
}

// Spends the time a test asked the call to take, outside the lock.
void take_time(std::chrono::microseconds State::*delay) {
  std::chrono::microseconds d;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    d = s.*delay;
  }
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

void set_visible_locked(State& s, HWND hwnd, Window& w, bool visible) {
  if (visible) {
    w.style |= WS_VISIBLE;
    return;
  }
  w.style &= ~WS_VISIBLE;
  // Hiding takes the foreground and the focus away from this window without choosing a successor.
  // Showing, above, changes neither of them nor the Z order.
  if (s.foreground == hwnd) s.foreground = nullptr;
  std::erase_if(s.focus, [&](const auto& entry) { return entry.second == hwnd; });
}

// Changes a style and tells the window as SetWindowLongPtrW does: the
// procedure sees WM_STYLECHANGING (and may change the new value), then
// WM_STYLECHANGED. Returns the old value.
LONG_PTR change_style(HWND hwnd, int index, DWORD value) {
  NotifyNativeOnReturn notify;
  DWORD old_value;
  bool tell;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    Window* w = find_window(s, hwnd);
    if (!w) return 0;
    DWORD& field = index == GWL_STYLE ? w->style : w->ex_style;
    old_value = field;
    // A simulated window takes the new value at once and gets no messages; a window of this
    // process goes through the exchange below.
    tell = !w->simulated();
    if (!tell) {
      field = value;
      return static_cast<LONG_PTR>(old_value);
    }
  }
  // The indexes are negative (GWL_STYLE is -16, GWL_EXSTYLE is -20), so the WPARAM carries them
  // sign-extended to its full width.
  const auto which = static_cast<WPARAM>(static_cast<LONG_PTR>(index));
  STYLESTRUCT change{old_value, value};
  // Sent without the lock, because the window procedure may call back into functions that take
  // s.mu.
  SendMessageW(hwnd, WM_STYLECHANGING, which, reinterpret_cast<LPARAM>(&change));
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // The earlier pointer is stale by now: the procedure ran unlocked and may have destroyed the
    // window. In that case the old value is returned and WM_STYLECHANGED is not sent.
    Window* w = find_window(s, hwnd);
    if (!w) return static_cast<LONG_PTR>(old_value);
    (index == GWL_STYLE ? w->style : w->ex_style) = change.styleNew;
    // Removing WS_VISIBLE through the style has to give up foreground and focus just as hiding
    // does.
    if (index == GWL_STYLE && !(change.styleNew & WS_VISIBLE)) set_visible_locked(s, hwnd, *w, false);
  }
  SendMessageW(hwnd, WM_STYLECHANGED, which, reinterpret_cast<LPARAM>(&change));
  return static_cast<LONG_PTR>(old_value);
}

}  // namespace

namespace win32::detail {

// Follows attachments through intermediate threads by repeating passes until one adds nothing.
// With pairs (1,2) and (2,3), starting from 3, the first pass skips (1,2) and adds 2 through
// (2,3), the second adds 1, and the third finds nothing new, giving {1,2,3}. A pair wholly inside
// or wholly outside the group is skipped, which is what ends the loop.
std::set<DWORD> input_group_locked(const State& s, DWORD thread) {
  std::set<DWORD> group{thread};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [a, b] : s.attached) {
      if (group.contains(a) != group.contains(b)) {
        group.insert(a);
        group.insert(b);
        grew = true;
      }
    }
  }
  return group;
}

void set_focus_locked(State& s, HWND hwnd) {
  // Threads that share input share one focus, so the whole group's entries are written together.
  for (DWORD t : input_group_locked(s, input_thread_locked(s, hwnd))) s.focus[t] = hwnd;
}

}  // namespace win32::detail

BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM lparam) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> order;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // The order is copied so that the callback runs unlocked and may open, close or restack
    // windows. Windows added meanwhile are not visited.
    order = s.zorder;
  }
  for (HWND hwnd : order) {
    if (!IsWindow(hwnd)) continue;  // closed during the enumeration
    if (!callback(hwnd, lparam)) return FALSE;
  }
  return TRUE;
}

// Searches the Z order from the front, where a null class or title matches anything and comparison
// is on folded text. If that finds nothing, a search by class alone goes on to look for a window
// served by another process.
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  // Class atoms (MAKEINTATOM) are not simulated.
  if (class_name && reinterpret_cast<uintptr_t>(class_name) < 0x10000) return nullptr;
  const std::u16string wanted_class = fold(class_name);
  const std::u16string wanted_title = fold(window_name);
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    for (HWND h : s.zorder) {
      const Window& w = s.windows.at(key(h));
      if (class_name && fold(std::u16string_view(w.class_name)) != wanted_class) continue;
      if (window_name && fold(std::u16string_view(w.title)) != wanted_title) continue;
      return h;
    }
  }
  // A remote window is known by its class only, so a search that also names a title ends here.
  if (!class_name || window_name) return nullptr;
  std::string path = find_remote_endpoint(wanted_class);
  if (path.empty()) return nullptr;
  State& s = state();
  std::lock_guard lock(s.mu);
  // An endpoint met before keeps its handle, so repeated searches for one class return the same
  // HWND.
  for (const auto& [h, w] : s.windows) {
    if (w.remote_path == path) return reinterpret_cast<HWND>(h);
  }
  // The new record is not put in s.zorder, so EnumWindows does not list it and the next search
  // reaches it through the endpoint again.
  uintptr_t h = new_handle(s);
  Window& w = s.windows[h];
  w.remote_path = path;
  w.class_name = from_wide(class_name);
  return reinterpret_cast<HWND>(h);
}

HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = find_window(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // May be the end of the list, for a window that has no place in the Z order. NEXT and PREV then
  // give null, while FIRST and LAST ignore the position altogether.
  auto pos = std::find(s.zorder.begin(), s.zorder.end(), hwnd);
  switch (cmd) {
    case GW_OWNER:
      // For a child the owner field holds its parent, which is not an owner, hence null.
      return w->child ? nullptr : w->owner;
    case GW_HWNDFIRST:
      return s.zorder.empty() ? nullptr : s.zorder.front();
    case GW_HWNDLAST:
      return s.zorder.empty() ? nullptr : s.zorder.back();
    case GW_HWNDNEXT:
      return pos == s.zorder.end() || pos + 1 == s.zorder.end() ? nullptr : *(pos + 1);
    case GW_HWNDPREV:
      return pos == s.zorder.end() || pos == s.zorder.begin() ? nullptr : *(pos - 1);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

int WINAPI GetClassNameW(HWND hwnd, LPWSTR class_name, int max_count) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = find_window(s, hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!class_name || max_count <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One unit is kept for the terminator. With max_count 5, "Button" is cut to "Butt" and 4 is
  // returned; with max_count 1 only the terminator is written.
  const size_t n = std::min(w->class_name.size(), static_cast<size_t>(max_count) - 1);
  std::copy_n(w->class_name.begin(), n, class_name);
  class_name[n] = 0;
  return static_cast<int>(n);
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A child is visible only while every window above it is.
  for (Window* w = find_window(s, hwnd); w; w = w->child ? find_window(s, w->owner) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    // The walk stops at the first window that is not a child, so a hidden owner does not hide the
    // window it owns.
    if (!w->child) return TRUE;
  }
  // Reached for an unknown handle, or when a child's chain of parents ends at a window that is
  // gone.
  return FALSE;
}

BOOL WINAPI IsIconic(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = find_window(s, hwnd);
  return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd_show) {
  // Comes before the lock below, as a sleep with s.mu held would stall the other threads that use
  // the State.
  take_time(&State::show_delay);
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = local_window(s, hwnd);
  if (!w) return FALSE;
  // Read before the switch changes the style, since the result reports the earlier visibility and
  // not success.
  const BOOL was_visible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
  switch (cmd_show) {
    case SW_HIDE:
      set_visible_locked(s, hwnd, *w, false);
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      // A minimised window still counts as visible, so both bits are set and IsWindowVisible stays
      // TRUE.
      w->style |= WS_MINIMIZE;
      set_visible_locked(s, hwnd, *w, true);
      break;
    case SW_SHOWNORMAL:
    case SW_SHOWMAXIMIZED:
    case SW_RESTORE:
      w->style &= ~WS_MINIMIZE;
      set_visible_locked(s, hwnd, *w, true);
      break;
    default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE and the rest keep the minimised state
      set_visible_locked(s, hwnd, *w, true);
      break;
  }
  return was_visible;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = local_window(s, hwnd);
  if (!w) return FALSE;
  // Moving keeps the size: {10,10,110,60} moved to (0,0) becomes {0,0,100,50}. It must come before
  // sizing, which measures cx and cy from the new left and top.
  if (!(flags & SWP_NOMOVE)) {
    const LONG width = w->rect.right - w->rect.left;
    const LONG height = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + cx;
    w->rect.bottom = w->rect.top + cy;
  }
  if (flags & SWP_FRAMECHANGED) ++w->frame_changes;
  if (flags & SWP_SHOWWINDOW) set_visible_locked(s, hwnd, *w, true);
  if (flags & SWP_HIDEWINDOW) set_visible_locked(s, hwnd, *w, false);
  if (!(flags & SWP_NOZORDER) && w->top_level()) {
    if (insert_after == HWND_TOPMOST) {
      w->ex_style |= WS_EX_TOPMOST;
      bring_to_front_locked(s, hwnd);
    } else if (insert_after == HWND_NOTOPMOST) {
      w->ex_style &= ~WS_EX_TOPMOST;
      bring_to_front_locked(s, hwnd);
    } else if (insert_after == HWND_TOP) {
      bring_to_front_locked(s, hwnd);
    } else if (insert_after == HWND_BOTTOM) {
      // Erased before being added again, so that a window appears in the order only once.
      std::erase(s.zorder, hwnd);
      s.zorder.push_back(hwnd);
    } else if (insert_after != hwnd && std::find(s.zorder.begin(), s.zorder.end(), insert_after) != s.zorder.end()) {
      // Takes the window out and then searches for insert_after afresh, since erasing invalidates
      // positions in the list. With order 1, 2, 3, placing 1 after 3 leaves 2, 3 and then gives 2,
      // 3, 1. The test above rules out insert_after == hwnd, which would no longer be found here.
      std::erase(s.zorder, hwnd);
      s.zorder.insert(std::find(s.zorder.begin(), s.zorder.end(), insert_after) + 1, hwnd);
    }
  }
  return TRUE;
}

BOOL WINAPI BringWindowToTop(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = local_window(s, hwnd);
  if (!w) return FALSE;
  // Only the stacking changes; foreground and focus stay where they were.
  bring_to_front_locked(s, hwnd);
  return TRUE;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = local_window(s, hwnd);
  if (!w) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
      return w->user_data;
    case GWLP_HWNDPARENT:
      // Gives the parent for a child and the owner for a top-level window, as both are kept in one
      // field.
      return reinterpret_cast<LONG_PTR>(w->owner);
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

// On success the last error is left as it was, as the real call does: a
// caller that must tell a previous value of 0 from a failure clears it first.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // Styles take their own path because the window must be told. The lock is held only for the
  // handle check and is released before change_style, which locks again and sends messages.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    {
      State& s = state();
      std::lock_guard lock(s.mu);
      Window* w = local_window(s, hwnd);
      if (!w) return 0;
    }
    return change_style(hwnd, index, static_cast<DWORD>(value));
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = local_window(s, hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // Only the process that owns a window may replace its procedure.
      if (w->simulated() || !value) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      // The replaced procedure goes back to the caller, who can chain to it through
      // CallWindowProcW.
      return old;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      // A child keeps its parent: the call returns the current one and changes nothing.
      if (!w->child) w->owner = reinterpret_cast<HWND>(value);
      return old;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

LRESULT WINAPI CallWindowProcW(WNDPROC previous, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return previous ? previous(hwnd, msg, wparam, lparam) : 0;
}

HWND WINAPI GetForegroundWindow() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.foreground;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  take_time(&State::foreground_delay);
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = find_window(s, hwnd);
  // Remote, message-only and child windows are refused without setting an error. Simulated windows
  // are accepted, so the foreground can be passed to another program.
  if (!w || w->remote() || w->message_only || w->child) return FALSE;
  bool allowed = true;
  switch (s.foreground_rule) {
    case win32::testctl::ForegroundRule::Grant:
      break;
    case win32::testctl::ForegroundRule::RefuseAlways:
      allowed = false;
      break;
    case win32::testctl::ForegroundRule::RefuseUnlessAttached: {
      Window* fg = find_window(s, s.foreground);
      // Granted when nothing is in the foreground, when this process already has it, or when the
      // calling thread shares input with the foreground window's thread, directly or through other
      // threads.
      allowed = !fg || fg->pid == GetCurrentProcessId() ||
                attached_locked(s, GetCurrentThreadId(), input_thread_locked(s, s.foreground));
      break;
    }
  }
  if (!allowed) return FALSE;
  // Foreground, focus and Z order change together, and only after the rule has allowed it, so a
  // refusal leaves all three as they were.
  s.foreground = hwnd;
  set_focus_locked(s, hwnd);
  bring_to_front_locked(s, hwnd);
  return TRUE;
}

HWND WINAPI SetFocus(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const DWORD self = GetCurrentThreadId();
  auto mine = s.focus.find(self);
  // Taken before any change, because the updates below overwrite or erase the calling thread's own
  // entry.
  HWND previous = mine == s.focus.end() ? nullptr : mine->second;
  if (!hwnd) {
    // A null window clears the focus of the whole input group, while the foreground window stays.
    for (DWORD t : input_group_locked(s, self)) s.focus.erase(t);
    return previous;
  }
  Window* w = local_window(s, hwnd);
  if (!w) return nullptr;
  // Only a window whose input the calling thread shares can take the focus.
  if (!attached_locked(s, self, input_thread_locked(s, hwnd))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  set_focus_locked(s, hwnd);
  return previous;
}

HWND WINAPI GetFocus() {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.focus.find(GetCurrentThreadId());
  return it == s.focus.end() ? nullptr : it->second;
}

BOOL WINAPI AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A thread cannot be attached to itself, and both ids must be known.
  bool ok = attach != attach_to && thread_known_locked(s, attach) && thread_known_locked(s, attach_to);
  // The smaller id goes first, so the pair has no direction: attaching 9 to 5 stores (5,9), and
  // detaching 5 from 9 finds it.
  const std::pair<DWORD, DWORD> pair{std::min(attach, attach_to), std::max(attach, attach_to)};
  if (ok && do_attach) {
    // The two now share one input state: the attached-to thread's.
    auto theirs = s.focus.find(attach_to);
    // Copied out of the map, because the loop below may overwrite or erase the entry it came from.
    const HWND focus = theirs == s.focus.end() ? nullptr : theirs->second;
    s.attached.insert(pair);
    // Runs after the insert, so the group already spans both sides. Threads attached earlier to
    // either one also take over this focus, or lose theirs if the attached-to thread has none.
    for (DWORD t : input_group_locked(s, attach)) {
      if (focus) {
        s.focus[t] = focus;
      } else {
        s.focus.erase(t);
      }
    }
  } else if (ok) {
    // Fails if the pair was not attached. After a detach both threads keep the focus entries they
    // had.
    ok = s.attached.erase(pair) > 0;
  }
  // Refused calls are recorded too, with ok false, so a test sees the attempts as well as the
  // successes.
  s.attach_calls.push_back(win32::testctl::AttachCall{attach, attach_to, do_attach != FALSE, ok});
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD attribute, PVOID value, DWORD value_bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Window* w = find_window(s, hwnd);
  if (!w || w->remote()) return E_HANDLE;
  // Only the cloaked state can be read, and the buffer must be exactly the size of a DWORD, not
  // merely large enough.
  if (attribute != DWMWA_CLOAKED || !value || value_bytes != sizeof(DWORD)) return E_INVALIDARG;
  *static_cast<DWORD*>(value) = w->cloaked;
  return S_OK;
}

// Popup menus of the stand-in: building them, and TrackPopupMenu's nested
// message loop, which runs until a test answers the menu.

#include <algorithm>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// The item flags the stand-in simulates; bitmaps, owner-drawn items and
// submenus are not.
constexpr UINT kKnownItemFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR;

// Separators and disabled items never match, so an id appended twice counts as choosable as long
// as one enabled item carries it.
bool choosable(const win32::testctl::OpenMenu& menu, UINT id) {
  return std::any_of(menu.items.begin(), menu.items.end(), [&](const win32::testctl::MenuItem& item) {
    return !item.separator() && item.enabled() && item.id == id;
  });
}

}  // namespace

HMENU WINAPI CreatePopupMenu() {
  State& s = state();
  std::lock_guard lock(s.mu);
  uintptr_t h = new_handle(s);
  s.menus.emplace(h, MenuRecord{});
  return reinterpret_cast<HMENU>(h);
}

BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.menus.find(key(menu));
  if (it == s.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  // Checked before anything is stored, so an item with an unsimulated flag is refused whole and
  // the menu keeps its earlier items.
  if ((flags & ~kKnownItemFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::testctl::MenuItem entry;
  entry.flags = flags;
  // A separator drops the caller's id and its text pointer is not read, so both arguments may be
  // anything.
  entry.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (!(flags & MF_SEPARATOR)) entry.text = from_wide(item);
  it->second.items.push_back(std::move(entry));
  return TRUE;
}

BOOL WINAPI DestroyMenu(HMENU menu) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.menus.erase(key(menu)) == 0) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Publishes the menu in `s.tracking`, then runs messages on the owner's thread until answer_menu
// sets `answered`, the owner window goes or WM_QUIT arrives. Only one menu can be open in the
// whole state, whichever thread asks.
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  State& s = state();
  std::unique_lock lock(s.mu);
  auto m = s.menus.find(key(menu));
  if (m == s.menus.end()) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  auto w = s.windows.find(key(owner));
  if (w == s.windows.end() || w->second.thread == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const DWORD self = GetCurrentThreadId();
  if (w->second.thread != self) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (s.tracking) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  s.tracking.emplace();
  s.tracking->thread = self;
  // The items are copied, so a handler that appends to or destroys the menu during the loop
  // changes neither what tests see nor which ids answer_menu accepts.
  s.tracking->shown = win32::testctl::OpenMenu{owner, flags, POINT{x, y}, m->second.items};
  s.menu_changed.notify_all();

  // The menu's modal loop: everything else the thread receives meanwhile is
  // dispatched, so its window procedure can run again inside this call.
  bool quit = false;
  int exit_code = 0;
  auto done = [&] { return s.tracking->answered || !s.windows.contains(key(owner)); };
  MSG msg;
  while (next_message_locked(lock, nullptr, 0, 0, msg, done)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      exit_code = static_cast<int>(msg.wParam);
      break;
    }
    // Window procedures call back into functions that lock s.mu, which is not recursive; holding
    // it across the dispatch would deadlock the thread on itself.
    lock.unlock();
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    lock.lock();
  }
  // WM_QUIT wins over an answer that came in at the same time: the choice then counts as 0 and no
  // command is sent.
  const UINT chosen = s.tracking->answered && !quit ? s.tracking->answer : 0;
  s.tracking.reset();
  s.menu_changed.notify_all();
  if (quit) {
    // The outer loop still has to see it.
    auto q = queue_of(s, self);
    q->quit = true;
    q->exit_code = exit_code;
  }
  // Looked up again because a dispatched handler may have destroyed the owner; the iterator `w`
  // from before the loop must not be used here.
  const bool owner_alive = s.windows.contains(key(owner));
  lock.unlock();
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // Posted, not sent: the owner handles the command from its own message loop after this call has
  // returned.
  if (chosen != 0 && owner_alive) PostMessageW(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}

namespace win32::testctl {

namespace {

// Waits for an open menu that is not answered yet. REQUIRES: `lock` holds s.mu.
bool wait_open_locked(State& s, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
  // An answered menu stays in `s.tracking` until its thread wakes and clears it; the second
  // condition keeps another caller from answering it twice in that gap.
  return s.menu_changed.wait_for(lock, timeout, [&] { return s.tracking && !s.tracking->answered; });
}

}  // namespace

std::optional<OpenMenu> wait_for_menu(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (!wait_open_locked(s, lock, timeout)) return std::nullopt;
  return s.tracking->shown;
}

std::optional<OpenMenu> answer_menu(UINT id, std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock lock(s.mu);
  if (!wait_open_locked(s, lock, timeout)) return std::nullopt;
  // A refused id leaves the menu open and unanswered, so the caller can try again with another
  // one.
  if (id != kMenuEscape && !choosable(s.tracking->shown, id)) return std::nullopt;
  s.tracking->answered = true;
  s.tracking->answer = id;
  s.menu_changed.notify_all();
  // The menu's thread sleeps on its own queue, not on `menu_changed`, so it needs this separate
  // wake-up to notice the answer.
  queue_of(s, s.tracking->thread)->wake.notify_all();
  return s.tracking->shown;
}

}  // namespace win32::testctl

// Global hotkeys of the stand-in: one registration per key combination in
// the whole session, made visible to every process through a lock file per
// combination in the session folder.
//
// A registration holds an exclusive open-file-description lock on its
// combination's file; a second registration anywhere (this process
// included, since each one opens the file anew) cannot take it, and the
// system drops the lock of a process that dies.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "win32/state.h"

namespace win32::detail {

void drop_hotkeys_locked(State& s, const std::function<bool(const HotkeyRecord&)>& match) {
  std::erase_if(s.hotkeys, [&](const HotkeyRecord& r) {
    if (!match(r)) return false;
    if (r.fd >= 0) ::close(r.fd);
    return true;
  });
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// The modifiers that name a combination; MOD_NOREPEAT only changes how it
// repeats.
constexpr UINT kComboModifiers = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

bool same_combo(const HotkeyRecord& r, UINT modifiers, UINT vk) {
  return (r.modifiers & kComboModifiers) == (modifiers & kComboModifiers) && r.vk == vk;
}

// Takes the session's lock of the combination: the descriptor holding it,
// -1 without a session folder (the registration is then this process's
// alone), or none when another registration holds it.
std::optional<int> lock_combo(UINT modifiers, UINT vk) {
  const std::string dir = session_dir();
  if (dir.empty()) return -1;
  const std::string path = fmt::format("{}/k-{:x}-{:x}.lock", dir, modifiers & kComboModifiers, vk);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return fd;
    if (errno != EINTR) break;
  }
  ::close(fd);
  return std::nullopt;
}

// Registers a combination for a window, a thread or (thread 0) a simulated
// other program. REQUIRES: s.mu held.
bool register_locked(State& s, HWND hwnd, DWORD thread, int id, UINT modifiers, UINT vk) {
  if (std::any_of(s.hotkeys.begin(), s.hotkeys.end(), [&](const HotkeyRecord& r) { return same_combo(r, modifiers, vk); })) {
    return false;
  }
  std::optional<int> fd = lock_combo(modifiers, vk);
  if (!fd) return false;
  // The newest first, as Windows finds them.
  s.hotkeys.insert(s.hotkeys.begin(), HotkeyRecord{hwnd, thread, id, modifiers, vk, *fd});
  return true;
}

// The window check both calls make: a window of the calling thread, or null.
bool own_window_locked(State& s, HWND hwnd) {
  if (!hwnd) return true;
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.thread == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (it->second.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return false;
  }
  return true;
}

}  // namespace

BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!own_window_locked(s, hwnd)) return FALSE;
  if (vk == 0 || vk > 0xFE || (modifiers & ~(kComboModifiers | MOD_NOREPEAT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A registration without a window ends with the thread, whose exit the
  // queue watches.
  if (!hwnd) queue_of(s, GetCurrentThreadId());
  if (!register_locked(s, hwnd, GetCurrentThreadId(), id, modifiers, vk)) {
    SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI UnregisterHotKey(HWND hwnd, int id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!own_window_locked(s, hwnd)) return FALSE;
  const DWORD self = GetCurrentThreadId();
  auto it = std::find_if(s.hotkeys.begin(), s.hotkeys.end(), [&](const HotkeyRecord& r) {
    return r.thread != 0 && r.hwnd == hwnd && r.id == id && (hwnd || r.thread == self);
  });
  if (it == s.hotkeys.end()) {
    SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
    return FALSE;
  }
  const HotkeyRecord* target = &*it;
  drop_hotkeys_locked(s, [&](const HotkeyRecord& r) { return &r == target; });
  return TRUE;
}

namespace win32::testctl {

bool hold_hotkey(UINT modifiers, UINT vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return register_locked(s, nullptr, 0, 0, modifiers, vk);
}

void release_hotkey(UINT modifiers, UINT vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  drop_hotkeys_locked(s, [&](const HotkeyRecord& r) { return r.thread == 0 && same_combo(r, modifiers, vk); });
}

bool press_hotkey(UINT modifiers, UINT vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = std::find_if(s.hotkeys.begin(), s.hotkeys.end(),
                         [&](const HotkeyRecord& r) { return r.thread != 0 && same_combo(r, modifiers, vk); });
  if (it == s.hotkeys.end()) return false;
  const LPARAM lparam = MAKELPARAM(modifiers & kComboModifiers, vk);
  const auto wparam = static_cast<WPARAM>(static_cast<LONG_PTR>(it->id));
  if (it->hwnd) return post_locked(s, it->hwnd, WM_HOTKEY, wparam, lparam);
  auto q = queue_of(s, it->thread);
  MSG m{};
  m.message = WM_HOTKEY;
  m.wParam = wparam;
  m.lParam = lparam;
  q->posted.push_back(m);
  q->wake.notify_all();
  return true;
}

}  // namespace win32::testctl

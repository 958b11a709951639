// The notification area of the stand-in: one simulated taskbar with its
// icons, the clicks a test makes on them and the taskbar's restart; and the
// cursor position and system DPI that a test sets.

#include <algorithm>
#include <cstring>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// Where the taskbar shows its icons: the first at the right, bottom of a
// 1920 × 1080 screen, each next one further left.
constexpr LONG kFirstIconX = 1860;
constexpr LONG kIconY = 1060;
constexpr LONG kIconPitch = 24;

// The record size the stand-in takes; the older, shorter records of
// earlier shell versions are not simulated.
constexpr DWORD kRecordSize = sizeof(NOTIFYICONDATAW);

std::vector<TrayEntry>::iterator find_entry(State& s, HWND hwnd, UINT id) {
  return std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayEntry& e) { return e.hwnd == hwnd && e.id == id; });
}

// Takes the fields the record's flags name. False, with nothing changed,
// for an icon handle that does not exist. REQUIRES: s.mu held.
bool take_fields_locked(State& s, TrayEntry& entry, const NOTIFYICONDATAW& data) {
  std::optional<Icon> icon;
  if ((data.uFlags & NIF_ICON) && data.hIcon) {
    auto it = s.icons.find(key(data.hIcon));
    if (it == s.icons.end()) return false;
    icon = it->second;
  }
  entry.flags |= data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (data.uFlags & NIF_MESSAGE) entry.callback_message = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) entry.icon = std::move(icon);
  if (data.uFlags & NIF_TIP) {
    // The field holds 127 units and the NUL; a tip that fills it is cut.
    const WCHAR* tip = data.szTip;
    const WCHAR* end = std::find(tip, tip + 127, WCHAR{0});
    entry.tip.assign(tip, end);
  }
  return true;
}

// Posts what the user's click does to the icon's window: the mouse
// messages, then for version 4 the selection or the context menu.
// REQUIRES: s.mu held.
bool click_locked(State& s, HWND hwnd, bool right) {
  auto it = hwnd ? std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayEntry& e) { return e.hwnd == hwnd; })
                 : s.tray.begin();
  if (it == s.tray.end()) return false;
  if (!s.windows.contains(key(it->hwnd))) {
    s.tray.erase(it);  // the taskbar notices the ghost and drops it
    return false;
  }
  const auto index = static_cast<LONG>(it - s.tray.begin());
  const POINT at{kFirstIconX - index * kIconPitch, kIconY};
  s.cursor = at;
  if (!(it->flags & NIF_MESSAGE) || it->callback_message == 0) return true;
  const UINT down = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
  const UINT up = right ? WM_RBUTTONUP : WM_LBUTTONUP;
  const TrayEntry e = *it;
  if (e.version >= NOTIFYICON_VERSION_4) {
    const WPARAM anchor = MAKEWPARAM(at.x, at.y);
    for (UINT event : {down, up, right ? WM_CONTEXTMENU : NIN_SELECT}) {
      post_locked(s, e.hwnd, e.callback_message, anchor, MAKELPARAM(event, e.id));
    }
  } else {
    for (UINT event : {down, up}) post_locked(s, e.hwnd, e.callback_message, e.id, static_cast<LPARAM>(event));
  }
  return true;
}

}  // namespace

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || data->cbSize != kRecordSize) return FALSE;
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = find_entry(s, data->hWnd, data->uID);
  switch (message) {
    case NIM_ADD: {
      auto w = s.windows.find(key(data->hWnd));
      if (it != s.tray.end() || w == s.windows.end() || w->second.thread == 0) return FALSE;
      TrayEntry entry;
      entry.hwnd = data->hWnd;
      entry.id = data->uID;
      if (!take_fields_locked(s, entry, *data)) return FALSE;
      s.tray.push_back(std::move(entry));
      return TRUE;
    }
    case NIM_MODIFY:
      return it != s.tray.end() && take_fields_locked(s, *it, *data) ? TRUE : FALSE;
    case NIM_DELETE:
      if (it == s.tray.end()) return FALSE;
      s.tray.erase(it);
      return TRUE;
    case NIM_SETVERSION:
      if (it == s.tray.end() || (data->uVersion != 0 && data->uVersion != NOTIFYICON_VERSION &&
                                 data->uVersion != NOTIFYICON_VERSION_4)) {
        return FALSE;
      }
      it->version = data->uVersion;
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL WINAPI GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  *point = s.cursor;
  return TRUE;
}

UINT WINAPI GetDpiForSystem() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.system_dpi;
}

namespace win32::testctl {

std::vector<TrayIcon> tray_icons() {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::vector<TrayIcon> out;
  for (const TrayEntry& e : s.tray) {
    TrayIcon icon;
    icon.hwnd = e.hwnd;
    icon.id = e.id;
    icon.flags = e.flags;
    icon.callback_message = e.callback_message;
    icon.version = e.version;
    icon.tip = e.tip;
    if (e.icon && e.icon->color) {
      icon.icon_width = static_cast<uint32_t>(e.icon->color->width);
      icon.icon_height = static_cast<uint32_t>(e.icon->color->height);
      icon.icon_bgra = bitmap_bgra_of(*e.icon->color);
    }
    icon.window_alive = s.windows.contains(key(e.hwnd));
    out.push_back(std::move(icon));
  }
  return out;
}

bool click_tray(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return click_locked(s, hwnd, false);
}

bool right_click_tray(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return click_locked(s, hwnd, true);
}

void restart_shell() {
  std::vector<WCHAR> name;
  for (char c : std::string_view("TaskbarCreated")) name.push_back(static_cast<WCHAR>(c));
  name.push_back(0);
  const UINT created = RegisterWindowMessageW(name.data());
  State& s = state();
  std::lock_guard lock(s.mu);
  s.tray.clear();
  for (HWND h : s.zorder) {
    if (s.windows.at(key(h)).thread != 0) post_locked(s, h, created, 0, 0);
  }
}

void set_cursor_pos(POINT point) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.cursor = point;
}

void set_system_dpi(UINT dpi) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.system_dpi = dpi;
}

}  // namespace win32::testctl

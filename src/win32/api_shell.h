#pragma once
// Part of the stand-in's declarations (included by win32/api.h only): the
// notification area (tray icons), popup menus, global hotkeys, registered
// window messages, the end of the session, the cursor position, the system
// DPI and the module file name (user32, shell32, kernel32).
//
// Tray: one simulated taskbar keeps the icons by window and id. The record
// must carry its full x64 size. NIM_ADD fails for an icon that exists,
// NIM_MODIFY, NIM_DELETE and NIM_SETVERSION for one that does not; each
// takes only the fields its flags name. The taskbar keeps a copy of the
// icon's image, so the caller may destroy its handle. An icon whose window
// is destroyed without NIM_DELETE stays behind (a ghost) until the taskbar
// restarts or a click finds the window gone. Clicks come from tests
// (win32/testctl.h) and are posted to the icon's window with its callback
// message: for version 4 (NOTIFYICON_VERSION_4) lParam carries the event in
// its low word and the icon id in its high word, wParam the anchor point; a
// left click gives WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, a right click
// WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU. Older versions get the
// mouse messages only, with the id in wParam and the message in lParam.
// A restart of the taskbar forgets every icon and posts the registered
// message "TaskbarCreated" to every top-level window of the process.
//
// Menus: TrackPopupMenu runs a nested message loop on the calling thread,
// dispatching posted, sent and timer messages, until a test answers the
// menu with an item or with Escape, the owner window is destroyed, or
// WM_QUIT arrives (which it posts again for the outer loop). One menu at a
// time per process: a second TrackPopupMenu meanwhile fails with
// ERROR_POPUP_ALREADY_ACTIVE. The owner must be a window of the calling
// thread. With TPM_RETURNCMD the chosen id is returned (0 for Escape);
// without it the choice is posted to the owner as WM_COMMAND.
//
// Hotkeys: a key combination (the modifiers without MOD_NOREPEAT, and the
// virtual key) is registered at most once in the whole session: a lock file
// in the session folder, held while the registration lasts, makes it
// visible to every process, and the system drops it when the process dies.
// A registration ends with UnregisterHotKey, with its window, or with its
// thread when it has no window. A pressed hotkey posts WM_HOTKEY (wParam the
// id, lParam the modifiers in the low word and the key in the high word) to
// the registering window, or to its thread for a registration without one.
//
// Registered window messages share the table of registered clipboard
// formats, as they share the atom table on Windows: one name, one id.
//
// The session end is played by tests: WM_QUERYENDSESSION and then
// WM_ENDSESSION are sent (not posted) to every top-level window of the
// process.

// ---- tray ---------------------------------------------------------------------------

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  WCHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  WCHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;
static_assert(sizeof(NOTIFYICONDATAW) == 976);

inline constexpr DWORD NIM_ADD = 0x00000000;
inline constexpr DWORD NIM_MODIFY = 0x00000001;
inline constexpr DWORD NIM_DELETE = 0x00000002;
inline constexpr DWORD NIM_SETFOCUS = 0x00000003;
inline constexpr DWORD NIM_SETVERSION = 0x00000004;

inline constexpr UINT NIF_MESSAGE = 0x00000001;
inline constexpr UINT NIF_ICON = 0x00000002;
inline constexpr UINT NIF_TIP = 0x00000004;
inline constexpr UINT NIF_STATE = 0x00000008;
inline constexpr UINT NIF_INFO = 0x00000010;
inline constexpr UINT NIF_GUID = 0x00000020;
inline constexpr UINT NIF_SHOWTIP = 0x00000080;

inline constexpr UINT NOTIFYICON_VERSION = 3;
inline constexpr UINT NOTIFYICON_VERSION_4 = 4;

inline constexpr UINT NIN_SELECT = WM_USER + 0;
inline constexpr UINT NIN_KEYSELECT = NIN_SELECT | 0x1;

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

// ---- mouse and menu messages ---------------------------------------------------------

inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;

// What WM_QUERYENDSESSION and WM_ENDSESSION carry in lParam.
inline constexpr LPARAM ENDSESSION_CLOSEAPP = 0x00000001;
inline constexpr LPARAM ENDSESSION_CRITICAL = 0x40000000;
inline constexpr LPARAM ENDSESSION_LOGOFF = static_cast<LPARAM>(0x80000000u);

#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xFFFF))
#define MAKELPARAM(low, high) \
  (static_cast<LPARAM>(static_cast<DWORD>((static_cast<WORD>(low)) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16))))
#define MAKEWPARAM(low, high) \
  (static_cast<WPARAM>(static_cast<DWORD>((static_cast<WORD>(low)) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16))))

// ---- menus -----------------------------------------------------------------------------

inline constexpr UINT MF_STRING = 0x00000000;
inline constexpr UINT MF_UNCHECKED = 0x00000000;
inline constexpr UINT MF_ENABLED = 0x00000000;
inline constexpr UINT MF_GRAYED = 0x00000001;
inline constexpr UINT MF_DISABLED = 0x00000002;
inline constexpr UINT MF_CHECKED = 0x00000008;
inline constexpr UINT MF_POPUP = 0x00000010;
inline constexpr UINT MF_SEPARATOR = 0x00000800;

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

inline constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr DWORD ERROR_POPUP_ALREADY_ACTIVE = 1446;

HMENU WINAPI CreatePopupMenu();
BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR item);
BOOL WINAPI DestroyMenu(HMENU menu);
BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// ---- hotkeys ---------------------------------------------------------------------------

inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_WIN = 0x0008;
inline constexpr UINT MOD_NOREPEAT = 0x4000;

inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;

BOOL WINAPI RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL WINAPI UnregisterHotKey(HWND hwnd, int id);

// ---- registered messages, cursor, DPI, module --------------------------------------------

UINT WINAPI RegisterWindowMessageW(LPCWSTR name);

// The cursor position a test set (the centre of a 1920 × 1080 screen at
// first); a click on the tray moves it to the icon.
BOOL WINAPI GetCursorPos(POINT* point);

// The system DPI a test set, 96 at first.
UINT WINAPI GetDpiForSystem();

inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;

// The path of the executable (the calling process's image path, which a
// test may replace) for a null module or the executable's own handle; other
// modules are not simulated. A buffer too small gets the path cut with a NUL
// and the result `size` with ERROR_INSUFFICIENT_BUFFER, as on Windows 10.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size);

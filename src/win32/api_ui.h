#pragma once
// Part of the stand-in's declarations (included by win32/api.h only):
// top-level windows, styles, Z order, foreground and focus, subclassing,
// sent messages, keyboard input, the shell and DWM calls (user32, shell32,
// dwmapi).
//
// Top-level windows (neither child nor message-only) are kept in one Z order,
// front first, with the WS_EX_TOPMOST windows in a band before the others; a
// new window goes to the front of its band. Windows of simulated other
// programs (win32/testctl.h) share that order. EnumWindows and FindWindowW
// see every top-level window, hidden ones included, never a message-only
// one.
//
// FindWindowW also reaches the top-level windows of other processes by class
// (no title), through a local socket per class that the first top-level
// window of a class binds in the session folder; PostMessageW to the handle
// it returns carries the message and both parameters (never a pointer) to
// that process, where it is posted to its first window of the class. A
// socket left by a process that died counts as no window.
//
// Foreground: SetForegroundWindow succeeds unless a test makes the system
// refuse it; then it succeeds only while the calling thread's input is
// attached (AttachThreadInput) to the thread of the foreground window, or the
// foreground window is the caller's own, or there is none. ShowWindow,
// SetWindowPos and BringWindowToTop never change the foreground window.
// Hiding or destroying the foreground window leaves no foreground window.
//
// SendMessageW to a window of the calling thread calls its procedure
// directly; to another thread of the process it waits while that thread
// handles the message inside GetMessageW (or inside its own SendMessageW),
// and returns 0 when the window or its thread ends first. Messages for the
// windows of simulated other programs are recorded and answered with 0.
//
// SetWindowLongPtrW of GWL_STYLE or GWL_EXSTYLE sends WM_STYLECHANGING (the
// procedure may change the new style) and WM_STYLECHANGED, as the real call
// does. Keyboard input is the key state a test sets, the key events
// injected with SendInput (which change the key state and post nothing) and
// the user's keys of win32/testctl.h, posted as key messages to the window
// with the keyboard focus; every SendInput call is recorded with the
// foreground window and the clipboard sequence number of its moment.

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;

inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;

#define HWND_TOP (reinterpret_cast<HWND>(static_cast<intptr_t>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<intptr_t>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<intptr_t>(-2)))

struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};
static_assert(sizeof(STYLESTRUCT) == 8);

using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

// user32: top-level windows, Z order, styles
BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM lparam);
HWND WINAPI FindWindowW(LPCWSTR class_name, LPCWSTR window_name);
HWND WINAPI GetWindow(HWND hwnd, UINT cmd);
int WINAPI GetClassNameW(HWND hwnd, LPWSTR class_name, int max_count);
BOOL WINAPI IsWindowVisible(HWND hwnd);
BOOL WINAPI IsIconic(HWND hwnd);
BOOL WINAPI ShowWindow(HWND hwnd, int cmd_show);
BOOL WINAPI SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI BringWindowToTop(HWND hwnd);
LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
LRESULT WINAPI CallWindowProcW(WNDPROC previous, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// user32: foreground, focus and thread input
BOOL WINAPI SetForegroundWindow(HWND hwnd);
HWND WINAPI SetFocus(HWND hwnd);
HWND WINAPI GetFocus();
BOOL WINAPI AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach);

// user32: keyboard
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_END = 0x23;
inline constexpr int VK_HOME = 0x24;
inline constexpr int VK_LEFT = 0x25;
inline constexpr int VK_UP = 0x26;
inline constexpr int VK_RIGHT = 0x27;
inline constexpr int VK_DOWN = 0x28;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_APPS = 0x5D;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_NUMPAD1 = 0x61;
inline constexpr int VK_NUMPAD2 = 0x62;
inline constexpr int VK_NUMPAD3 = 0x63;
inline constexpr int VK_NUMPAD4 = 0x64;
inline constexpr int VK_NUMPAD5 = 0x65;
inline constexpr int VK_NUMPAD6 = 0x66;
inline constexpr int VK_NUMPAD7 = 0x67;
inline constexpr int VK_NUMPAD8 = 0x68;
inline constexpr int VK_NUMPAD9 = 0x69;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F2 = 0x71;
inline constexpr int VK_F3 = 0x72;
inline constexpr int VK_F4 = 0x73;
inline constexpr int VK_F5 = 0x74;
inline constexpr int VK_F6 = 0x75;
inline constexpr int VK_F7 = 0x76;
inline constexpr int VK_F8 = 0x77;
inline constexpr int VK_F9 = 0x78;
inline constexpr int VK_F10 = 0x79;
inline constexpr int VK_F11 = 0x7A;
inline constexpr int VK_F12 = 0x7B;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;
inline constexpr int VK_LCONTROL = 0xA2;
inline constexpr int VK_RCONTROL = 0xA3;
inline constexpr int VK_LMENU = 0xA4;
inline constexpr int VK_RMENU = 0xA5;
inline constexpr int VK_PACKET = 0xE7;

inline constexpr DWORD INPUT_MOUSE = 0;
inline constexpr DWORD INPUT_KEYBOARD = 1;
inline constexpr DWORD INPUT_HARDWARE = 2;
inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
inline constexpr DWORD KEYEVENTF_UNICODE = 0x0004;
inline constexpr DWORD KEYEVENTF_SCANCODE = 0x0008;
inline constexpr UINT MAPVK_VK_TO_VSC = 0;

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct KEYBDINPUT {
  WORD wVk;
  WORD wScan;
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

struct HARDWAREINPUT {
  DWORD uMsg;
  WORD wParamL;
  WORD wParamH;
};

struct INPUT {
  DWORD type;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
  };
};
using LPINPUT = INPUT*;

static_assert(sizeof(MOUSEINPUT) == 32);
static_assert(sizeof(KEYBDINPUT) == 24);
static_assert(sizeof(HARDWAREINPUT) == 8);
static_assert(sizeof(INPUT) == 40);

SHORT WINAPI GetAsyncKeyState(int vk);
// The key state as the calling thread has read it: a key whose key-down or
// key-up message still waits in the thread's queue is as it was before that
// message (its lParam's bit 30); any other key as GetAsyncKeyState says.
SHORT WINAPI GetKeyState(int vk);
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size);
UINT WINAPI MapVirtualKeyW(UINT code, UINT map_type);

// user32: message boxes, recorded and answered at once with IDOK
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr int IDOK = 1;

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// shell32: ShellExecuteW is recorded and returns at once. An address whose
// scheme the simulated system knows (http, https, mailto) succeeds with 42;
// another scheme gives SE_ERR_NOASSOC (31); anything else is a path, which
// must exist on the file system (else SE_ERR_FNF, 2) or be an executable of
// the simulated ones.
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                               INT show_cmd);

// dwmapi
inline constexpr DWORD DWMWA_CLOAKED = 14;

HRESULT WINAPI DwmGetWindowAttribute(HWND hwnd, DWORD attribute, PVOID value, DWORD value_bytes);

#pragma once
// The Win32 stand-in: the subset of the Win32 API that the Windows layer
// calls, declared with the documented names, types and x64 layouts and
// implemented in-process with the semantics the layer relies on. Never
// include it directly; include "win32/windows.h", which picks the real
// headers on Windows.
//
// What is simulated:
//   - global memory blocks (GlobalAlloc and friends), handles checked;
//   - window classes, message-only and top-level windows and per-thread
//     message queues, with posted and sent messages, WM_QUIT and timers; a
//     window belongs to the thread that created it and only that thread may
//     destroy it (win32/api_ui.h has the top-level window rules);
//   - one clipboard per process: registered formats (case-insensitive names,
//     ids from 0xC000), open by one thread at a time, an owner window, a
//     sequence number that starts at 1 and is never 0, and format listeners
//     that receive WM_CLIPBOARDUPDATE when a changed clipboard is closed;
//   - DragQueryFileW over a CF_HDROP block, never reading past the block,
//     and MultiByteToWideChar for the ANSI code page those blocks may use;
//   - processes, tokens, version resources, the performance counter, named
//     mutexes and the registry (win32/api_system.h);
//   - bitmaps, icons and device contexts (win32/api_gdi.h);
//   - tray icons, popup menus, hotkeys, registered window messages, the end
//     of the session, the cursor and the system DPI (win32/api_shell.h).
// Other programs (a foreign owner, a clipboard held open, other windows and
// processes, the user at the keyboard) are played by tests through
// win32/testctl.h.
//
// Real across processes, through files in the session folder (the folder
// named by the environment variable ROZIV_WIN32_SESSION, else a per-user
// folder under the temporary folder): named mutexes, the registry, and
// FindWindowW plus PostMessageW to another process's top-level window.
//
// Thread-safe like the real API: any thread may call any function; window
// procedures run on the window's thread without internal locks held.

#include <cstddef>
#include <cstdint>

// Calling conventions do not exist on x64; the names stay for source parity.
#define WINAPI
#define CALLBACK
#define APIENTRY

using BYTE = uint8_t;
using SHORT = int16_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using BOOL = int32_t;
using ATOM = uint16_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using PUINT = UINT*;
using LPBYTE = BYTE*;
using PVOID = void*;
using VOID = void;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using SIZE_T = size_t;
using UINT_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = ULONG_PTR;
using LONG_PTR = intptr_t;
using HRESULT = LONG;
using LSTATUS = LONG;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using HANDLE = void*;
using PHANDLE = HANDLE*;
using HGLOBAL = HANDLE;
using HGDIOBJ = HANDLE;
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HDROP__;
using HDROP = HDROP__*;
struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};
using LPMSG = MSG*;

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

// What WM_NCCREATE and WM_CREATE carry in lParam.
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

static_assert(sizeof(POINT) == 8);
static_assert(sizeof(CREATESTRUCTW) == 80);
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(LARGE_INTEGER) == 8);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 24);
static_assert(sizeof(MSG) == 48);
static_assert(sizeof(WNDCLASSEXW) == 80);

// The parent that makes a window message-only.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<intptr_t>(-3)))

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_CLIPBOARDUPDATE = 0x031D;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT CF_DIBV5 = 17;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006);

// kernel32
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD code);
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetCurrentProcessId();
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name);
void WINAPI Sleep(DWORD milliseconds);

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL mem);
BOOL WINAPI GlobalUnlock(HGLOBAL mem);
SIZE_T WINAPI GlobalSize(HGLOBAL mem);
HGLOBAL WINAPI GlobalFree(HGLOBAL mem);

// user32: windows and messages. Of the system's own classes only "Static"
// exists, whose windows do nothing; another process cannot find them.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc);
HWND WINAPI CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND hwnd);
BOOL WINAPI IsWindow(HWND hwnd);
DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id);
HWND WINAPI GetForegroundWindow();
BOOL WINAPI GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max);
// As GetMessageW takes a message, without waiting: FALSE when nothing is
// there. PM_NOREMOVE leaves the message (or the due timer, or WM_QUIT) where
// it is.
BOOL WINAPI PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Does nothing: the user's keys arrive (win32/testctl.h) with the WM_CHAR
// that it would post already queued behind their key-down.
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageW(const MSG* msg);
BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
void WINAPI PostQuitMessage(int exit_code);
LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id);

// user32: clipboard
UINT WINAPI RegisterClipboardFormatW(LPCWSTR name);
BOOL WINAPI OpenClipboard(HWND owner);
BOOL WINAPI CloseClipboard();
BOOL WINAPI EmptyClipboard();
HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem);
HANDLE WINAPI GetClipboardData(UINT format);
BOOL WINAPI IsClipboardFormatAvailable(UINT format);
HWND WINAPI GetClipboardOwner();
DWORD WINAPI GetClipboardSequenceNumber();
BOOL WINAPI AddClipboardFormatListener(HWND hwnd);
BOOL WINAPI RemoveClipboardFormatListener(HWND hwnd);

// shell32
UINT WINAPI DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT buffer_units);

// kernel32: only CP_ACP, whose stand-in code page gives each byte the unit
// of the same value, as DragQueryFileW reads an ANSI list.
using LPCCH = const char*;
inline constexpr UINT CP_ACP = 0;
int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCCH bytes, int byte_count, LPWSTR wide,
                               int wide_units);

// The rest of the stand-in's declarations, by area.
#include "win32/api_gdi.h"
#include "win32/api_system.h"
#include "win32/api_ui.h"
#include "win32/api_shell.h"
#include "win32/api_display.h"

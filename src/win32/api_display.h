#pragma once
// Part of the stand-in's declarations (included by win32/api.h only):
// monitors and their DPI, window rectangles, the Desktop Window Manager's
// window attributes, display affinity and working-set trimming (user32,
// shcore, dwmapi, kernel32).
//
// Monitors are a table, front to back: each with its area and work area in
// physical pixels, its effective DPI and whether it is the primary one. At
// first it holds one monitor of 1920 × 1080 pixels at 96 DPI whose work area
// leaves 40 pixels for a taskbar at the bottom; tests and the bridge of a
// window library replace it (win32/testctl_display.h, win32/native.h). An
// HMONITOR names a place in the table, so after a change it names the monitor
// now at that place. A window's monitor is the one its rectangle overlaps
// most; a point's is the one that holds it.
//
// The DWM attributes a program sets, its display affinity and its
// working-set trims are recorded for tests; DwmSetWindowAttribute accepts the
// corner preference (33), immersive dark mode (20) and system backdrop (38)
// with 4-byte values (the backdrop fails with E_INVALIDARG while the system
// offers none, win32/native.h), DwmExtendFrameIntoClientArea any margins,
// and all of them fail with E_HANDLE for a window that does not exist.
// DwmIsCompositionEnabled reports TRUE, as every Windows since 8 does, until
// a test says otherwise (win32/testctl_display.h).

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
using LPMONITORINFO = MONITORINFO*;
static_assert(sizeof(MONITORINFO) == 40);

inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_DPICHANGED = 0x02E0;
inline constexpr UINT SPI_SETWORKAREA = 0x002F;

// user32: monitors and window rectangles
HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
// Takes a MONITORINFO whose cbSize is 40; another size fails.
BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
// The DPI of the window's monitor; 0 for a window that does not exist.
UINT WINAPI GetDpiForWindow(HWND hwnd);

// user32: DPI awareness. Every thread runs per-monitor aware (version 2), as
// the program's manifest declares.
struct DPI_AWARENESS_CONTEXT__;
using DPI_AWARENESS_CONTEXT = DPI_AWARENESS_CONTEXT__*;
#define DPI_AWARENESS_CONTEXT_UNAWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-1)))
#define DPI_AWARENESS_CONTEXT_SYSTEM_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-2)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-3)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-4)))
DPI_AWARENESS_CONTEXT WINAPI GetThreadDpiAwarenessContext();
BOOL WINAPI AreDpiAwarenessContextsEqual(DPI_AWARENESS_CONTEXT a, DPI_AWARENESS_CONTEXT b);

// shcore: a monitor's DPI (the same value on both axes)
enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2, MDT_DEFAULT = MDT_EFFECTIVE_DPI };
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE dpi_type, UINT* dpi_x, UINT* dpi_y);

// user32: display affinity
inline constexpr DWORD WDA_NONE = 0x00000000;
inline constexpr DWORD WDA_MONITOR = 0x00000001;
inline constexpr DWORD WDA_EXCLUDEFROMCAPTURE = 0x00000011;
BOOL WINAPI SetWindowDisplayAffinity(HWND hwnd, DWORD affinity);

// dwmapi
inline constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr DWORD DWMWA_WINDOW_CORNER_PREFERENCE = 33;
inline constexpr DWORD DWMWA_SYSTEMBACKDROP_TYPE = 38;
inline constexpr DWORD DWMWCP_ROUND = 2;
inline constexpr DWORD DWMSBT_TRANSIENTWINDOW = 3;

struct MARGINS {
  int cxLeftWidth;
  int cxRightWidth;
  int cyTopHeight;
  int cyBottomHeight;
};
static_assert(sizeof(MARGINS) == 16);

HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD value_bytes);
HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins);
HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled);

// kernel32: working set; (SIZE_T)-1 for both sizes trims as much as it can.
BOOL WINAPI SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);

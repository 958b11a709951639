#pragma once
// Test controls of the stand-in's displays and of what the code under test
// asked of the Desktop Window Manager and the memory manager (the monitor
// table itself is described in win32/api_display.h). Only tests include this
// header; it does not exist on Windows.
//
// Thread-safe.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "win32/native.h"

namespace win32::testctl {

// The user changes the displays (resolution, arrangement, scale or the
// taskbar): the monitor table becomes `displays`, the first the primary, and
// every top-level window of the process is posted what Windows would tell it:
// WM_DISPLAYCHANGE when a monitor's area or the number of monitors changed,
// WM_SETTINGCHANGE with SPI_SETWORKAREA when a work area changed, and
// WM_DPICHANGED (wParam the new DPI on both halves) when the DPI of the
// window's monitor changed. An empty list is ignored.
void change_displays(const std::vector<native::Display>& displays);

// The default table: one 1920 × 1080 monitor at 96 DPI with a 40-pixel
// taskbar at the bottom.
std::vector<native::Display> default_displays();

// What a window was given: DWM attributes by number (the 4-byte values),
// DwmExtendFrameIntoClientArea's last margins, the display affinity.
struct DwmRecord {
  std::map<DWORD, DWORD> attributes;
  std::optional<MARGINS> frame;
  DWORD affinity = WDA_NONE;
  int affinity_calls = 0;
};
DwmRecord dwm_record(HWND hwnd);

// The next DwmSetWindowAttribute of `attribute` fails with `result`.
void fail_next_dwm_attribute(DWORD attribute, HRESULT result);

// What DwmIsCompositionEnabled reports (TRUE until the stand-in is reset);
// Wine, for one, reports FALSE.
void set_composition(bool enabled);

// SetProcessWorkingSetSize calls with both sizes (SIZE_T)-1 so far.
size_t working_set_trims();

}  // namespace win32::testctl

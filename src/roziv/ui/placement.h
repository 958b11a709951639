#pragma once
// Where the strip goes: along the bottom of its monitor's work area, full
// width, 332 logical pixels high at the monitor's DPI (never higher than the
// work area), always on top and without taking the activation.
//
// Threads: UI thread (the Win32 calls are the UI thread's).

#include <cstdint>

#include "roziv/ui/state.h"
#include "roziv/ui/view.h"

struct HWND__;

namespace roziv::ui {

inline constexpr float STRIP_HEIGHT = 332;
// Logical pixels of the strip's width that the cards cannot use.
inline constexpr float STRIP_MARGINS = 28;

// A work area in physical pixels (left, top, right, bottom) and its DPI.
struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  unsigned dpi = 96;
};

// When no monitor can be asked.
inline constexpr WorkArea FALLBACK_WORK_AREA{0, 0, 1920, 1040, 96};

// A length in physical pixels, cut toward zero and held to the 32-bit
// signed range (NaN gives 0).
int32_t saturate_px(double px);
// round(332 × dpi / 96), held to the 32-bit signed range (NaN gives 0).
int32_t strip_height_px(double scale);
// The strip's rectangle on a work area: its full width, its bottom edge, at
// most as high as the work area.
NativeRect strip_rect(const WorkArea& area);

// The work area and DPI of the monitor of `hwnd`; none when the monitor
// cannot be read. A DPI that cannot be read is 96.
std::optional<WorkArea> work_area_of_window(HWND__* hwnd);
// The monitor of `target` (when given and readable), else the one under the
// cursor; none when neither can be read.
std::optional<WorkArea> work_area_near(HWND__* target);
// The monitor for a show: work_area_near, else the fallback.
WorkArea work_area_for_show(HWND__* target);

// SetWindowPos on top of every window, without activating it.
void set_strip_rect(HWND__* hwnd, const NativeRect& rect);

// The strip's scale and usable card width follow the rectangle's DPI.
void apply_scale(UiState& state, const WorkArea& area, const NativeRect& rect);

// Re-places the visible strip on its monitor (the work area, the display or
// the DPI changed); the rectangle is set only when it differs, so the
// messages a move causes do not loop.
void place_strip(UiState& state);

}  // namespace roziv::ui

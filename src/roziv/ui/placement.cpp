/*
 * Turns a monitor's work area and DPI into the strip's window rectangle, then into the scale and
 * card width kept in the UI state. Rectangles stay in physical pixels; apply_scale divides back to
 * logical ones. For a strip already on screen, place_strip chains the steps: read the monitor,
 * compute, move if needed, rescale, rebuild the cards.
 */
#include "roziv/ui/placement.h"

#include <cmath>
#include <limits>

#include "roziv/ui/cards.h"
#include "roziv/ui/dwm.h"
#include "win32/windows.h"

namespace roziv::ui {

int32_t saturate_px(double px) {
  // NaN fails both comparisons below and would reach the cast. Converting NaN or an out-of-range
  // double to int32_t is undefined, so these cases return first.
  if (std::isnan(px)) return 0;
  if (px >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (px <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(px);
}

int32_t strip_height_px(double scale) { return saturate_px(std::round(double(STRIP_HEIGHT) * scale)); }

// At 144 DPI the scale is 1.5 and the height 498, so a work area from 0 to 1040 puts the top at
// 542; one only 300 high gives a height of 300.
NativeRect strip_rect(const WorkArea& area) {
  const int32_t h = strip_height_px(double(area.dpi) / 96.0);
  const int64_t available = int64_t(area.bottom) - area.top;
  const int height = int(std::min<int64_t>(h, available));
  return NativeRect{area.left, area.bottom - height, area.right - area.left, height};
}

namespace {

std::optional<WorkArea> work_area_of_monitor(HMONITOR monitor) {
  if (!monitor) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  UINT dpi_x = 96;
  UINT dpi_y = 96;
  // Zero is replaced too, since the DPI becomes a divisor through the scale.
  if (GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y) != S_OK || dpi_x == 0) dpi_x = 96;
  return WorkArea{int(info.rcWork.left), int(info.rcWork.top), int(info.rcWork.right), int(info.rcWork.bottom),
                  unsigned(dpi_x)};
}

}  // namespace

std::optional<WorkArea> work_area_of_window(HWND__* hwnd) {
  return work_area_of_monitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

std::optional<WorkArea> work_area_near(HWND__* target) {
  if (target) {
    if (auto area = work_area_of_window(target)) return area;
  }
  POINT cursor{};
  if (!GetCursorPos(&cursor)) return std::nullopt;
  return work_area_of_monitor(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST));
}

WorkArea work_area_for_show(HWND__* target) { return work_area_near(target).value_or(FALLBACK_WORK_AREA); }

void set_strip_rect(HWND__* hwnd, const NativeRect& rect) {
  SetWindowPos(hwnd, HWND_TOPMOST, rect.x, rect.y, rect.width, rect.height, SWP_NOACTIVATE);
}

void apply_scale(UiState& state, const WorkArea& area, const NativeRect& rect) {
  state.scale = float(area.dpi) / 96.0f;
  set_image_scale(*state.images, state.scale);
  // A strip 1920 pixels wide at 144 DPI is 1280 logical pixels, which leaves 1252 for the cards.
  state.strip_width = float(rect.width) / state.scale - STRIP_MARGINS;
}

void place_strip(UiState& state) {
  if (!state.strip_hwnd || !state.visible) return;
  const std::optional<WorkArea> area = work_area_of_window(state.strip_hwnd);
  if (!area) return;
  const NativeRect rect = strip_rect(*area);
  RECT now{};
  const bool known = GetWindowRect(state.strip_hwnd, &now);
  // An unreadable current rectangle counts as different, so the strip is still placed.
  if (!known || NativeRect{int(now.left), int(now.top), int(now.right - now.left), int(now.bottom - now.top)} != rect) {
    set_strip_rect(state.strip_hwnd, rect);
  }
  apply_scale(state, *area, rect);
  rebuild_cards(state);
}

}  // namespace roziv::ui

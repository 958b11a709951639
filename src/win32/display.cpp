// Monitors and DPI, window rectangles, DWM attributes, display affinity and
// working-set trims of the stand-in, with their test controls.

#include <algorithm>
#include <cstdint>

#include "win32/state.h"
#include "win32/testctl_display.h"

using namespace win32::detail;

namespace {

// HMONITOR values name a place in the table; 0 stays free for "no monitor".
constexpr uintptr_t kMonitorBase = 0x7100;

// A handle is the base plus the position in s.displays, so after the table is replaced an old
// handle names whatever monitor now has that position.
HMONITOR monitor_handle(size_t index) { return reinterpret_cast<HMONITOR>(kMonitorBase + index); }

std::optional<size_t> monitor_index(const State& s, HMONITOR monitor) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(monitor);
  if (value < kMonitorBase || value - kMonitorBase >= s.displays.size()) return std::nullopt;
  return value - kMonitorBase;
}

// Area shared by two rectangles, 0 when they only touch. Spans 0..1920 and 1900..2500 share a
// width of 20. The operands are widened before subtracting so that extreme coordinates cannot
// overflow.
int64_t overlap(const RECT& a, const RECT& b) {
  const int64_t w = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const int64_t h = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  // Both sides are tested because two negative ones would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

// Right and bottom are exclusive, so x = 1920 on the border of two adjacent monitors belongs to
// the right one alone.
bool holds(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Squared distance from a point to a rectangle (0 inside).
int64_t distance2(const RECT& r, POINT p) {
  // The + 1 measures from the last pixel inside: with right = 1920, x = 1920 is 1 away, just as x
  // = -1 is 1 away from left = 0.
  const int64_t dx = p.x < r.left ? int64_t{r.left} - p.x : p.x >= r.right ? int64_t{p.x} - r.right + 1 : 0;
  const int64_t dy = p.y < r.top ? int64_t{r.top} - p.y : p.y >= r.bottom ? int64_t{p.y} - r.bottom + 1 : 0;
  return dx * dx + dy * dy;
}

// The monitor for a rectangle: the one it overlaps most; when it overlaps
// none, the nearest to its centre (or none, or the primary, as `flags` says).
HMONITOR monitor_for_rect_locked(const State& s, const RECT& rect, DWORD flags) {
  // REQUIRES: s.mu held and at least one monitor; the functions that replace the table ignore an
  // empty list for this reason.
  size_t best = 0;
  int64_t best_area = 0;
  for (size_t i = 0; i < s.displays.size(); ++i) {
    const int64_t area = overlap(rect, s.displays[i].area);
    // Strictly greater, so on equal areas the earlier monitor wins. A window at 1800..2200 across
    // two monitors 1920 wide side by side has 120 columns on the first and 280 on the second,
    // which is chosen.
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best_area > 0) return monitor_handle(best);
  if (flags == MONITOR_DEFAULTTOPRIMARY) return monitor_handle(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  const POINT centre{static_cast<LONG>((int64_t{rect.left} + rect.right) / 2),
                     static_cast<LONG>((int64_t{rect.top} + rect.bottom) / 2)};
  // Starts at 1 because best is still 0 here, which makes the primary the first candidate and the
  // winner of ties.
  for (size_t i = 1; i < s.displays.size(); ++i) {
    if (distance2(s.displays[i].area, centre) < distance2(s.displays[best].area, centre)) best = i;
  }
  return monitor_handle(best);
}

}  // namespace

HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.remote()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // An unknown window gets the primary monitor even for MONITOR_DEFAULTTONEAREST, as there is no
    // rectangle to measure from. The last error is set in either case.
    return flags == MONITOR_DEFAULTTONULL ? nullptr : monitor_handle(0);
  }
  return monitor_for_rect_locked(s, it->second.rect, flags);
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Containment has to be tested here: the empty rectangle passed below overlaps nothing, so that
  // call only applies `flags`, with the point itself as the centre.
  for (size_t i = 0; i < s.displays.size(); ++i) {
    if (holds(s.displays[i].area, point)) return monitor_handle(i);
  }
  return monitor_for_rect_locked(s, RECT{point.x, point.y, point.x, point.y}, flags);
}

BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const auto index = monitor_index(s, monitor);
  // The caller must set cbSize first, and the match is exact, so the larger MONITORINFOEXW size is
  // refused.
  if (!index || !info || info->cbSize != sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const win32::native::Display& d = s.displays[*index];
  info->rcMonitor = d.area;
  info->rcWork = d.work;
  // The first monitor in the table is the primary, whatever its coordinates.
  info->dwFlags = *index == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.remote() || !rect) {
    SetLastError(it == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *rect = it->second.rect;
  return TRUE;
}

// Holds no lock of its own, since the functions it calls take s.mu. The steps are therefore not
// one atomic read: a window destroyed after the first check gets the primary monitor's DPI.
UINT WINAPI GetDpiForWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  // A window off every screen takes the DPI of the nearest monitor.
  UINT dpi = 96;
  // GetDpiForMonitor refuses a null pointer for either axis, so the second value needs a place
  // although both are equal.
  UINT unused = 0;
  GetDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), MDT_EFFECTIVE_DPI, &dpi, &unused);
  return dpi;
}

DPI_AWARENESS_CONTEXT WINAPI GetThreadDpiAwarenessContext() { return DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; }

BOOL WINAPI AreDpiAwarenessContextsEqual(DPI_AWARENESS_CONTEXT a, DPI_AWARENESS_CONTEXT b) { return a == b; }

// The type is only checked for range: effective, angular and raw DPI all give the monitor's one
// value. On failure the outputs are left untouched.
HRESULT WINAPI GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE dpi_type, UINT* dpi_x, UINT* dpi_y) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const auto index = monitor_index(s, monitor);
  if (!index || !dpi_x || !dpi_y || dpi_type < MDT_EFFECTIVE_DPI || dpi_type > MDT_RAW_DPI) return E_INVALIDARG;
  *dpi_x = *dpi_y = s.displays[*index].dpi;
  return S_OK;
}

// Only the thread that owns the window may set this; a call from another thread fails with
// ERROR_INVALID_PARAMETER.
BOOL WINAPI SetWindowDisplayAffinity(HWND hwnd, DWORD affinity) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.thread != GetCurrentThreadId() ||
      (affinity != WDA_NONE && affinity != WDA_MONITOR && affinity != WDA_EXCLUDEFROMCAPTURE)) {
    SetLastError(it == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::testctl::DwmRecord& record = s.dwm[key(hwnd)];
  record.affinity = affinity;
  // Counts accepted calls, including those that repeat the current value.
  ++record.affinity_calls;
  return TRUE;
}

HRESULT WINAPI DwmSetWindowAttribute(HWND hwnd, DWORD attribute, LPCVOID value, DWORD value_bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.remote()) return E_HANDLE;
  const bool known = attribute == DWMWA_USE_IMMERSIVE_DARK_MODE || attribute == DWMWA_WINDOW_CORNER_PREFERENCE ||
                     attribute == DWMWA_SYSTEMBACKDROP_TYPE;
  if (!known || !value || value_bytes != sizeof(DWORD)) return E_INVALIDARG;
  // Without the simulated backdrop the attribute is refused like an unknown one, before a planned
  // failure is looked up, so that failure stays pending.
  if (attribute == DWMWA_SYSTEMBACKDROP_TYPE && !s.system_backdrop) return E_INVALIDARG;
  if (auto failing = s.failing_dwm_attributes.find(attribute); failing != s.failing_dwm_attributes.end()) {
    // Copied out first because erasing the entry ends the life of the value. The failure hits one
    // otherwise valid call and stores nothing.
    const HRESULT result = failing->second;
    s.failing_dwm_attributes.erase(failing);
    return result;
  }
  s.dwm[key(hwnd)].attributes[attribute] = *static_cast<const DWORD*>(value);
  return S_OK;
}

HRESULT WINAPI DwmExtendFrameIntoClientArea(HWND hwnd, const MARGINS* margins) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end() || it->second.remote()) return E_HANDLE;
  if (!margins) return E_INVALIDARG;
  // Each call replaces the margins recorded before.
  s.dwm[key(hwnd)].frame = *margins;
  return S_OK;
}

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  State& s = state();
  std::lock_guard lock(s.mu);
  *enabled = s.composition ? TRUE : FALSE;
  return S_OK;
}

BOOL WINAPI SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  if (process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  // Both sizes at -1 is the Windows request to empty the working set. Other sizes succeed without
  // being recorded.
  if (minimum == static_cast<SIZE_T>(-1) && maximum == static_cast<SIZE_T>(-1)) ++s.working_set_trims;
  return TRUE;
}

namespace win32::native {

// Replaces the table without telling any window; change_displays also posts the messages. An empty
// list is ignored, since monitor 0 must exist as the primary.
void set_displays(const std::vector<Display>& displays) {
  if (displays.empty()) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  s.displays = displays;
}

std::vector<Display> displays() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.displays;
}

// Affects later DwmSetWindowAttribute calls; a backdrop value already recorded for a window stays.
void set_system_backdrop(bool available) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.system_backdrop = available;
}

}  // namespace win32::native

namespace win32::testctl {

// One primary monitor at 96 DPI whose work area ends 40 pixels above the bottom of the screen.
std::vector<native::Display> default_displays() {
  return {native::Display{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, 96}};
}

// Swaps the monitor table and posts each non-simulated window the messages that follow from the
// difference. Window rectangles are not moved.
void change_displays(const std::vector<native::Display>& displays) {
  if (displays.empty()) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  const std::vector<native::Display> before = s.displays;
  const auto same_area = [](const native::Display& a, const native::Display& b) {
    return a.area.left == b.area.left && a.area.top == b.area.top && a.area.right == b.area.right &&
           a.area.bottom == b.area.bottom;
  };
  const auto same_work = [](const native::Display& a, const native::Display& b) {
    return a.work.left == b.work.left && a.work.top == b.work.top && a.work.right == b.work.right &&
           a.work.bottom == b.work.bottom;
  };
  // A different number of monitors counts as a change of both kinds. Otherwise monitors are
  // compared by position, so reordering them is a change too.
  bool areas_changed = before.size() != displays.size();
  bool work_changed = areas_changed;
  for (size_t i = 0; i < std::min(before.size(), displays.size()); ++i) {
    areas_changed |= !same_area(before[i], displays[i]);
    work_changed |= !same_work(before[i], displays[i]);
  }
  // Each window's monitor's DPI before and after.
  std::vector<std::pair<HWND, UINT>> windows;
  // Must run before the table is replaced, because the monitor lookup reads s.displays and the old
  // DPI could not be found afterwards.
  for (HWND h : s.zorder) {
    const Window& w = s.windows.at(key(h));
    if (w.simulated()) continue;
    const auto index = monitor_index(s, monitor_for_rect_locked(s, w.rect, MONITOR_DEFAULTTONEAREST));
    windows.emplace_back(h, index ? s.displays[*index].dpi : 96);
  }
  s.displays = displays;
  const native::Display& primary = s.displays.front();
  // Width in the low word and height in the high word, as WM_DISPLAYCHANGE carries them: 1920 by
  // 1080 gives 0x04380780.
  const auto size = static_cast<LPARAM>((static_cast<DWORD>(primary.area.bottom - primary.area.top) << 16) |
                                        static_cast<WORD>(primary.area.right - primary.area.left));
  for (const auto& [h, dpi_before] : windows) {
    const auto index = monitor_index(s, monitor_for_rect_locked(s, s.windows.at(key(h)).rect, MONITOR_DEFAULTTONEAREST));
    const UINT dpi = index ? s.displays[*index].dpi : 96;
    // The three tests are independent: a change of DPI alone posts just WM_DPICHANGED, and a work
    // area that shrinks on an unchanged screen posts just WM_SETTINGCHANGE.
    if (areas_changed) post_locked(s, h, WM_DISPLAYCHANGE, 32, size);
    if (work_changed) post_locked(s, h, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    // Both words hold the DPI, so 144 gives 0x00900090. The lParam is 0, where Windows passes a
    // pointer to a suggested rectangle.
    if (dpi != dpi_before) post_locked(s, h, WM_DPICHANGED, static_cast<WPARAM>(dpi << 16 | dpi), 0);
  }
}

DwmRecord dwm_record(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Uses find, not operator[], so that asking about a window adds no record; one without a record
  // gets the defaults.
  auto it = s.dwm.find(key(hwnd));
  return it == s.dwm.end() ? DwmRecord{} : it->second;
}

void fail_next_dwm_attribute(DWORD attribute, HRESULT result) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // One pending failure per attribute: a second call before it is used replaces the result. It
  // applies to whichever window sets the attribute next.
  s.failing_dwm_attributes[attribute] = result;
}

// Changes what DwmIsCompositionEnabled reports and posts no message to the windows.
void set_composition(bool enabled) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.composition = enabled;
}

// A running total that nothing here resets, so a test should compare the values before and after
// its action.
size_t working_set_trims() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.working_set_trims;
}

}  // namespace win32::testctl

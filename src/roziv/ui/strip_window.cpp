/*
 * Creates the strip's native window by showing it once off screen, equips it with styles, DWM
 * attributes and a message hook, and hides it again. Then it reports readiness and, when asked,
 * schedules the snapshot tour. From then on the hook traces messages and turns some of them into
 * posted tasks, which borrow the state only when they run. These tasks need the poster given to
 * set_hook_poster; without one they are dropped.
 */
#include "roziv/ui/strip_window.h"

#include <atomic>
#include <mutex>

#include "base/log.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dwm.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/show_hide.h"
#include "roziv/ui/snapshot.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

// Guards g_poster alone; the frame counter is atomic and needs no lock.
std::mutex g_poster_mutex;
std::shared_ptr<UiPoster> g_poster;
std::atomic<uint64_t> g_frames{0};

// The start-up position: off every screen, where the user never sees it.
constexpr NativeRect PARKED{-32000, -32000, 1600, 400};
// The window's first frame at the tour's size is drawn before the tour.
constexpr std::chrono::milliseconds TOUR_DELAY{300};

constexpr uint32_t STYLES_REMOVED = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// The high bit means down. GetKeyState answers as of the message being handled, not of the
// keyboard at this instant.
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

void post_to_ui(Task task) {
  std::shared_ptr<UiPoster> poster;
  {
    // Only the copy is made under the lock. Posting happens outside it, so a slow poster holds up
    // nobody, and the copy keeps the poster alive if it is replaced meanwhile.
    std::lock_guard lock(g_poster_mutex);
    poster = g_poster;
  }
  if (poster) poster->post(std::move(task));
}

void set_up(UiState& state) {
  state.strip_hwnd = reinterpret_cast<HWND__*>(state.strip->native_handle());
  // A platform without native windows leaves the handle null, and show_strip then does nothing.
  if (!state.strip_hwnd) return;
  HWND hwnd = state.strip_hwnd;
  // The tool window style in place of the app window style keeps the strip off the taskbar. The
  // hook may be called from here on.
  d2idu::subclass_window(hwnd, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW, STYLES_REMOVED, &strip_message_hook);
  const DWORD round = dwm::CORNER_ROUND;
  DwmSetWindowAttribute(hwnd, dwm::WINDOW_CORNER_PREFERENCE, &round, sizeof(round));
  set_dark(state, detect_dark_theme());
  // Margins of -1 stretch the frame over the whole client area, so that the backdrop can show
  // behind all of the content.
  const MARGINS whole{-1, -1, -1, -1};
  DwmExtendFrameIntoClientArea(hwnd, &whole);
  follow_backdrop(state);
  base::log_info(UI_TARGET, "strip window {:#x}, acrylic {}, dark {}", reinterpret_cast<uintptr_t>(hwnd),
                 state.strip->get(ThemeFlag::Translucent), state.dark);
}

void report_ready(UiState& state, const StartupOptions& options) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - state.started).count();
  if (perf_trace_on()) {
    const uint64_t qpc = uint64_t(d2idu::qpc_now());
    perf_trace("hotkey_registered", qpc, "ok={}", state.hotkey_registered);
    const bool pmv2 =
        AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    perf_trace("ready", qpc, "hwnd={} pid={} pmv2={} toolkit=roziv-qtquick-software startup_ms={:.2f} lazy=0 clips={}",
               reinterpret_cast<uintptr_t>(state.strip_hwnd), GetCurrentProcessId(), pmv2, ms, state.total_clips);
  }
  base::log_info(UI_TARGET, "ready in {:.1f} ms ({} clips)", ms, state.total_clips);
  // The window in front at this moment becomes the paste target.
  if (options.show) show_strip(state, GetForegroundWindow());
}

// The snapshot tour's window is wider than any test screen, so that every
// scale's pictures show a full row of cards. It has that size already before
// its first show: a hidden window's later resize may reach the markup only
// at its next show, which the tour never makes.
NativeRect parked_rect(const StartupOptions& options) {
  if (!options.snapshot_dir) return PARKED;
  return NativeRect{PARKED.x, PARKED.y, SNAPSHOT_WIDTH, strip_height_px(options.snapshot_scale)};
}

void start_snapshot_tour(const StartupOptions& options) {
  with_state([&](UiState& state) {
    if (state.strip_hwnd) set_strip_rect(state.strip_hwnd, parked_rect(options));
  });
  UiToolkit& toolkit = *options.toolkit;
  // The closure runs after this function has returned, so it owns copies of the folder and the
  // scale. The toolkit is held by reference and must outlive the timer.
  toolkit.single_shot(TOUR_DELAY, [&toolkit, dir = *options.snapshot_dir, scale = options.snapshot_scale] {
    run_snapshot_tour(toolkit, dir, scale);
  });
}

}  // namespace

void set_hook_poster(std::shared_ptr<UiPoster> poster) {
  std::lock_guard lock(g_poster_mutex);
  g_poster = std::move(poster);
}

void on_strip_window_created(const StartupOptions& options) {
  // Showing creates the native window; Qt has it at once, so the task needs
  // not wait for it.
  const bool shown = with_state([&](UiState& state) {
    // Set before the first show, so that the window never appears on a screen.
    state.strip->set_native_geometry(parked_rect(options));
    state.strip->show();
    set_up(state);
    state.strip->hide();
  });
  // A second borrow, taken once the parked window is hidden again. If the first found the slot
  // busy or empty, no readiness is reported.
  if (shown) with_state([&](UiState& state) { report_ready(state, options); });
  // Does not depend on shown: the tour quits the loop even without a state, so the program still
  // ends.
  if (options.snapshot_dir) start_snapshot_tour(options);
}

void strip_message_hook(const d2idu::HookedMessage& m) {
  if (perf_trace_on()) {
    switch (m.msg) {
      case WM_PAINT: {
        // fetch_add returns the old count, so the first traced paint is frame 1.
        const uint64_t frame = g_frames.fetch_add(1, std::memory_order_relaxed) + 1;
        const int64_t dur_us = (m.qpc_after - m.qpc_before) * 1'000'000 / d2idu::qpc_frequency();
        perf_trace("present", uint64_t(m.qpc_after), "t0={} dur_us={} frame={}", m.qpc_before, dur_us, frame);
        break;
      }
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        perf_trace("focus", uint64_t(m.qpc_before), "gained={}", m.msg == WM_SETFOCUS ? 1 : 0);
        break;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        perf_trace("input", uint64_t(m.qpc_before), "kind=keydown vk={}", m.wparam);
        break;
      case WM_CHAR:
        perf_trace("input", uint64_t(m.qpc_before), "kind=char ch={}", m.wparam);
        break;
      default:
        break;
    }
  }
  const bool moved = (m.msg == WM_SETTINGCHANGE && m.wparam == SPI_SETWORKAREA) || m.msg == WM_DISPLAYCHANGE ||
                     m.msg == WM_DPICHANGED;
  if (moved) {
    // Posted, not run here: such a message can arrive while show_strip is moving the window with
    // the state borrowed, and a direct with_state would then drop it as busy.
    post_to_ui([] { with_state([](UiState& state) { place_strip(state); }); });
  }
  // Ctrl+1..9, not Ctrl+Alt (AltGr) and not an auto-repeat.
  constexpr LPARAM WAS_DOWN = LPARAM{1} << 30;
  if (m.msg == WM_KEYDOWN && m.wparam >= '1' && m.wparam <= '9' && !(m.lparam & WAS_DOWN) && key_down(VK_CONTROL) &&
      !key_down(VK_MENU)) {
    // The key codes of the digit row equal the characters, so '3' gives 3; the number pad has
    // other codes.
    const int digit = int(m.wparam - '0');
    // Read now, because Shift may be up again by the time the task runs.
    const bool shift = key_down(VK_SHIFT);
    post_to_ui([digit, shift] { with_state([&](UiState& state) { run_quick_paste(state, digit, shift); }); });
  }
}

void on_focus_lost() {
  with_state([](UiState& state) {
    if (!state.visible) return;
    state.hidden_at = std::chrono::steady_clock::now();
    // No restore: another window has just taken the focus, and bringing the old target forward
    // would take it away again.
    hide_strip(state, false, "focus");
  });
}

// Paints are counted only while tracing is on.
uint64_t presented_frames() { return g_frames.load(std::memory_order_relaxed); }

}  // namespace roziv::ui

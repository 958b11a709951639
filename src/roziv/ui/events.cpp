/*
 * Routes each AppEvent to the code that changes the strip, the toast or the application.
 * dispatch_app_event picks a handler by the event's alternative; shell events go on to
 * dispatch_shell, where hotkey, tray and instance requests end in showing, hiding or quitting. The
 * state's visible flag decides what most events do: it turns a toggle into a show or a hide, and
 * sends a notice to the strip or to the toast window. That window is made on first need and kept
 * in the state, and its native handle is recorded only after a show.
 */
#include "roziv/ui/events.h"

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "d2idu/hotkey.h"
#include "d2idu/window.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/dwm.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

uint64_t qpc() { return uint64_t(d2idu::qpc_now()); }

// Taken off the toast's window style in on_toast_window_rendered: a notice has no system menu and
// no minimise or maximise button.
constexpr uint32_t TOAST_STYLES_REMOVED = WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

void quit(UiState& state, std::string_view reason) {
  hide_strip(state, false, reason);
  if (state.toolkit) state.toolkit->quit();
}

// The toast's native window exists once it was shown: it becomes a
// non-activating tool window with round corners.
void on_toast_window_rendered() {
  with_state([](UiState& state) {
    // toast_hwnd doubles as the mark that the window was already styled. It is set last, so a
    // handle that is still null leaves it empty and the next notice schedules this step again.
    if (!state.toast || state.toast_hwnd) return;
    HWND hwnd = reinterpret_cast<HWND>(state.toast->native_handle());
    if (!hwnd) return;
    d2idu::subclass_window(hwnd, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, WS_EX_APPWINDOW, TOAST_STYLES_REMOVED, nullptr);
    const DWORD round = dwm::CORNER_ROUND;
    DwmSetWindowAttribute(hwnd, dwm::WINDOW_CORNER_PREFERENCE, &round, sizeof(round));
    state.toast_hwnd = hwnd;
  });
}

// True when a toast window is there to use. A failed creation is logged but not remembered, so the
// next notice tries again.
bool make_toast(UiState& state) {
  if (state.toast) return true;
  if (!state.toolkit) return false;
  auto toast = state.toolkit->create_toast_window();
  if (!toast) {
    base::log_warn(UI_TARGET, "toast: {}", toast.error());
    return false;
  }
  state.toast = std::move(*toast);
  if (state.owner) state.toast->set_owner(reinterpret_cast<uintptr_t>(state.owner));
  // The callback captures nothing and fetches the state when it fires, because the reference
  // borrowed here does not outlive this call.
  state.toast_timer = state.toolkit->make_timer([] {
    with_state([](UiState& s) {
      if (s.toast) s.toast->hide();
    });
  });
  return true;
}

// The target of a show that no hotkey started: the window in front when it
// is one a paste may go to, else the window the user most likely came from.
HWND__* show_target(bool front_first) {
  // Tray callers pass false, since a click on the tray may have put the taskbar or the menu in
  // front; a show request passes true.
  if (front_first) {
    HWND front = GetForegroundWindow();
    if (front && d2idu::is_eligible_window(front)) return front;
  }
  return d2idu::find_fallback_target();
}

// The tray icon and its menu's Open: a toggle, except right after the strip
// hid because the click on the tray took the focus from it.
void tray_toggle(UiState& state) {
  if (state.visible) {
    hide_strip(state, true, "toggle");
    return;
  }
  // With a hide at 0 ms, a click handled at 150 ms is dropped and one at 400 ms opens the strip.
  // The steady clock keeps this right when the system time is changed.
  if (state.hidden_at && std::chrono::steady_clock::now() - *state.hidden_at < TRAY_REOPEN_GUARD) return;
  show_strip(state, show_target(false));
}

void on_menu(UiState& state, d2idu::TrayAction action) {
  using A = d2idu::TrayAction;
  switch (action) {
    case A::Open:
      tray_toggle(state);
      break;
    case A::TogglePause:
      state.app->set_paused(!state.app->paused());
      break;
    case A::ToggleAutostart:
      state.app->toggle_autostart();
      break;
    case A::Settings:
      open_settings_file(state.app->data_dir());
      break;
    case A::About:
      // The dialog lives in the strip's window, so a hidden strip has to be shown before it is
      // opened.
      if (!state.visible) show_strip(state, show_target(false));
      open_about_dialog(state);
      break;
    case A::Quit:
      quit(state, "quit");
      break;
  }
}

void dispatch_shell(UiState& state, const d2idu::ShellEvent& event) {
  using E = d2idu::ShellEvent;
  if (const auto* hotkey = std::get_if<E::Hotkey>(&event.value)) {
    // The time of the key press itself, brought to the performance counter's scale, so that traces
    // measure from the press and not from the moment this event is handled.
    const int64_t hotkey_qpc = d2idu::micros_to_qpc(hotkey->micros);
    perf_trace("hotkey", uint64_t(hotkey_qpc), "prev_fg={}", reinterpret_cast<uintptr_t>(hotkey->foreground));
    perf_trace("wake", qpc(), "hotkey_qpc={}", hotkey_qpc);
    if (state.visible) {
      hide_strip(state, true, "toggle");
    } else {
      // The target is the window recorded with the key press; asking for the foreground window now
      // could give another one.
      show_strip(state, hotkey->foreground, hotkey_qpc);
    }
  } else if (std::holds_alternative<E::TrayActivated>(event.value)) {
    tray_toggle(state);
  } else if (const auto* menu = std::get_if<E::Menu>(&event.value)) {
    on_menu(state, menu->action);
  } else if (std::holds_alternative<E::ShowRequested>(event.value)) {
    base::log_info(UI_TARGET, "show requested");
    // Unlike the hotkey and the tray icon, this request is no toggle: a strip already showing is
    // left as it is.
    if (!state.visible) show_strip(state, show_target(true));
  } else if (std::holds_alternative<E::QuitRequested>(event.value) ||
             std::holds_alternative<E::SessionEnding>(event.value)) {
    quit(state, "quit");
  } else if (const auto* taken = std::get_if<E::HotkeyUnavailable>(&event.value)) {
    state.hotkey_registered = false;
    perf_trace("hotkey_registered", qpc(), "ok=0");
    const std::string text = d2idu::hotkey_text(taken->hotkey);
    base::log_warn(UI_TARGET, "hotkey {} is taken by another app", text);
    show_toast_window(state, fmt::format("{} is used by another app. Pick another hotkey in the settings file.", text),
                      true);
  }
}

// The count, the recent list and the image cache are updated even while the strip is hidden; the
// rest concerns only the list on screen. A clip stored again (is_new false) does not raise the
// count.
void on_stored(UiState& state, const Stored& stored) {
  base::log_debug(UI_TARGET, "clip {} stored (new={}) {:.1f} ms after capture; strip visible={}", stored.id,
                  stored.is_new, stored.micros / 1000.0, state.visible);
  if (stored.is_new) ++state.total_clips;
  touch_recent(state, stored.id);
  // Both caches may be out of date now: the clip's thumbnail is read again, and an application
  // remembered as having no icon may have one since this clip.
  forget_thumbnail(*state.images, stored.id);
  forget_missing_icons(*state.images);
  if (!state.visible) return;
  // The selection is kept by clip id, because its index shifts once the list is reordered. The 0
  // below only fills the gap and is not used without a selection.
  const bool has_selection = state.selected < state.result_ids.size();
  const int64_t selected = has_selection ? state.result_ids[state.selected] : 0;
  // A filtered list, one still to be read again or one a search is about to
  // replace: the search says where the clip belongs. The selection stays on
  // its clip.
  if (has_filter(state) || state.recent_stale || state.first_page_pending) {
    if (has_selection) {
      run_search(state, SelectAfter::Kind::Clip, selected);
    } else {
      run_search(state, SelectAfter::Kind::Nothing);
    }
    return;
  }
  // The history unfiltered: the clip moves to the front of the list on
  // screen, whose pages, more flag and offsets stay valid.
  const auto listed = std::find(state.result_ids.begin(), state.result_ids.end(), stored.id);
  // With the list 7, 5, 3 and clip 5 selected (index 1), storing clip 3 gives 3, 7, 5 and index 2.
  // Storing an unlisted clip 9 gives 9, 7, 5, 3, again index 2, but the list is one longer. A
  // listed clip only changes its place, so the end does not move.
  const bool was_listed = listed != state.result_ids.end();
  if (was_listed) state.result_ids.erase(listed);
  state.result_ids.insert(state.result_ids.begin(), stored.id);
  // A page on its way was asked for at the old end, which moved one on.
  if (!was_listed && state.loading_more) ++state.search_offset;
  if (has_selection) {
    // The search cannot miss: the selected id came from this list, and if it was the one erased it
    // is back at the front.
    state.selected = uint64_t(std::find(state.result_ids.begin(), state.result_ids.end(), selected) -
                              state.result_ids.begin());
  }
  rebuild_cards(state);
}

void on_paste_done(UiState& state, PasteOutcome outcome) {
  perf_trace("paste_done", qpc(), "outcome={}", debug_text(outcome));
  // With pasting switched off a copy is all that was asked for, so the notice then leaves out the
  // hint to press Ctrl+V.
  const bool paste_to_active_app = state.app->settings().paste_to_active_app;
  switch (outcome) {
    // A paste that worked is visible in the target app and needs no notice.
    case PasteOutcome::Pasted:
      break;
    case PasteOutcome::Copied:
      show_toast_window(state,
                        paste_to_active_app ? "Copied to the clipboard. Press Ctrl+V to paste it." : "Copied to the clipboard",
                        false);
      break;
    case PasteOutcome::TargetElevated:
      show_toast_window(state, "Copied. The target app runs as administrator, so press Ctrl+V there.", true);
      break;
    case PasteOutcome::FocusFailed:
      show_toast_window(state, "Copied. Couldn't switch back to the previous window, so press Ctrl+V there.", true);
      break;
    case PasteOutcome::Failed:
      show_toast_window(state, "Couldn't paste that item.", true);
      break;
  }
}

}  // namespace

// At 144 DPI the scale is 1.5, so the toast is 780 × 90 with a margin of 36. On a work area from
// 0,0 to 2560,1400 it lands at x = (2560 - 780) / 2 = 890 and y = 1400 - 36 - 90 = 1274.
NativeRect toast_rect(const WorkArea& area) {
  const double scale = double(area.dpi) / 96.0;
  const int32_t w = saturate_px(std::round(TOAST_WIDTH * scale));
  const int32_t h = saturate_px(std::round(TOAST_HEIGHT * scale));
  const int32_t margin = saturate_px(std::trunc(TOAST_MARGIN * scale));
  // Worked out in 64 bits so that the differences cannot overflow. The left edge is added back
  // because a monitor's coordinates need not start at 0 and can be negative.
  const int64_t x = int64_t(area.left) + (int64_t(area.right) - area.left - w) / 2;
  const int64_t y = int64_t(area.bottom) - margin - h;
  return NativeRect{saturate_px(double(x)), saturate_px(double(y)), w, h};
}

void show_toast_window(UiState& state, std::string_view text, bool warning) {
  if (state.visible) {
    show_toast(state, text);
    return;
  }
  if (!make_toast(state)) return;
  const std::optional<WorkArea> area = work_area_near(state.paste_target);
  if (!area) return;
  const NativeRect rect = toast_rect(*area);
  ToastView& toast = *state.toast;
  // The theme of this moment: the strip's is the one of its last show, or
  // none yet when a notice comes before the strip's set-up.
  toast.set(ThemeFlag::Dark, detect_dark_theme());
  toast.set_message(text);
  toast.set_warning(warning);
  // Before the first show there is no handle, so the toolkit takes the geometry. Later notices
  // move the existing window without activating it and put it back on top. Both happen before
  // show, so that the toast does not appear at its old place.
  if (state.toast_hwnd) {
    SetWindowPos(state.toast_hwnd, HWND_TOPMOST, rect.x, rect.y, rect.width, rect.height, SWP_NOACTIVATE);
  } else {
    toast.set_native_geometry(rect);
  }
  toast.show();
  // A delay of 0 puts the styling off to a later turn of the event loop, after this call has
  // returned the borrowed state.
  if (!state.toast_hwnd && state.toolkit) state.toolkit->single_shot(std::chrono::milliseconds(0), on_toast_window_rendered);
  perf_trace("toast", qpc(), "warn={}", warning);
  if (state.toast_timer) state.toast_timer->start(TOAST_DURATION);
}

// The event is taken by value so that a notice's text can be moved into the start list.
void dispatch_app_event(UiState& state, AppEvent event) {
  if (const auto* shell = std::get_if<AppEvent::Shell>(&event.value)) {
    dispatch_shell(state, shell->event);
  } else if (const auto* worker = std::get_if<AppEvent::Worker>(&event.value)) {
    on_stored(state, worker->stored);
  } else if (const auto* done = std::get_if<AppEvent::PasteDone>(&event.value)) {
    on_paste_done(state, done->outcome);
  } else if (auto* notice = std::get_if<AppEvent::Notice>(&event.value)) {
    if (state.visible) {
      show_toast(state, notice->text);
    } else if (notice->at_start) {
      state.start_notices.push_back(std::move(notice->text));
    } else {
      show_toast_window(state, notice->text, true);
    }
  }
}

}  // namespace roziv::ui

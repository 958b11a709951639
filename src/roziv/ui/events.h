#pragma once
// What the window does with the reports of the application's threads, each
// posted to the UI thread as an AppEvent: clips stored by the capture worker,
// paste outcomes, notices of the application core, and the shell thread's
// hotkey, tray and instance events. And the notice surface of a hidden
// strip: the toast window.
//
// (1) A stored clip while the strip shows unfiltered moves to the front of
//     the list on screen in place: the pages, the more flag and a page on its
//     way stay valid, and the selection stays on its clip. Filtered (or while
//     the list is about to be replaced) a search places it.
// (2) A click on the tray icon that first took the focus from the strip (and
//     so hid it) does not open it again: within 400 ms of that hide the
//     click does nothing.
// (3) The toast never takes the focus: it is non-activating before its first
//     show, and is only moved and shown without activation.
// (4) The toast has the theme of the moment it shows, not the strip's, which
//     is the one of the strip's last show (or the starting one before the
//     strip's set-up).
//
// Threads: UI thread, with the state borrowed.

#include <chrono>
#include <string_view>

#include "roziv/app_event.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/state.h"

namespace roziv::ui {

inline constexpr std::chrono::milliseconds TOAST_DURATION{4000};
inline constexpr std::chrono::milliseconds TRAY_REOPEN_GUARD{400};
// The toast's size and its distance from the work area's bottom, logical px.
inline constexpr double TOAST_WIDTH = 520;
inline constexpr double TOAST_HEIGHT = 60;
inline constexpr double TOAST_MARGIN = 24;

void dispatch_app_event(UiState& state, AppEvent event);

// A notice for the user: inside the strip while it shows (the warning look
// is then not used), else in the toast window for 4 s on the paste target's
// monitor or the one under the cursor. Lost when neither monitor can be read
// or the toast cannot be made (a warning).
void show_toast_window(UiState& state, std::string_view text, bool warning);

// The toast's rectangle on a work area: 520 × 60 at its DPI, centred, 24 px
// above its bottom.
NativeRect toast_rect(const WorkArea& area);

}  // namespace roziv::ui

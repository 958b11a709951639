#pragma once
// What the window does with the reports of the application's threads, each
// posted to the UI thread as an AppEvent: clips stored by the capture worker,
// paste outcomes, notices of the application core, and the shell thread's
// hotkey, tray and instance events. And the notice surface for a hidden
// strip: the toast window.
//
// Threads: UI thread, with the state borrowed.

#include "roziv/app_event.h"
#include "roziv/ui/state.h"

namespace roziv::ui {

void dispatch_app_event(UiState& state, AppEvent event);

}  // namespace roziv::ui

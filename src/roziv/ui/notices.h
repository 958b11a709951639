#pragma once
// The notice inside the strip: one short text in a pill over the cards,
// replaced by the next notice and cleared 2.6 s after the last one. A notice
// for a hidden strip is lost; hiding clears the one shown.
//
// Threads: UI thread, with the state borrowed (the timer's callback borrows
// it itself).

#include <chrono>
#include <string_view>

#include "roziv/ui/state.h"

namespace roziv::ui {

inline constexpr std::chrono::milliseconds NOTICE_DURATION{2600};

// Makes the state's notice timer on `toolkit`.
void make_notice_timer(UiState& state, UiToolkit& toolkit);

// Shows `text` while the strip is visible and restarts the 2.6 s.
void show_toast(UiState& state, std::string_view text);

}  // namespace roziv::ui

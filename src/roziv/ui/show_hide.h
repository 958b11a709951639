#pragma once
// Showing and hiding the strip, the two operations every path that opens or
// closes the window ends in.
//
//   state      shown by         hidden by
//   hidden     show_strip       (hide_strip does nothing)
//   visible    show_strip again hide_strip: the window is back at rest (no
//              (new target,      query, no filter, no dialog, the newest
//              re-placed)        clips, first card, scrolled to the start)
//
// Threads: UI thread, with the state borrowed.

#include <cstdint>
#include <optional>
#include <string_view>

#include "roziv/ui/state.h"

struct HWND__;

namespace roziv::ui {

// `target` is the window that was in front (null: none); `hotkey_qpc` the
// performance-counter time of the hotkey press, for the trace only. Nothing
// before the strip's native window exists.
void show_strip(UiState& state, HWND__* target, std::optional<int64_t> hotkey_qpc = std::nullopt);

// `restore` gives the foreground back to the window that was in front.
// `reason` names the cause in the trace ("esc", "paste", "focus", ...).
void hide_strip(UiState& state, bool restore, std::string_view reason);

// The theme follows `dark`: the state, the window's Theme and its DWM
// dark-mode attribute.
void set_dark(UiState& state, bool dark);

// Whether the system composes a backdrop behind translucent windows now:
// composition is on and the user has not turned transparency effects off.
bool backdrop_composed();

// The strip's Theme draws the translucent colours only over an acrylic
// backdrop the system composes (backdrop_composed) and accepted, asked for
// once, the first time it would be composed; else the solid colours, which
// a user who turned transparency off expects.
void follow_backdrop(UiState& state);

}  // namespace roziv::ui

#pragma once
// The snapshot tour: the history window put through a fixed sequence of
// screens, a PNG picture of each written into a folder, and then the end of
// the program. It makes screenshots of every screen at a chosen scale with
// nobody at the keyboard; only callers other than main ask for it (a
// snapshot folder in RunOptions).
//
// (1) Each picture is `strip-{mode}-{tag}.png` in the folder, the modes in
//     SNAPSHOT_MODES' order, the tag being scale_tag of the tour's scale. An
//     existing picture is replaced.
// (2) Without a pinboard there is no "pinboard" and no "edit-pinboard"
//     picture.
// (3) A failure (the folder, the picture, its encoding, its file) is logged
//     as a warning naming the mode, and the tour goes on with the next mode.
// (4) The event loop is asked to quit at the end in every case, also when the
//     state was busy or absent. The tour leaves the state as it changed it:
//     it is the last thing the program does.
//
// Threads: UI thread; the tour borrows the state itself.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "roziv/ui/state.h"

namespace roziv::ui {

// The window's width in physical pixels during the tour.
inline constexpr int SNAPSHOT_WIDTH = 2560;

inline constexpr std::array<std::string_view, 11> SNAPSHOT_MODES = {
    "default", "selected",      "search",        "search-code", "images", "pinboard",
    "pin-picker", "edit-pinboard", "erase-confirm", "about",       "banner"};

// round(scale × 100) as a file name carries it: a negative scale (or NaN)
// gives 0, one past the 32-bit range 4294967295.
uint32_t scale_tag(double scale);

// `dir`/strip-{mode}-{tag}.png.
std::filesystem::path snapshot_path(const std::filesystem::path& dir, uint32_t tag, std::string_view mode);

// Opens the main menu and accepts its "Erase history…" row, found by what it
// does wherever the menu has it: the erase confirmation opens. A menu
// without that row stays open.
void open_erase_confirmation(UiState& state);

// The tour into `dir` at `scale` (which the window's toolkit draws at), on
// the loop of `toolkit`, which it quits.
void run_snapshot_tour(UiToolkit& toolkit, const std::filesystem::path& dir, float scale);

}  // namespace roziv::ui

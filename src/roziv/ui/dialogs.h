#pragma once
// The history window's one dialog: renaming a clip, creating, editing and
// deleting pinboards, the pin picker, the main menu, erasing the history and
// About. Each opens by filling the window's dialog properties and setting
// the pending action that accepting it carries out.
//
// (1) At most one dialog is open: opening one replaces the one before (the
//     pin picker's "New pinboard…" and the menu's rows open their follow-up
//     after closing the chooser).
// (2) Every accept but the one of no pending action closes the dialog first
//     and gives the search field the focus back.
// (3) Row i of the open choice list and `UiState.choices[i]` belong together.
// (4) A store failure keeps the window open with a notice (and a warning
//     line); nothing half done is shown as done.
//
// Threads: UI thread, with the state borrowed; the store calls block it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "roziv/ui/state.h"

namespace roziv::ui {

// The eight pinboard colours offered by the colour swatches.
inline constexpr std::array<uint32_t, 8> PINBOARD_COLOURS = {0x3B82F6, 0x8B5CF6, 0xEC4899, 0xEF4444,
                                                            0xF59E0B, 0x10B981, 0x06B6D4, 0x6B7280};

inline constexpr std::string_view RENAME_MESSAGE =
    "The title shows on the card and is searchable. Leave it empty to remove it.";
inline constexpr std::string_view COLOUR_MESSAGE = "\u2191 \u2193 change the colour";

// One row of a choice list and what it does.
struct ChooserEntry {
  ChooserAction choice;
  ChoiceRow row;
};

// The palette index of `colour`, exactly one of the eight; 0 otherwise.
int palette_index(v2uvad::Color colour);
// The palette colour of a colour index as the window gives it back, clamped
// to 0..7.
v2uvad::Color palette_colour(int index);

// The text-input dialog.
void open_dialog(UiState& state, PendingAction pending, std::string_view title, std::string_view message,
                 std::string_view ok_label, std::string_view input, std::optional<int> colour, bool has_secondary);
// The choice list.
void open_chooser(UiState& state, PendingAction pending, std::string_view title, std::vector<ChooserEntry> entries);
// Closes the open dialog without acting.
void close_dialog(UiState& state);

void open_rename_dialog(UiState& state);
void open_new_pinboard_dialog(UiState& state, std::optional<int64_t> clip_id);
void open_edit_pinboard_dialog(UiState& state, int64_t pinboard_id);
void confirm_delete_pinboard(UiState& state, int64_t pinboard_id);
void confirm_erase_history(UiState& state, std::string_view message);
void open_about_dialog(UiState& state);
void open_pin_picker(UiState& state);
void open_main_menu(UiState& state);

// Carries out the pending action with the dialog's values.
void accept_dialog(UiState& state);

// Opens settings.toml of `data_dir` with the user's editor, else Notepad.
void open_settings_file(const std::filesystem::path& data_dir);

}  // namespace roziv::ui

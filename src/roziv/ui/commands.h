#pragma once
// What the user does inside the history window: the commands the key
// handler raises (and Ctrl+1..9 through the window's message hook), and the
// actions behind them that open no dialog: moving the selection, paste and
// quick paste, copy, open, delete to the trash and undo.
//
// (1) A command name that is not known does nothing.
// (2) A failure of the store or the clipboard never closes the window: it
//     gives a notice, and delete and undo also log it.
// (3) Opening runs nothing another program chose: a card's source address
//     opens only as a web address (d2idu::web_address_refusal), a link only
//     when it still reads as an http, https, ftp or mailto link; a file opens
//     with its default program, as the user asked for that file.
// (4) A paste hides the strip first and hands the clip to a paste thread; its
//     outcome comes back later as a PasteDone event.
//
// Threads: UI thread, with the state borrowed. Copying blocks it until the
// clipboard thread has written the clipboard.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "roziv/ui/state.h"
#include "v2uvad/store/cards.h"

namespace roziv::ui {

// The notices of this module.
inline constexpr std::string_view DELETED_NOTICE = "Deleted \u00b7 Ctrl+Z to undo";
inline constexpr std::string_view DELETE_FAILED_NOTICE = "Couldn't delete that item";
inline constexpr std::string_view COPIED_NOTICE = "Copied to the clipboard";
inline constexpr std::string_view COPY_FAILED_NOTICE = "Couldn't copy that item";
inline constexpr std::string_view CANNOT_OPEN_NOTICE = "Only links and files can be opened";
inline constexpr std::string_view OPEN_FAILED_NOTICE = "Couldn't open it";
inline constexpr std::string_view RESTORED_NOTICE = "Restored";
inline constexpr std::string_view NOTHING_TO_UNDO_NOTICE = "Nothing to undo";
inline constexpr std::string_view UNDO_FAILED_NOTICE = "Couldn't undo";

// Runs command `name`; `index` is the digit of "quick" and "quick-plain".
void run_action(UiState& state, std::string_view name, int index);

// Pastes result `index` into the window that was in front (plain text only
// when `plain` or the settings say so); nothing past the results.
void paste_card(UiState& state, uint64_t index, bool plain);

// Ctrl+1..9 from the window's message hook: "quick" (or "quick-plain" with
// Shift) while the strip shows and no dialog is open.
void run_quick_paste(UiState& state, int digit, bool shift);

// What opening `record` hands the shell, or none when the card is nothing
// that can be opened. `full_text` is the clip's whole text when the preview
// may be cut (a Link card only).
std::optional<std::string> open_target(const v2uvad::CardRecord& record,
                                       const std::optional<std::string>& full_text = std::nullopt);

// The executable name of the program that owns window `hwnd`, lower-cased;
// empty when it cannot be read.
std::string window_program(HWND__* hwnd);

}  // namespace roziv::ui

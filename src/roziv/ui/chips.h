#pragma once
// The filter chips and the pinboard tabs under the search field: the kind
// chips, the date chip and up to seven application chips, the "Clipboard"
// tab and one tab per pinboard, and the list of applications offered as
// chips, built from the newest clips.
//
// (1) Chip order, shared with the window's chip_focus: kind chips 0 to 5,
//     the date chip 6, application chips from 7.
// (2) The application list changes only at start and at each hide, so the
//     chips stay put while the window is open; a selected application that
//     is not among them still shows, as the last chip.
// (3) The application list's order is the same in every run: by count, then
//     display name, then executable name.
// (4) Nothing is drawn while the strip is hidden; the filters take effect
//     through run_search.
//
// Threads: UI thread, with the state borrowed; the store calls block it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roziv/ui/state.h"
#include "v2uvad/common/kind.h"

namespace roziv::ui {

inline constexpr std::array<std::string_view, 6> KIND_FILTER_LABELS = {"All", "Text", "Images", "Links", "Files",
                                                                      "Colors"};
inline constexpr std::array<std::string_view, 4> DATE_FILTER_LABELS = {"Any time", "Today", "Last 7 days",
                                                                      "Last 30 days"};
// The age window of each date filter, in milliseconds (0: none).
inline constexpr std::array<int64_t, 4> DATE_FILTER_WINDOWS = {0, 86'400'000, 604'800'000, 2'592'000'000};

// The chip index of the date chip, and of the first application chip.
inline constexpr unsigned DATE_CHIP = 6;
inline constexpr unsigned FIRST_APP_CHIP = 7;
// How many applications the list keeps, and from how many newest clips.
inline constexpr size_t MAX_APPS = 6;
inline constexpr size_t APP_LIST_CLIPS = 200;

// An application chip's executable name (as the store keeps it) and display
// name.
using AppEntry = std::pair<std::string, std::string>;

// The kinds a kind filter admits; empty for All.
std::vector<v2uvad::ClipKind> kind_filter_kinds(unsigned kind_filter);

// The applications behind the chips: the state's list, and the selected
// application when the list lacks it (named after its executable without
// ".exe").
std::vector<AppEntry> app_chip_rows(const UiState& state);

// The six applications most of the newest 200 clips came from, for the
// caller to store in `apps`; empty when the store fails.
std::vector<AppEntry> rebuild_app_list(const UiState& state);

// A click on chip `chip` (or the chip-row's toggle on it): a kind chip
// selects its kind (the selected one goes back to All), the date chip steps
// to the next window, an application chip selects or clears its filter. The
// chips are redrawn and a search selects the first card; an application
// chip past the row changes nothing.
void toggle_chip(UiState& state, unsigned chip);

// Moves the chip row's keyboard focus by `delta` (+1 or −1): entering the row
// forwards lands on the selected kind chip, backwards on the last chip;
// leaving either end takes the focus out of the row.
void move_chip_focus(UiState& state, int delta);

// The chip row gives the focus back to the search field.
void leave_chip_row(UiState& state);

// Selects tab `tab` (0: the whole history, n: pinboard row n − 1); nothing
// when it is past the rows or already selected.
void select_tab(UiState& state, size_t tab);

// "tab-prev" and "tab-next": the tab before or after the selected one,
// around the ends.
void step_tab(UiState& state, int delta);

// Both do nothing while the strip is hidden.
void refresh_pinboard_tabs(UiState& state);
void refresh_chips(UiState& state);

// Reads the pinboards again (a failure keeps the old ones) and redraws the
// tabs.
void reload_pinboards(UiState& state);

}  // namespace roziv::ui

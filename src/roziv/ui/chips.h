#pragma once
// The rows of the pinboard tabs and the filter chips (kind chips and the
// date chip; the application chips come from the state's app list).
//
// Threads: UI thread, with the state borrowed.

#include <array>
#include <cstdint>
#include <string_view>

#include "roziv/ui/state.h"
#include "v2uvad/kind.h"

namespace roziv::ui {

inline constexpr std::array<std::string_view, 6> KIND_FILTER_LABELS = {"All", "Text", "Images", "Links", "Files",
                                                                      "Colors"};
inline constexpr std::array<std::string_view, 4> DATE_FILTER_LABELS = {"Any time", "Today", "Last 7 days",
                                                                      "Last 30 days"};
// The age window of each date filter, in milliseconds (0: none).
inline constexpr std::array<int64_t, 4> DATE_FILTER_WINDOWS = {0, 86'400'000, 604'800'000, 2'592'000'000};

// The kinds a kind filter admits; empty for All.
std::vector<v2uvad::ClipKind> kind_filter_kinds(unsigned kind_filter);

// Both do nothing while the strip is hidden.
void refresh_pinboard_tabs(UiState& state);
void refresh_chips(UiState& state);

}  // namespace roziv::ui

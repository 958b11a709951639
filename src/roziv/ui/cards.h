#pragma once
// The card strip's model: which cards of the result list are visible, the
// count and empty-state texts, and the request for the next page when the
// user nears the end. The rows themselves are filled from the clips' card
// records; until a record is loaded a card is a placeholder that only has
// its place.
//
// Threads: UI thread, with the state borrowed.

#include <cstdint>
#include <string>

#include "roziv/ui/state.h"

namespace roziv::ui {

// Card geometry in logical pixels: card i starts at i × CARD_PITCH − scroll.
inline constexpr float CARD_PITCH = 234;
inline constexpr float CARD_WIDTH = 220;
inline constexpr float CARD_GAP = 14;

inline constexpr std::string_view NOTHING_COPIED = "Nothing copied yet. Copy something and it shows up here.";

// Decimal digits with a comma between groups of three: 1234567 → "1,234,567".
std::string group_thousands(uint64_t value);

// The text shown while the strip lists no card.
std::string empty_text(const UiState& state);

// Rebuilds the visible cards, the count and empty texts, asks for the next
// page when needed and redraws. Nothing while the strip is hidden.
void rebuild_cards(UiState& state);

}  // namespace roziv::ui

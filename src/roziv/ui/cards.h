#pragma once
// The card strip's model: the rows of the cards that intersect the strip's
// visible width, filled from the clips' card records (loaded once per search
// into the card cache), the count and empty-state texts, and the request for
// the next page when the user nears the end of the list.
//
// (1) Only the visible cards are built, and only their missing records are
//     loaded, in one store call per pass.
// (2) A listed clip that no longer exists (retention or another window
//     removed it) leaves the result and recent lists when a load that
//     succeeded did not return it, and the total is read again: no blank
//     card, no count that includes it. The selection stays on its clip.
// (3) Quick-paste numbers 1 to 9 go to the nine cards from the first fully
//     visible one, the cards that Ctrl+1 to Ctrl+9 paste.
// (4) A failed load leaves placeholders (only their place) until the next
//     rebuild loads them.
//
// Threads: UI thread, with the state borrowed; the store calls block it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "roziv/ui/rows.h"
#include "roziv/ui/state.h"
#include "v2uvad/store/cards.h"

namespace roziv::ui {

// Card geometry in logical pixels: card i starts at i × CARD_PITCH − scroll.
inline constexpr float CARD_PITCH = 234;
inline constexpr float CARD_WIDTH = 220;
inline constexpr float CARD_GAP = 14;

// The next page is asked for this many cards before the end of the list.
inline constexpr uint64_t PAGE_AHEAD = 40;

inline constexpr std::string_view NOTHING_COPIED = "Nothing copied yet. Copy something and it shows up here.";

// The highlight colour of matches for the theme.
inline constexpr std::string_view highlight_colour(bool dark) { return dark ? "#fbbf24" : "#b45309"; }

// The contrast ratio of two colours as WCAG measures it (alpha ignored),
// from 1 to 21.
double contrast_ratio(Colour a, Colour b);

// The colour of the texts on a card's header band: white or black, whichever
// stands out more. The better of the two gives at least 4.58:1 on any band.
Colour band_text_colour(Colour band);

// Float to index, saturating: negative or NaN gives 0.
uint64_t to_index(double value);
// At scroll offset `scroll_x`: the result index of the first card drawn (the
// card model's row 0, what a click's slot counts from) and of the first card
// wholly in view (the one Ctrl+1 pastes).
uint64_t first_drawn_card(float scroll_x);
uint64_t first_full_card(float scroll_x);

// Decimal digits with a comma between groups of three: 1234567 → "1,234,567".
std::string group_thousands(uint64_t value);

// The text shown while the strip lists no card.
std::string empty_text(const UiState& state);

// How long ago `last_used_at` was at `now` (both Unix ms): "Just now",
// "5 min ago", "3 h ago", "Yesterday", "4 d ago", "2 mo ago", "1 y ago".
std::string age_text(int64_t now, int64_t last_used_at);

// The host of a link, lower-cased: without scheme, "mailto:", user, port,
// path, query, fragment and a leading "www.".
std::string link_host(std::string_view link);

// Appends `text` escaped for the highlight markup (rows.h): ASCII punctuation
// behind a backslash, tabs and blanks at a line's start as no-break spaces,
// carriage returns and U+E541 dropped. `at_line_start` carries across calls.
void escape_markdown(std::string& out, std::string_view text, bool& at_line_start);

// The markup of `text` from byte `start` on ("…" before it when start > 0),
// each match of `ranges` in `colour` and bold, except matches that hold a
// line feed or only blanks. Ranges that do not lie on character boundaries
// inside the text are left out.
std::string highlight_markup(std::string_view text, std::span<const v2uvad::HighlightRange> ranges, size_t start,
                             std::string_view colour);

// Where a text card's highlighted snippet starts: at 0 while the first match
// is within the first 160 bytes, else at its line's start, or near the match
// (after a blank within the 40 bytes before it) when that line starts more
// than 60 bytes before the match.
size_t snippet_start(std::string_view text, std::span<const v2uvad::HighlightRange> ranges);

// The row of `record` at result `index`, the first fully visible card being
// `first_full`. Thumbnails and icons come from the state's image cache.
CardRow card_row(UiState& state, const v2uvad::CardRecord& record, uint64_t index, uint64_t first_full, int64_t now);

// Rebuilds the visible cards, the count and empty texts, asks for the next
// page when needed and redraws. Nothing while the strip is hidden.
void rebuild_cards(UiState& state);

}  // namespace roziv::ui

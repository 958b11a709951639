#pragma once
// Searching from the window: the request the filters make, submitting it,
// and merging the pages that come back into the result list.
//
// (1) Only responses of the current generation are taken; generation 0 is
//     never current, so a hide (which sets it to 0) drops every search on
//     its way.
// (2) What to select after results belongs to the search that set it and is
//     applied to that search's first page only; a hide clears it.
//
// Threads: UI thread, with the state borrowed.

#include <cstdint>

#include "roziv/ui/state.h"
#include "v2uvad/search/search.h"

namespace roziv::ui {

// The request of the current filters at `offset`, 200 ids a page.
v2uvad::SearchRequest build_search_request(const UiState& state, uint64_t offset);

// Whether any filter narrows the list: text (blanks do not count), a kind,
// an application, a date window or a pinboard.
bool has_filter(const UiState& state);

// The request with no filter and no text: the newest clips.
v2uvad::SearchRequest recent_request();

// Starts a new search; `select_after` is applied to its first page.
void run_search(UiState& state, SelectAfter::Kind select_after, int64_t clip_id = 0);

// Merges one response of the search thread (posted to the UI thread).
void apply_search_results(UiState& state, const v2uvad::SearchResponse& response);

// Selects card `index` of the results, clamped to the list (a negative index
// is the first card, INT64_MAX the last), scrolls it into view and rebuilds
// the cards. Without results nothing happens.
void select_card(UiState& state, int64_t index);

// A clip was put on a pinboard or taken off one: the pinboard's list is
// searched again, the history only redrawn (its pin dots).
void refresh_view(UiState& state);

// A clip was pasted, copied or captured: it moves to the front of the recent
// list, and its card is loaded again (its age changed).
void touch_recent(UiState& state, int64_t clip_id);

// Runs the current request at once on this thread and shows its first page
// from the start, its more flag with it; an error shows an empty list.
void refresh_search_ids(UiState& state);

// Reloads the recent list with a blocking search when it is stale; an error
// keeps the old list.
void reload_recent_if_stale(UiState& state);

}  // namespace roziv::ui

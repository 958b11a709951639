/*
 * Turns the window's filters into search requests and the answers into the card list, selection
 * and scroll position. A search normally goes to the search thread and returns at once; its answer
 * comes back through apply_search_results, which accepts it only if its generation is the latest
 * one submitted. Two functions instead search the store directly and block. The state also keeps a
 * separate list of recent ids, refreshed by unfiltered first pages.
 */
#include "roziv/ui/search_view.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "d2idu/window.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/perf.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/text/unicode.h"
#include "v2uvad/text/utf8.h"

namespace roziv::ui {

v2uvad::SearchRequest build_search_request(const UiState& state, uint64_t offset) {
  v2uvad::SearchRequest request;
  request.pinboard = state.selected_pinboard;
  // An index past the end uses the last window. A window of 0 or less sets no time limit; one of
  // 86400000 ms at time 1700000000000 gives a limit of 1699913600000.
  const int64_t window = DATE_FILTER_WINDOWS[std::min<size_t>(state.date_filter, DATE_FILTER_WINDOWS.size() - 1)];
  if (window > 0) request.since_ms = std::max<int64_t>(base::now_ms(), 0) - window;
  request.query = state.query;
  request.kinds = kind_filter_kinds(state.kind_filter);
  request.app = state.app_filter;
  request.limit = 200;
  request.offset = offset;
  return request;
}

// A query of white space alone does not count as a filter, so its results may still refresh the
// recent list.
bool has_filter(const UiState& state) {
  return !v2uvad::trim_white_space(state.query).empty() || state.kind_filter != 0 ||
         state.app_filter || state.date_filter != 0 || state.selected_pinboard;
}

v2uvad::SearchRequest recent_request() {
  v2uvad::SearchRequest request;
  request.limit = 200;
  return request;
}

// The wanted selection is stored with the generation just submitted, so an answer to an earlier
// search can neither use it up nor apply it. Without a search thread only the card cache and the
// pending selection are cleared.
void run_search(UiState& state, SelectAfter::Kind select_after, int64_t clip_id) {
  state.card_cache.clear();
  v2uvad::SearchRequest request = build_search_request(state, 0);
  if (!state.search) {
    state.select_after_results = {};
    return;
  }
  state.search_generation = state.search->submit(std::move(request));
  state.search_offset = 0;
  state.loading_more = false;
  state.first_page_pending = true;
  state.select_after_results = SelectAfter{select_after, clip_id, state.search_generation};
}

namespace {

// Moves the strip only as far as needed, leaving a gap beside the card. With a card width of 200,
// a gap of 10, a pitch of 210 and a strip of 800, card 5 starts at 1050; from scroll 0 its right
// edge at 1250 is out of view, so the scroll becomes 1250 - 800 + 10 = 460.
void scroll_into_view(UiState& state, uint64_t index) {
  const float x = float(index) * CARD_PITCH;
  if (state.scroll_x > x) {
    state.scroll_x = std::max(x - CARD_GAP, 0.0f);
  } else if (x + CARD_WIDTH > state.scroll_x + state.strip_width) {
    state.scroll_x = x + CARD_WIDTH - state.strip_width + CARD_GAP;
  }
}

}  // namespace

void apply_search_results(UiState& state, const v2uvad::SearchResponse& response) {
  // Generation 0 is refused outright, so it cannot match a state that has not searched yet.
  if (response.generation == 0 || response.generation != state.search_generation) return;
  if (state.search_offset == 0) {
    state.first_page_pending = false;
    state.result_ids = response.page.ids;
  } else {
    // Cuts back to where this page begins, so another answer for the same page replaces the
    // earlier one instead of adding to it. With offset 200 and 250 ids held, the last 50 go before
    // the new ones are appended.
    if (state.result_ids.size() > state.search_offset) state.result_ids.resize(state.search_offset);
    for (int64_t id : response.page.ids) {
      // A clip can shift between pages when the history changes, so ids already listed are
      // skipped.
      if (std::find(state.result_ids.begin(), state.result_ids.end(), id) == state.result_ids.end()) {
        state.result_ids.push_back(id);
      }
    }
  }
  state.has_more = response.page.more;
  state.loading_more = false;
  // An unfiltered first page is the recent list itself, so it is kept and needs no reload.
  if (!has_filter(state) && state.search_offset == 0) {
    state.recent_ids = state.result_ids;
    state.recent_has_more = state.has_more;
    state.recent_stale = false;
  }
  // Only the first page of the search that asked for it selects: a next
  // page arriving while the user scrolls must not move the selection.
  const SelectAfter select = state.select_after_results;
  if (select.generation == response.generation && state.search_offset == 0) {
    state.select_after_results = {};
    if (select.kind == SelectAfter::Kind::FirstCard) {
      state.selected = 0;
      state.scroll_x = 0;
    } else if (select.kind == SelectAfter::Kind::Clip || select.kind == SelectAfter::Kind::ClipOrFirstCard) {
      const auto found = std::find(state.result_ids.begin(), state.result_ids.end(), select.clip_id);
      if (found != state.result_ids.end()) {
        state.selected = uint64_t(found - state.result_ids.begin());
        scroll_into_view(state, state.selected);
      } else if (select.kind == SelectAfter::Kind::ClipOrFirstCard) {
        state.selected = 0;
        state.scroll_x = 0;
      }
    }
  }
  if (perf_trace_on()) {
    perf_trace("query", uint64_t(d2idu::qpc_now()), "len={} matches={} more={} took_us={} phase={}",
               v2uvad::count_chars(state.query), state.result_ids.size(), state.has_more, response.page.took_us,
               response.phase == v2uvad::SearchPhase::Typo ? "typo" : "exact");
  }
  rebuild_cards(state);
}

void refresh_view(UiState& state) {
  // Only a pinboard's list changes with what is pinned to it.
  if (state.selected_pinboard) {
    run_search(state, SelectAfter::Kind::Nothing);
  } else {
    rebuild_cards(state);
  }
}

// Moves the clip to the front, or adds it there if it was not listed; erasing first keeps it from
// appearing twice. The results on display are left alone.
void touch_recent(UiState& state, int64_t clip_id) {
  std::erase(state.recent_ids, clip_id);
  state.recent_ids.insert(state.recent_ids.begin(), clip_id);
  // Its age and its place changed.
  state.card_cache.erase(clip_id);
}

// Out-of-range indexes are clamped: with 5 results, -1 selects 0 and 9 selects 4. An empty list
// changes nothing.
void select_card(UiState& state, int64_t index) {
  const uint64_t n = state.result_ids.size();
  if (n == 0) return;
  state.selected = index < 0 ? 0 : std::min(uint64_t(index), n - 1);
  scroll_into_view(state, state.selected);
  rebuild_cards(state);
  if (perf_trace_on()) {
    // Counts only cards wholly in view, with half a pixel of tolerance. With the pitch of 210 and
    // strip of 800 used above, scroll 460 gives first = ceil(459.5 / 210) = 3 and past =
    // floor(1270.5 / 210) = 6, so last is 5.
    const uint64_t first = to_index(std::ceil((state.scroll_x - 0.5f) / CARD_PITCH));
    const uint64_t past = to_index(std::floor((state.scroll_x + state.strip_width + CARD_GAP + 0.5f) / CARD_PITCH));
    const uint64_t last = past == 0 ? 0 : std::min(past - 1, n - 1);
    perf_trace("select", uint64_t(d2idu::qpc_now()), "i={} first={} last={} n={} more={}", state.selected, first, last,
               n, state.has_more);
  }
}

// Searches on the calling thread, so the ids are ready on return. A failed search leaves an empty
// list with no further pages. The cards are not rebuilt here.
void refresh_search_ids(UiState& state) {
  auto page = v2uvad::search_blocking(*state.app->store(), build_search_request(state, 0));
  state.result_ids = page ? std::move(page->ids) : std::vector<int64_t>{};
  state.has_more = page && page->more;
  // This list is complete as it stands: nothing is on its way for it.
  state.first_page_pending = false;
  state.loading_more = false;
  state.card_cache.clear();
  state.selected = 0;
  state.scroll_x = 0;
}

void reload_recent_if_stale(UiState& state) {
  if (!state.recent_stale) return;
  if (auto page = v2uvad::search_blocking(*state.app->store(), recent_request())) {
    state.recent_ids = std::move(page->ids);
    state.recent_has_more = page->more;
  }
  // Cleared even if the search failed: the old ids stay in use until the list is marked stale
  // again.
  state.recent_stale = false;
}

}  // namespace roziv::ui

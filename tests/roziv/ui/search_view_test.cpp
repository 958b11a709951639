// Searching from the window over the fake view and a store of its own: no
// next page is asked for before the current search's first page is taken,
// the blocking refresh brings its own more flag, and a selection by index
// is clamped and scrolled into view.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "controller_support.h"
#include "fake_ui.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/search_thread.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "strip_state_fixture.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;

class SearchView : public ui_test::StripStateTest {
 protected:
  void SetUp() override {
    StripStateTest::SetUp();
    // The test hands each answer over itself: the thread's passes find nothing.
    state_.search = std::make_unique<SearchThread>(
        v2uvad::SearchPasses{.exact = [](const v2uvad::SearchRequest&, const v2uvad::CancelCheck&)
                                 -> std::optional<v2uvad::SearchHits> { return std::nullopt; }},
        [](v2uvad::SearchResponse) {});
    ui_test::add_text_clips(*store_, 250);
    auto page = v2uvad::search_blocking(*store_, recent_request());
    ASSERT_TRUE(page.has_value());
    ids_ = page->ids;  // the newest 200
  }
  static v2uvad::SearchResponse response(std::vector<int64_t> ids, bool more, uint64_t generation) {
    return v2uvad::SearchResponse{v2uvad::SearchPage{std::move(ids), 0, more}, generation, v2uvad::SearchPhase::Exact};
  }

  std::vector<int64_t> ids_;
};

enum class Step {
  Scroll,    // the wheel takes the strip to the end of its list
  Right,     // the selection moves one card on
  End,       // the selection goes to the last card
  Type,      // "inv" is typed: a new search that selects its first card
  NewClip,   // a clip was stored: a new search that keeps the selection
  Stale,     // the old list's next page arrives
  Answer,    // the new search's first page arrives, more to come
  LastPage,  // the new search's first page arrives, nothing more
};

// Whatever the order of keys, wheel turns and answers, the list is the old
// one or the new search's first page, and the new search's next page is
// asked for only once its first page is shown and the strip is near its end.
TEST_F(SearchView, NoNextPageIsAskedForUntilTheSearchsFirstPageIsTaken) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool asks;  // a next page of the new search is on its way at the end
  };
  using enum Step;
  const Case cases[] = {
      {"Right before the answer", {Type, Right}, false},
      {"a wheel turn before the answer", {Type, Scroll}, false},
      {"a page in flight, typing, Right", {End, Type, Right}, false},
      {"the page in flight arrives after typing", {End, Type, Right, Stale}, false},
      {"Right, then the answer selects the first card", {Type, Right, Answer}, false},
      {"the answer, then Right stays clear of the end", {Type, Answer, Right}, false},
      {"the answer, then End", {Type, Answer, End}, true},
      {"the answer, then the wheel to the end", {Type, Answer, Scroll}, true},
      {"the last page, then End", {Type, LastPage, End}, false},
      {"the stale page, the answer, End", {End, Type, Stale, Answer, End}, true},
      {"a stored clip keeps the scroll: its answer asks at once", {Scroll, NewClip, Answer}, true},
  };
  const std::vector<int64_t> old_list(ids_.begin(), ids_.begin() + 43);
  const std::vector<int64_t> new_page(ids_.begin() + 100, ids_.begin() + 143);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.query.clear();
    state_.strip_width = 400;  // card 0 whole, card 1 in part
    state_.result_ids = old_list;
    state_.has_more = true;
    state_.loading_more = false;
    state_.first_page_pending = false;
    state_.search_offset = 0;
    state_.selected = 1;
    state_.scroll_x = 0;
    rebuild_cards(state_);
    ASSERT_FALSE(state_.loading_more) << "far enough from the end";
    uint64_t before_typing = 0;  // the old list's request, if any
    uint64_t typed = 0;
    bool answered = false;
    for (Step step : c.steps) {
      switch (step) {
        case Scroll:
          state_.scroll_x = float(state_.result_ids.size()) * CARD_PITCH;
          rebuild_cards(state_);
          break;
        case Right:
          select_card(state_, int64_t(state_.selected) + 1);
          break;
        case End:
          select_card(state_, INT64_MAX);
          break;
        case Type:
        case NewClip:
          before_typing = state_.search_generation;
          state_.query = "inv";
          run_search(state_, step == Type ? SelectAfter::Kind::FirstCard : SelectAfter::Kind::Nothing);
          typed = state_.search_generation;
          break;
        case Stale:
          apply_search_results(state_, response({ids_.begin() + 43, ids_.begin() + 86}, true, before_typing));
          break;
        case Answer:
        case LastPage:
          apply_search_results(state_, response(new_page, step == Answer, typed));
          answered = true;
          break;
      }
      ASSERT_TRUE(state_.result_ids == old_list || state_.result_ids == new_page) << "a merged stale page";
    }
    EXPECT_EQ(state_.result_ids, answered ? new_page : old_list);
    EXPECT_EQ(state_.loading_more, c.asks);
    if (c.asks) {
      EXPECT_NE(state_.search_generation, typed);
      EXPECT_EQ(state_.search_offset, new_page.size()) << "the next page of the new list";
    } else {
      EXPECT_EQ(state_.search_generation, typed) << "no request since the search";
    }
  }
}

// A hide drops the search on its way: the list shown next pages on.
TEST_F(SearchView, AHideEndsTheWaitForTheSearchsFirstPage) {
  state_.query = "inv";
  run_search(state_, SelectAfter::Kind::FirstCard);
  hide_strip(state_, false, "esc");
  state_.visible = true;
  state_.strip_width = 400;
  state_.result_ids.assign(ids_.begin(), ids_.begin() + 43);
  state_.has_more = true;
  select_card(state_, INT64_MAX);
  EXPECT_TRUE(state_.loading_more);
  EXPECT_EQ(state_.search_offset, 43u);
}

// The blocking refresh shows the page's own more flag and leaves nothing
// waiting, so the strip's end asks for the next page (or, with no more, not).
TEST_F(SearchView, TheBlockingRefreshTakesItsPagesMoreFlagAndLeavesNothingPending) {
  for (const auto& [query, listed, more] : {std::tuple{"", 200u, true}, std::tuple{"no such text", 0u, false}}) {
    SCOPED_TRACE(query);
    state_.query.clear();
    state_.strip_width = 400;
    state_.result_ids.assign(ids_.begin(), ids_.begin() + 43);
    state_.has_more = !more;
    state_.scroll_x = 0;
    select_card(state_, INT64_MAX);
    ASSERT_EQ(state_.loading_more, !more) << "the old list's next page in flight";
    state_.query = query;
    run_search(state_, SelectAfter::Kind::FirstCard);
    state_.selected = 9;
    state_.scroll_x = 500;
    refresh_search_ids(state_);
    EXPECT_EQ(state_.result_ids.size(), listed);
    EXPECT_EQ(state_.has_more, more);
    EXPECT_EQ(state_.selected, 0u);
    EXPECT_EQ(state_.scroll_x, 0.0f);
    EXPECT_FALSE(state_.loading_more);
    const uint64_t generation = state_.search_generation;
    select_card(state_, INT64_MAX);
    EXPECT_EQ(state_.loading_more, more);
    EXPECT_EQ(state_.search_generation != generation, more);
  }
}

TEST(SearchFilter, AQueryOfUnicodeBlanksIsNoFilter) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"  ", false},
      {"\u3000", false},  // what an input method types for Space
      {"\u00a0\u00a0", false},
      {"\t\u2003\u202f", false},
      {"\u3000a", true},
      {"\u200b", true},  // zero width space is not White_Space
  };
  for (const auto& [query, filters] : cases) {
    UiState state;
    state.query = query;
    EXPECT_EQ(has_filter(state), filters) << query;
  }
}

TEST_F(SearchView, SelectCardClampsTheIndexAndScrollsTheCardIntoView) {
  struct Case {
    int64_t index;
    float scroll_before;
    uint64_t selected;
    float scroll_after;
  };
  const Case cases[] = {
      {-1, 0, 0, 0},           // before the first card: the first
      {0, 100, 0, 0},          // left of the view: max(0 - 14, 0)
      {10, 0, 10, 1374},       // right of the view: 2340 + 220 - 1200 + 14
      {3, 500, 3, 500},        // already in view: the scroll stays
      {INT64_MAX, 0, 42, 43 * 234 - 14 - 1200},  // the last card, at the strip's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    state_.strip_width = 1200;
    state_.result_ids.assign(ids_.begin(), ids_.begin() + 43);
    state_.has_more = false;
    state_.scroll_x = c.scroll_before;
    select_card(state_, c.index);
    EXPECT_EQ(state_.selected, c.selected);
    EXPECT_EQ(state_.scroll_x, c.scroll_after);
    EXPECT_TRUE(toolkit_.strip()->cards().at(state_.selected - uint64_t(state_.scroll_x / CARD_PITCH)).selected);
  }
  // Without results nothing changes, not even the strip.
  state_.result_ids.clear();
  state_.selected = 5;
  state_.scroll_x = 300;
  const size_t rows = toolkit_.strip()->cards().size();
  select_card(state_, 2);
  EXPECT_EQ(state_.selected, 5u);
  EXPECT_EQ(state_.scroll_x, 300.0f);
  EXPECT_EQ(toolkit_.strip()->cards().size(), rows);
}

}  // namespace

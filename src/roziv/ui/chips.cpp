/*
 * Keeps the filter chips, the pinboard tabs and the keyboard focus among the chips in step with
 * the UI state. A click or key changes a filter field in the state, the row concerned is redrawn
 * from it, and run_search then applies the filter and selects the first card. Drawing, toggling
 * and focus moves share app_chip_rows, so a chip index means the same application in each of them.
 * rebuild_app_list only computes the list; its caller stores it.
 */
#include "roziv/ui/chips.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "roziv/ui/image_cache.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/store/store.h"

namespace roziv::ui {
namespace {

// The chip row's focus as the window draws it.
void show_chip_focus(UiState& state) {
  if (!state.visible) return;
  // −1 tells the window that no chip has the focus.
  state.strip->set(NumberProperty::ChipFocus, state.chip_focus ? int(*state.chip_focus) : -1);
  state.strip->request_redraw();
}

void select_pinboard(UiState& state, std::optional<int64_t> pinboard) {
  // Choosing the current tab again starts no search, so the selected card and the scroll position
  // are not disturbed.
  if (pinboard == state.selected_pinboard) return;
  state.selected_pinboard = pinboard;
  refresh_pinboard_tabs(state);
  run_search(state, SelectAfter::Kind::FirstCard);
}

}  // namespace

std::vector<v2uvad::ClipKind> kind_filter_kinds(unsigned kind_filter) {
  using v2uvad::ClipKind;
  // The cases follow the order of KIND_FILTER_LABELS. 0 and numbers past the labels give an empty
  // list, which means no restriction.
  switch (kind_filter) {
    case 1:
      return {ClipKind::Text, ClipKind::RichText};
    case 2:
      return {ClipKind::Image};
    case 3:
      return {ClipKind::Link};
    case 4:
      return {ClipKind::Files};
    case 5:
      return {ClipKind::Color};
    default:
      return {};
  }
}

std::vector<AppEntry> app_chip_rows(const UiState& state) {
  std::vector<AppEntry> rows = state.apps;
  if (state.app_filter &&
      std::none_of(rows.begin(), rows.end(), [&](const AppEntry& e) { return e.first == *state.app_filter; })) {
    std::string name = *state.app_filter;
    while (name.ends_with(".exe")) name.resize(name.size() - 4);
    rows.emplace_back(*state.app_filter, std::move(name));
  }
  return rows;
}

// Counts applications by executable and display name over the newest clips. A clip that lacks
// either name is not counted, and fewer than APP_LIST_CLIPS recent clips are simply all used.
std::vector<AppEntry> rebuild_app_list(const UiState& state) {
  const std::span<const int64_t> newest =
      std::span(state.recent_ids).first(std::min(state.recent_ids.size(), APP_LIST_CLIPS));
  auto cards = state.app->store()->load_cards(newest);
  if (!cards) return {};
  std::map<AppEntry, uint64_t> counts;
  for (const v2uvad::CardRecord& card : *cards) {
    if (card.exe_name && card.app_name) ++counts[AppEntry{*card.exe_name, *card.app_name}];
  }
  std::vector<std::pair<AppEntry, uint64_t>> ranked(counts.begin(), counts.end());
  // The executable name last, so that two applications of one display name
  // keep their order from run to run.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // The map yields its entries by name, so the count has to be compared first to bring the most
    // used applications to the front.
    if (a.second != b.second) return a.second > b.second;
    if (a.first.second != b.first.second) return a.first.second < b.first.second;
    return a.first.first < b.first.first;
  });
  std::vector<AppEntry> apps;
  for (size_t i = 0; i < ranked.size() && i < MAX_APPS; ++i) apps.push_back(std::move(ranked[i].first));
  return apps;
}

void toggle_chip(UiState& state, unsigned chip) {
  if (chip < DATE_CHIP) {
    state.kind_filter = chip == state.kind_filter ? 0 : chip;
  } else if (chip == DATE_CHIP) {
    // Steps through the four labels and wraps: from 3, the last 30 days, back to 0, any time.
    state.date_filter = (state.date_filter + 1) % unsigned(DATE_FILTER_LABELS.size());
  } else {
    const std::vector<AppEntry> rows = app_chip_rows(state);
    // Cannot wrap, because DATE_CHIP and FIRST_APP_CHIP are adjacent and smaller indexes were
    // handled above.
    const size_t k = chip - FIRST_APP_CHIP;
    if (k >= rows.size()) return;
    const std::string& exe = rows[k].first;
    if (state.app_filter == exe) {
      state.app_filter.reset();
    } else {
      state.app_filter = exe;
    }
  }
  refresh_chips(state);
  run_search(state, SelectAfter::Kind::FirstCard);
}

void move_chip_focus(UiState& state, int delta) {
  // With three applications there are 10 chips, 0 to 9. The sums are signed 64-bit so that a step
  // back from chip 0 gives −1 and not a huge unsigned index.
  const int64_t chips = int64_t(app_chip_rows(state).size()) + FIRST_APP_CHIP;
  if (state.chip_focus) {
    const int64_t next = int64_t(*state.chip_focus) + delta;
    if (next < 0 || next >= chips) {
      leave_chip_row(state);
      return;
    }
    state.chip_focus = unsigned(next);
  } else {
    state.chip_focus = delta > 0 ? state.kind_filter : unsigned(chips - 1);
  }
  show_chip_focus(state);
}

void leave_chip_row(UiState& state) {
  state.chip_focus.reset();
  show_chip_focus(state);
}

void select_tab(UiState& state, size_t tab) {
  // Tab 0 is the Clipboard tab, so pinboard tabs run from 1 up to and including the number of
  // pinboards.
  if (tab > state.pinboards.size()) return;
  select_pinboard(state, tab == 0 ? std::nullopt : std::optional<int64_t>(state.pinboards[tab - 1].id));
}

void step_tab(UiState& state, int delta) {
  const size_t n = state.pinboards.size();
  std::optional<size_t> at;  // the selected pinboard's row, when it is still listed
  if (state.selected_pinboard) {
    for (size_t i = 0; i < n; ++i) {
      if (state.pinboards[i].id == *state.selected_pinboard) at = i;
    }
  }
  size_t target = 0;
  if (delta < 0) {
    // The pinboard before (the Clipboard tab before the first), or from the
    // Clipboard tab round to the last pinboard.
    target = at ? *at : n;
  } else if (!state.selected_pinboard) {
    if (n == 0) return;
    target = 1;
  } else {
    // Row i is tab i + 1 and the next one i + 2, modulo the n + 1 tabs: with three pinboards, row
    // 2 gives 4 % 4 = 0, the Clipboard tab. A selected pinboard that is no longer listed leads to
    // the first one, or to tab 0 when none is left.
    target = at ? (*at + 2) % (n + 1) : 1 % (n + 1);
  }
  select_tab(state, target);
}

void refresh_pinboard_tabs(UiState& state) {
  if (!state.visible) return;
  std::vector<PinboardTabRow> rows;
  rows.push_back(PinboardTabRow{"Clipboard", "", Colour{}, !state.selected_pinboard, false});
  for (const v2uvad::PinboardRow& p : state.pinboards) {
    // An empty pinboard shows no number instead of a 0.
    rows.push_back(PinboardTabRow{p.name, p.clip_count == 0 ? "" : std::to_string(p.clip_count),
                                  Colour{p.color.red, p.color.green, p.color.blue, 255}, state.selected_pinboard == p.id,
                                  true});
  }
  state.strip->update_pinboard_tabs(rows);
}

void refresh_chips(UiState& state) {
  if (!state.visible) return;
  std::vector<ChipRow> kinds;
  for (size_t i = 0; i < KIND_FILTER_LABELS.size(); ++i) {
    kinds.push_back(ChipRow{std::string(KIND_FILTER_LABELS[i]), {}, false, i == state.kind_filter});
  }
  state.strip->update_kind_chips(kinds);
  const std::vector<AppEntry> entries = app_chip_rows(state);
  std::vector<ChipRow> apps;
  for (const auto& [exe, name] : entries) {
    // A missing icon still gives a chip, with an empty key and its icon flag off.
    const std::optional<ImageKey> icon = app_icon_image(*state.images, *state.app->store(), exe);
    apps.push_back(ChipRow{name, icon.value_or(ImageKey{}), icon.has_value(), state.app_filter == exe});
  }
  state.strip->update_app_chips(apps);
  // Limits the index before it is used on the label array.
  const size_t date = std::min<size_t>(state.date_filter, DATE_FILTER_LABELS.size() - 1);
  state.strip->set(TextProperty::DateLabel, DATE_FILTER_LABELS[date]);
  state.strip->set(FlagProperty::DateActive, date != 0);
  // An application that left the row can leave the focus past its end.
  const unsigned last = unsigned(entries.size()) + FIRST_APP_CHIP - 1;
  // Moves the focus to the last chip still present, before the value is sent to the window.
  if (state.chip_focus && *state.chip_focus > last) state.chip_focus = last;
  state.strip->set(NumberProperty::ChipFocus, state.chip_focus ? int(*state.chip_focus) : -1);
}

void reload_pinboards(UiState& state) {
  if (auto pinboards = state.app->store()->list_pinboards()) state.pinboards = std::move(*pinboards);
  refresh_pinboard_tabs(state);
}

}  // namespace roziv::ui

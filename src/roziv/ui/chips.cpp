#include "roziv/ui/chips.h"

#include <algorithm>
#include <vector>

namespace roziv::ui {

std::vector<v2uvad::ClipKind> kind_filter_kinds(unsigned kind_filter) {
  using v2uvad::ClipKind;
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

void refresh_pinboard_tabs(UiState& state) {
  if (!state.visible) return;
  std::vector<PinboardTabRow> rows;
  rows.push_back(PinboardTabRow{"Clipboard", "", Colour{}, !state.selected_pinboard, false});
  for (const v2uvad::PinboardRow& p : state.pinboards) {
    rows.push_back(PinboardTabRow{p.name, p.clip_count == 0 ? "" : std::to_string(p.clip_count),
                                  Colour{p.color.red, p.color.green, p.color.blue, 255}, state.selected_pinboard == p.id, true});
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
  std::vector<ChipRow> apps;
  for (const auto& [exe, name] : state.apps) apps.push_back(ChipRow{name, {}, false, state.app_filter == exe});
  state.strip->update_app_chips(apps);
  const size_t date = std::min<size_t>(state.date_filter, DATE_FILTER_LABELS.size() - 1);
  state.strip->set(TextProperty::DateLabel, DATE_FILTER_LABELS[date]);
  state.strip->set(FlagProperty::DateActive, date != 0);
  const unsigned chip_count = unsigned(kinds.size() + 1 + apps.size());
  if (state.chip_focus && *state.chip_focus >= chip_count) state.chip_focus = chip_count - 1;
  state.strip->set(NumberProperty::ChipFocus, state.chip_focus ? int(*state.chip_focus) : -1);
}

}  // namespace roziv::ui

#include "roziv/ui/cards.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "roziv/ui/search_view.h"

namespace roziv::ui {
namespace {

// Float to index, saturating: negative or NaN gives 0.
uint64_t to_index(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1.8e19) return UINT64_MAX;
  return uint64_t(value);
}

std::string trimmed(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string group_thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string empty_text(const UiState& state) {
  const std::string query = trimmed(state.query);
  if (!query.empty()) return fmt::format("Nothing matches \u201c{}\u201d", query);
  const bool other_filters = state.kind_filter != 0 || state.date_filter != 0 || state.app_filter.has_value();
  if (state.selected_pinboard && !other_filters) {
    return "This pinboard is empty. Press Ctrl+P on a card to pin it here.";
  }
  if (state.selected_pinboard || other_filters) return "No clips match these filters.";
  return std::string(NOTHING_COPIED);
}

void rebuild_cards(UiState& state) {
  if (!state.visible) return;
  const uint64_t n = state.result_ids.size();
  const float last = std::max(float(n) * CARD_PITCH - CARD_GAP - state.strip_width, 0.0f);
  state.scroll_x = std::clamp(state.scroll_x, 0.0f, last);
  state.selected = n == 0 ? 0 : std::min<uint64_t>(state.selected, n - 1);

  uint64_t start = to_index(std::floor(double(state.scroll_x) / CARD_PITCH));
  const uint64_t end = std::min<uint64_t>(to_index(std::ceil(double(state.scroll_x + state.strip_width) / CARD_PITCH)), n);
  start = std::min(start, end);

  // Rows from the card records come with the card model; a card without its
  // record has only its place.
  std::vector<CardRow> rows;
  rows.reserve(end - start);
  for (uint64_t i = start; i < end; ++i) {
    CardRow row;
    row.x = float(i) * CARD_PITCH - state.scroll_x;
    rows.push_back(std::move(row));
  }
  state.strip->update_cards(rows);

  state.strip->set(TextProperty::CountText, fmt::format("{}{} of {} clips", group_thousands(n), state.has_more ? "+" : "",
                                                        group_thousands(state.total_clips)));
  state.strip->set(TextProperty::EmptyText, empty_text(state));

  if (state.has_more && !state.loading_more && end + 40 >= n && state.search) {
    state.search_offset = n;
    state.search_generation = state.search->submit(build_search_request(state, n));
    state.loading_more = true;
  }
  if (state.visible) state.strip->request_redraw();
}

}  // namespace roziv::ui

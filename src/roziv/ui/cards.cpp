/*
 * Turns the result list and the scroll position into the rows the card strip draws. In each pass
 * rebuild_cards calls load_visible, which uses visible_window to find the cards in view, fills the
 * card cache for them and drops clips the store no longer returns; card_row then turns each cached
 * record into texts, colours and image keys. That order matters, because windowing clamps the
 * scroll offset and the selection that the rows read, and dropping ids changes the list length.
 * The finished rows and texts go to the strip, and near the end of the list a search for the next
 * page is submitted.
 */
#include "roziv/ui/cards.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "d2idu/window.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/upper_case.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace roziv::ui {
namespace {

using v2uvad::ClipKind;


// True when a cut at byte `at` splits no UTF-8 character: bytes of the form 10xxxxxx continue one.
// In the two bytes C3 A9, offset 1 is refused, while 0, 2 and anything past the end are accepted.
bool on_boundary(std::string_view text, size_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The four ASCII runs around the digits and letters. Whatever passes is below 0x80, so
// escape_markdown can write it back as a single char.
bool ascii_punctuation(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

constexpr std::string_view NBSP = "\u00a0";

// `text` with each character replaced by what `map` appends for it.
template <typename Map>
std::string map_chars(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The length comes from the decoder, so `map` sees whole characters and never a lone part of a
    // multi-byte one.
    const size_t len = v2uvad::decode_utf8(text, i).len;
    map(text.substr(i, len), out);
    i += len;
  }
  return out;
}

std::string upper_case(std::string_view text) {
  return map_chars(text, [](std::string_view c, std::string& out) { out += upper_first_char(c); });
}

// Text and rich text share a badge, and is_code decides its word. A value outside the enumerators
// falls past the switch and reads as "Text".
std::string_view badge_of(const v2uvad::CardRecord& record) {
  switch (record.kind) {
    case ClipKind::Text:
    case ClipKind::RichText: return record.is_code ? "Code" : "Text";
    case ClipKind::Image: return "Image";
    case ClipKind::Files: return record.file_count >= 2 ? "Files" : "File";
    case ClipKind::Link: return "Link";
    case ClipKind::Color: return "Color";
  }
  return "Text";
}

// The row's own numbering, in which both text kinds share 0. It is not the kind filter's: files
// are 2 and links 3 here, but 4 and 3 there.
int display_kind(ClipKind kind) {
  switch (kind) {
    case ClipKind::Text:
    case ClipKind::RichText: return 0;
    case ClipKind::Image: return 1;
    case ClipKind::Files: return 2;
    case ClipKind::Link: return 3;
    case ClipKind::Color: return 4;
  }
  return 0;
}

// Unlike the badge and the display kind, the colour tells rich text from plain text, by a darker
// blue.
Colour kind_colour(ClipKind kind) {
  switch (kind) {
    case ClipKind::Text: return Colour::rgb(0x3b82f6);
    case ClipKind::RichText: return Colour::rgb(0x2563eb);
    case ClipKind::Image: return Colour::rgb(0xef4444);
    case ClipKind::Files: return Colour::rgb(0x10b981);
    case ClipKind::Link: return Colour::rgb(0x8b5cf6);
    case ClipKind::Color: return Colour::rgb(0xf59e0b);
  }
  return Colour::rgb(0x3b82f6);
}

// Clamps a signed count from the store before the cast, since −1 would otherwise turn into a huge
// unsigned number.
uint64_t count(int64_t value) { return uint64_t(std::max<int64_t>(value, 0)); }

// Undoes the sRGB transfer curve, giving 0 to 1. The luminance weights hold for linear light only,
// so this must come before the weighted sum.
double linear_channel(uint8_t value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double relative_luminance(Colour c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

std::string detail_of(const v2uvad::CardRecord& record) {
  switch (record.kind) {
    case ClipKind::Image:
      if (record.size) return fmt::format("{} \u00d7 {}", record.size->first, record.size->second);
      return "Image";
    case ClipKind::Files:
      if (record.file_count == 1) return "1 file";
      return group_thousands(record.file_count) + " files";
    case ClipKind::Link: return "Ctrl+O opens it";
    case ClipKind::Text:
    case ClipKind::RichText:
    case ClipKind::Color: break;
  }
  // Reached by the text and colour kinds, and by nothing that returned above. A single line is not
  // worth a count, so only two or more lines add the second part.
  if (record.line_count <= 1) return group_thousands(count(record.char_count)) + " characters";
  return fmt::format("{} characters \u00b7 {} lines", group_thousands(count(record.char_count)),
                     group_thousands(record.line_count));
}

// A path's last name: trailing separators dropped, so a folder shows its own.
std::string_view file_name(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string file_text_of(const v2uvad::CardRecord& record) {
  std::string text;
  // The record may list fewer names than file_count says, so the remainder below is taken from
  // what is really shown: 12 files with 5 names shown end in "+ 7 more".
  const size_t shown = std::min(record.files.size(), v2uvad::kCardFileEntries);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += file_name(record.files[i]);
  }
  if (record.file_count > shown) text += fmt::format("\n+ {} more", record.file_count - shown);
  return text;
}

// The cards in view as the half-open range start to end of result indexes, start being row 0 of
// the model. first_full is not clamped to end, so it can lie past the last drawn card.
struct Window {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t first_full = 0;
};

// Clamps the scroll offset and the selection to the list and gives the cards
// that intersect the strip.
Window visible_window(UiState& state) {
  const uint64_t n = state.result_ids.size();
  // The offset that puts the last card's right edge at the strip's: 10 cards in a 1000 pixel strip
  // give 2340 − 14 − 1000 = 1326. A list shorter than the strip would give a negative number, and
  // std::clamp needs its upper bound at or above 0.
  const float last = std::max(float(n) * CARD_PITCH - CARD_GAP - state.strip_width, 0.0f);
  state.scroll_x = std::clamp(state.scroll_x, 0.0f, last);
  state.selected = n == 0 ? 0 : std::min<uint64_t>(state.selected, n - 1);
  Window w;
  w.start = first_drawn_card(state.scroll_x);
  // With offset 1326 and width 1000, ceil(2326 / 234) is 10 and the first drawn card is floor(1326
  // / 234) = 5, so cards 5 to 9 are built.
  w.end = std::min<uint64_t>(to_index(std::ceil(double(state.scroll_x + state.strip_width) / CARD_PITCH)), n);
  // Keeps start at or below end, so that the unsigned end − start used to reserve the rows cannot
  // wrap.
  w.start = std::min(w.start, w.end);
  w.first_full = first_full_card(state.scroll_x);
  return w;
}

// Removes `gone` from `ids`; `selected`, when given, moves with its clip (or
// to the clip after it when it went).
void drop_ids(std::vector<int64_t>& ids, const std::unordered_set<int64_t>& gone, uint64_t* selected) {
  // Only removals before the selection shift it. With ids 10, 20, 30, 40, selection 2 and 10 and
  // 30 gone, the list becomes 20, 40 and the selection 1, which is clip 40. If the last clip was
  // selected and went, the index is one past the end until visible_window clamps it.
  uint64_t before_selected = 0;
  size_t kept = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (gone.contains(ids[i])) {
      if (selected && i < *selected) ++before_selected;
      continue;
    }
    ids[kept++] = ids[i];
  }
  ids.resize(kept);
  if (selected) *selected -= before_selected;
}

// Loads the records of the window's cards that are not cached. When the
// load succeeded and left out ids, those clips are gone: they leave the
// lists and the window is computed again, so the cards after them move up
// and are loaded in turn. Each round drops at least one id.
Window load_visible(UiState& state) {
  for (;;) {
    const Window w = visible_window(state);
    std::vector<int64_t> missing;
    for (uint64_t i = w.start; i < w.end; ++i) {
      if (!state.card_cache.contains(state.result_ids[i])) missing.push_back(state.result_ids[i]);
    }
    if (missing.empty()) return w;
    const v2uvad::ClipStore& store = *state.app->store();
    std::optional<v2uvad::SearchRequest> request;
    // The search goes along only when there is a query, so that the records can carry its match
    // ranges; for a blank query the store gets null.
    if (!v2uvad::trim_white_space(state.query).empty()) request = build_search_request(state, 0);
    auto records = store.load_cards(missing, request ? &*request : nullptr);
    if (!records) return w;  // placeholders until the next rebuild
    // Starts with every requested id and strikes out those that came back. A failed load has to
    // return before this point, or each missing card would be taken for a deleted clip.
    std::unordered_set<int64_t> gone(missing.begin(), missing.end());
    for (v2uvad::CardRecord& record : *records) {
      gone.erase(record.id);
      // The id is copied first, so the cache key does not refer into the record that is being
      // moved from.
      const int64_t id = record.id;
      state.card_cache.insert_or_assign(id, std::move(record));
    }
    if (gone.empty()) return w;
    drop_ids(state.result_ids, gone, &state.selected);
    drop_ids(state.recent_ids, gone, nullptr);
    // A failed read keeps the previous total.
    if (auto stats = store.stats()) state.total_clips = count(stats->clips);
  }
}

std::string joined_ids(const std::vector<int64_t>& ids) {
  std::string out;
  for (int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

}  // namespace

// The lighter colour goes on top, so the order of the arguments does not matter and the result is
// never below 1.
double contrast_ratio(Colour a, Colour b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Colour band_text_colour(Colour band) {
  const Colour white = Colour::rgb(0xffffff), black = Colour::rgb(0x000000);
  // The amber band 0xf59e0b has a luminance near 0.44: white reaches about 2.1 and black about
  // 9.8, so its text is black. The darker blue of rich text gets white, at about 5.2 against 4.1.
  return contrast_ratio(white, band) >= contrast_ratio(black, band) ? white : black;
}

uint64_t to_index(double value) {
  // Written as a negation because NaN fails every comparison and so lands here too.
  if (!(value > 0)) return 0;
  // Just below 2^64, about 1.845e19; converting a double at or above that to uint64_t is
  // undefined.
  if (value >= 1.8e19) return UINT64_MAX;
  return uint64_t(value);
}

uint64_t first_drawn_card(float scroll_x) { return to_index(std::floor(double(scroll_x) / CARD_PITCH)); }

// Half a pixel of tolerance keeps a card that rounding or a scroll step left barely cut off. Card
// 2 starts at 468: offset 468.4 still gives 2, offset 468.6 gives 3.
uint64_t first_full_card(float scroll_x) { return to_index(std::ceil((double(scroll_x) - 0.5) / CARD_PITCH)); }

std::string group_thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 1234567 that is before
    // index 1 with six left and before index 4 with three left. The i > 0 test prevents a leading
    // comma in 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string empty_text(const UiState& state) {
  const std::string_view query = v2uvad::trim_white_space(state.query);
  // The query comes first, so a search without matches names it even when filters are set as well.
  if (!query.empty()) return fmt::format("Nothing matches \u201c{}\u201d", query);
  const bool other_filters = state.kind_filter != 0 || state.date_filter != 0 || state.app_filter.has_value();
  if (state.selected_pinboard && !other_filters) {
    return "This pinboard is empty. Press Ctrl+P on a card to pin it here.";
  }
  if (state.selected_pinboard || other_filters) return "No clips match these filters.";
  return std::string(NOTHING_COPIED);
}

std::string age_text(int64_t now, int64_t last_used_at) {
  // Saturating: a corrupt time must not overflow.
  int64_t d = 0;
  // The true difference does not fit here, and its sign follows from which time is later.
  if (__builtin_sub_overflow(now, last_used_at, &d)) d = now < last_used_at ? INT64_MIN : INT64_MAX;
  const int64_t s = std::max<int64_t>(d / 1000, 0);
  // A time in the future gives a negative difference and also ends here. The limits below are in
  // milliseconds while the divisions use whole seconds rounded down: 7,500,000 ms is 7,500 s,
  // shown as "2 h ago".
  if (d < 60'000) return "Just now";
  if (d < 3'600'000) return fmt::format("{} min ago", s / 60);
  if (d < 86'400'000) return fmt::format("{} h ago", s / 3'600);
  if (d < 172'800'000) return "Yesterday";
  if (d < 2'592'000'000) return fmt::format("{} d ago", s / 86'400);
  if (d < 31'536'000'000) return fmt::format("{} mo ago", s / 2'592'000);
  return fmt::format("{} y ago", s / 31'536'000);
}

std::string link_host(std::string_view link) {
  std::string_view host = v2uvad::trim_white_space(link);
  // The scheme goes first because its colon and slashes would stop the cuts below too early.
  if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  if (host.starts_with("mailto:")) host.remove_prefix(7);
  host = host.substr(0, host.find_first_of("#/?"));
  // The path is already gone, so an @ inside it cannot be mistaken for the end of the user part.
  // The port is cut after this, since a colon may also stand between user and password.
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  if (host.starts_with("www.")) host.remove_prefix(4);
  return v2uvad::lower_case(host, v2uvad::IllFormed::Keep);
}

void escape_markdown(std::string& out, std::string_view text, bool& at_line_start) {
  for (size_t i = 0; i < text.size();) {
    const auto [c, len] = v2uvad::decode_utf8(text, i);
    if (c == '\t') {
      for (int k = 0; k < 4; ++k) out += NBSP;
      at_line_start = false;
    } else if (c == '\n') {
      out += '\n';
      at_line_start = true;
    } else if (c == '\r' || c == 0xE541) {
      // dropped
    } else if (c == ' ') {
      // The flag stays set, so a whole run of leading blanks becomes no-break spaces and the
      // indentation survives.
      if (at_line_start) {
        out += NBSP;
      } else {
        out += ' ';
      }
    } else if (ascii_punctuation(c)) {
      // Escaping all ASCII punctuation keeps clip text from opening tags or emphasis of its own.
      out += '\\';
      out += char(c);
      at_line_start = false;
    } else {
      out.append(text.substr(i, len));
      at_line_start = false;
    }
    i += len;
  }
}

std::string highlight_markup(std::string_view text, std::span<const v2uvad::HighlightRange> ranges, size_t start,
                             std::string_view colour) {
  std::string out;
  // The tags and asterisks around one match take 33 bytes with a seven-character colour, so 40 per
  // range leaves some room for escapes.
  out.reserve(text.size() + 40 * ranges.size() + 8);
  bool at_line_start = true;
  size_t pos = std::min(start, text.size());
  // The ellipsis counts as text on the line, so a blank right after it stays an ordinary one.
  if (start > 0) {
    out += "\u2026";
    at_line_start = false;
  }
  for (const auto& [a, b] : ranges) {
    const size_t end = std::min<size_t>(b, text.size());
    // `pos` only moves forwards, so ranges are expected in ascending order; one that ends at or
    // before it is already written or lies before the snippet.
    if (a >= text.size() || b <= pos || !on_boundary(text, a) || !on_boundary(text, end)) continue;
    // An overlapping range is cut to its new part: after 0 to 5, a range 3 to 8 marks only 5 to 8,
    // and no byte is written twice.
    const size_t i = std::max<size_t>(a, pos);
    escape_markdown(out, text.substr(pos, i - pos), at_line_start);
    const std::string_view match = text.substr(i, end - i);
    if (match.find('\n') != std::string_view::npos || v2uvad::trim_white_space(match).empty()) {
      escape_markdown(out, match, at_line_start);
    } else {
      out += "<font color=\"";
      out += colour;
      out += "\">**";
      escape_markdown(out, match, at_line_start);
      out += "**</font>";
    }
    pos = end;
  }
  escape_markdown(out, text.substr(pos), at_line_start);
  return out;
}

size_t snippet_start(std::string_view text, std::span<const v2uvad::HighlightRange> ranges) {
  if (ranges.empty()) return 0;
  const size_t s = ranges.front().first;
  // A start past the text's end cannot be used for the searches below. From here on s is at least
  // 160, so s − 40 cannot wrap.
  if (s < 160 || s > text.size()) return 0;
  const size_t line_feed = text.rfind('\n', s == 0 ? 0 : s - 1);
  size_t u = line_feed == std::string_view::npos ? 0 : line_feed + 1;
  // For a match at 200 on a line starting at 150, the result is 150. With the line starting at 100
  // the distance is over 60, so the search begins at 160, and a first blank at 165 gives 166.
  if (s - u > 60) {
    size_t p = s - 40;
    while (!on_boundary(text, p)) ++p;
    const size_t blank = text.substr(p, s - p).find(' ');
    u = blank == std::string_view::npos ? p : p + blank + 1;
  }
  return u;
}

CardRow card_row(UiState& state, const v2uvad::CardRecord& record, uint64_t index, uint64_t first_full, int64_t now) {
  CardRow row;
  row.kind = display_kind(record.kind);
  row.badge = badge_of(record);
  row.app_name = record.app_name.value_or("");
  // Without an application name the badge supplies the letter, so the initial is taken from some
  // text in either case.
  row.initial = upper_first_char(row.app_name.empty() ? row.badge : row.app_name);
  row.title = record.title.value_or("");
  row.kind_colour = kind_colour(record.kind);
  row.band_text = band_text_colour(row.kind_colour);
  const v2uvad::ClipStore& store = *state.app->store();
  if (record.exe_name) {
    if (auto icon = app_icon_image(*state.images, store, *record.exe_name)) {
      row.app_icon = std::move(*icon);
      row.has_icon = !row.app_icon.empty();
    }
  }
  // The first comparison guards the unsigned subtraction for a card partly hidden on the left.
  // With first_full 6, cards 6 to 14 get 1 to 9.
  if (index >= first_full && index - first_full <= 8) row.shortcut = std::to_string(index - first_full + 1);
  if (record.pinboard_id) {
    // A pinboard id that the loaded list lacks leaves the card unpinned, since there is no colour
    // to show for it.
    const auto pinboard = std::find_if(state.pinboards.begin(), state.pinboards.end(),
                                       [&](const v2uvad::PinboardRow& p) { return p.id == *record.pinboard_id; });
    if (pinboard != state.pinboards.end()) {
      row.pinned = true;
      row.pinboard_colour = Colour{pinboard->color.red, pinboard->color.green, pinboard->color.blue, 255};
    }
  }
  if (!row.pinned) row.pinboard_colour = Colour{0, 0, 0, 255};
  row.age = age_text(now, record.last_used_at);
  row.detail = detail_of(record);
  row.selected = index == state.selected;
  row.x = float(index) * CARD_PITCH - state.scroll_x;

  const std::string_view colour = highlight_colour(state.dark);
  switch (record.kind) {
    case ClipKind::Text:
    case ClipKind::RichText:
      row.monospace = record.is_code;
      if (record.highlights.empty()) {
        row.preview = record.preview;
      } else {
        // The view shows markup outside its subset as plain text; this
        // markup is always inside it.
        row.preview_markup =
            highlight_markup(record.preview, record.highlights, snippet_start(record.preview, record.highlights), colour);
        row.has_markup = true;
      }
      break;
    case ClipKind::Image:
      if (auto thumb = thumbnail_image(*state.images, store, record.id)) {
        row.thumbnail = std::move(thumb->key);
        row.thumb_width = thumb->width;
        row.thumb_height = thumb->height;
      }
      break;
    case ClipKind::Files: row.file_text = file_text_of(record); break;
    case ClipKind::Link:
      row.link_text = v2uvad::trim_white_space(record.preview);
      row.link_host = link_host(record.preview);
      if (!record.highlights.empty()) {
        // Uses the untrimmed preview, because the match ranges count bytes from its start; the
        // trimmed link_text would shift them.
        row.preview_markup = highlight_markup(record.preview, record.highlights, 0, colour);
        row.has_markup = true;
      }
      break;
    case ClipKind::Color:
      row.colour_text = upper_case(v2uvad::trim_white_space(record.preview));
      // Mid grey stands in when the record carries no parsed colour.
      row.clip_colour = record.color ? Colour{record.color->red, record.color->green, record.color->blue, 255}
                                     : Colour{128, 128, 128, 255};
      break;
  }
  return row;
}

void rebuild_cards(UiState& state) {
  if (!state.visible) return;
  // Has to run before the list length is read and before any row is built, as it may shorten the
  // list, move the selection and clamp the scroll offset.
  const Window w = load_visible(state);
  const uint64_t n = state.result_ids.size();
  const int64_t now = std::max<int64_t>(base::now_ms(), 0);

  std::vector<CardRow> rows;
  rows.reserve(w.end - w.start);
  std::vector<int64_t> numbered;
  std::vector<int64_t> titled;
  const bool tracing = perf_trace_on();
  for (uint64_t i = w.start; i < w.end; ++i) {
    const auto cached = state.card_cache.find(state.result_ids[i]);
    if (cached == state.card_cache.end()) {
      // Happens after a failed load; the row keeps its slot, so row numbers still count from
      // w.start.
      CardRow placeholder;
      placeholder.x = float(i) * CARD_PITCH - state.scroll_x;
      rows.push_back(std::move(placeholder));
      continue;
    }
    rows.push_back(card_row(state, cached->second, i, w.first_full, now));
    // The id lists serve only the trace line, so they stay empty when tracing is off.
    if (tracing) {
      if (!rows.back().shortcut.empty()) numbered.push_back(cached->first);
      if (cached->second.title && !cached->second.title->empty()) titled.push_back(cached->first);
    }
  }
  if (tracing) {
    perf_trace("cards", uint64_t(d2idu::qpc_now()), "first={} x0={:.0f} numbered={} xn={:.0f} slots={} n={} badged={} titled={}",
               w.start, double(w.start) * CARD_PITCH - state.scroll_x, w.first_full,
               double(w.first_full) * CARD_PITCH - state.scroll_x, rows.size(), n, joined_ids(numbered),
               joined_ids(titled));
  }
  state.strip->update_cards(rows);

  // The plus sign says that more results exist than are loaded, as in "120+ of 3,400 clips".
  state.strip->set(TextProperty::CountText, fmt::format("{}{} of {} clips", group_thousands(n), state.has_more ? "+" : "",
                                                        group_thousands(state.total_clips)));
  state.strip->set(TextProperty::EmptyText, empty_text(state));

  // With 100 loaded cards the request goes out once w.end reaches 60. loading_more, set below,
  // keeps the following rebuilds from submitting the same page again.
  if (state.has_more && !state.loading_more && !state.first_page_pending && w.end + PAGE_AHEAD >= n && state.search) {
    state.search_offset = n;
    state.search_generation = state.search->submit(build_search_request(state, n));
    state.loading_more = true;
  }
  state.strip->request_redraw();
}

}  // namespace roziv::ui

#pragma once
// Highlight ranges: where the words of a search text occur in a card's
// preview, as byte ranges of the preview itself. Matching is done on the
// normalized preview (normalize.h), so a range found there is carried back
// through the offset map of `normalize_with_map` to whole source characters.
//
// Promises of every result:
//  (1) each range has start < end, both on character boundaries of the
//      preview and at most its length;
//  (2) ranges are sorted by start, and at least one byte lies between one
//      range's end and the next one's start (touching ranges are merged);
//  (3) each term contributes at most `kMaxHighlightsPerTerm` matches.
//
// Pure functions over caller-owned buffers; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace v2uvad {

// (start, end) byte offsets into the preview, end exclusive.
using HighlightRange = std::pair<uint32_t, uint32_t>;

inline constexpr size_t kMaxHighlightsPerTerm = 64;

// The terms to highlight for a search text: its normalization split at every
// Unicode White_Space character, empty pieces dropped, order and duplicates
// kept. A blank text gives none.
std::vector<std::string> highlight_terms(std::string_view query);

// The ranges of `terms` in `preview`. Each term is searched left to right
// without overlap and may match inside words. `normalized` and `map` are
// scratch buffers, overwritten here and reused across calls so that a page
// of cards allocates them once. Empty terms are ignored.
// REQUIRES: preview.size() <= UINT32_MAX.
std::vector<HighlightRange> highlight_ranges(std::string_view preview, std::span<const std::string> terms,
                                             std::string& normalized, std::vector<uint32_t>& map);

}  // namespace v2uvad

/*
 * Splits a search text into normalized terms and finds them in a preview. Both sides go through
 * the same normalization, so a plain byte search is enough; each match is then carried back to
 * preview offsets through the map, and the matches of all terms are sorted and merged into
 * disjoint ranges.
 */
#include "v2uvad/text/highlight.h"

#include <algorithm>

#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

std::vector<std::string> highlight_terms(std::string_view query) {
  std::string normalized;
  normalize_into(query, normalized);
  std::vector<std::string> terms;
  size_t piece = 0;
  for (size_t pos = 0; pos < normalized.size();) {
    Utf8Char ch = decode_utf8(normalized, pos);
    if (is_white_space(ch.c)) {
      if (pos > piece) terms.emplace_back(normalized, piece, pos - piece);
      piece = pos + ch.len;
    }
    pos += ch.len;
  }
  if (normalized.size() > piece) terms.emplace_back(normalized, piece);
  return terms;
}

std::vector<HighlightRange> highlight_ranges(std::string_view preview, std::span<const std::string> terms,
                                             std::string& normalized, std::vector<uint32_t>& map) {
  normalize_with_map(preview, normalized, map);
  const std::string_view text(normalized);
  // The last map entry is the preview's length and produced no byte.
  const size_t bytes = map.size() - 1;

  std::vector<HighlightRange> ranges;
  for (const std::string& term : terms) {
    if (term.empty()) continue;
    size_t found = 0;
    for (size_t s = text.find(term); s != std::string_view::npos && found < kMaxHighlightsPerTerm;
         s = text.find(term, s + term.size())) {
      size_t e = s + term.size();
      // A match that ends inside the bytes of one source character, or just
      // before characters that normalization removed, takes them in whole.
      while (e < bytes && map[e] == map[e - 1]) ++e;
      // For the preview "æx", normalized to "aex", the map is 0, 0, 2, 3: a match of "a" has its
      // end moved from 1 to 2 and gives (0, 2), the whole of æ.
      ranges.emplace_back(map[s], map[e]);
      ++found;
    }
  }

  std::sort(ranges.begin(), ranges.end());
  std::vector<HighlightRange> merged;
  merged.reserve(ranges.size());
  for (const HighlightRange& r : ranges) {
    // Ranges come sorted by start, so only the last merged one can meet r: (2, 5) and (5, 8)
    // become (2, 8), while the max keeps (0, 9) whole when (3, 5) lies inside it.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace v2uvad

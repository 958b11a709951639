/*
 * Upper-cases the first code point of a UTF-8 string and returns that character alone, without the
 * rest of the text.
 */
#include "roziv/ui/upper_case.h"

#include <algorithm>

#include "v2uvad/text/unicode.h"

namespace roziv::ui {

std::string upper_first_char(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  const auto [c, len] = v2uvad::decode_utf8(text, 0);
  using upper_case_data::kMappingCount;
  using upper_case_data::kMappings;
  const auto* end = kMappings + kMappingCount;
  // Binary search: the table must stay sorted by `from`, or lookups would miss entries silently.
  const auto* found = std::lower_bound(kMappings, end, c, [](const auto& m, char32_t v) { return m.from < v; });
  if (found != end && found->from == c) {
    for (uint8_t i = 0; i < found->len; ++i) v2uvad::append_utf8(out, found->to[i]);
  } else {
    v2uvad::append_utf8(out, c);
  }
  return out;
}

}  // namespace roziv::ui

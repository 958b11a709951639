#include "v2uvad/text/utf8.h"

#include <algorithm>
#include <cstring>

#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

int64_t count_chars(std::string_view text) {
  int64_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Whole words of ASCII at a time: most clipboard text is mostly ASCII.
    while (pos + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if (word & 0x8080808080808080ull) break;
      pos += 8;
      count += 8;
    }
    if (pos >= text.size()) break;
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      pos += decode_utf8(text, pos).len;
    }
    ++count;
  }
  return count;
}

int64_t count_lines(std::string_view text) {
  int64_t breaks = std::count(text.begin(), text.end(), '\n');
  int64_t lines = breaks + (text.empty() || text.back() != '\n' ? 1 : 0);
  return lines < 1 ? 1 : lines;
}

std::string_view cut_at_char_boundary(std::string_view text, uint64_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = static_cast<size_t>(max_bytes);
  // A character is at most four bytes, so the lead byte is at most three back.
  for (int back = 0; back < 3 && cut > 0 && is_continuation(text[cut]); ++back) --cut;
  return text.substr(0, cut);
}

std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t pos = 0;
  for (size_t n = 0; n < max_chars && pos < text.size(); ++n) {
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8(text, pos).len;
  }
  return text.substr(0, pos);
}

}  // namespace v2uvad

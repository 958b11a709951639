#pragma once
// Counting and cutting UTF-8 text by characters, as the history shows it: a
// card's character and line counts, a preview's first characters, a text cut
// to a byte budget without splitting a character. Ill-formed input is
// counted, never rejected. Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace v2uvad {

// Characters of a UTF-8 text; each ill-formed sequence counts as one.
int64_t count_chars(std::string_view text);
// Lines split at "\n"; a final "\n" starts no new line; at least 1.
int64_t count_lines(std::string_view text);
// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view cut_at_char_boundary(std::string_view text, uint64_t max_bytes);
// The first `max_chars` characters.
std::string_view first_chars(std::string_view text, size_t max_chars);

}  // namespace v2uvad

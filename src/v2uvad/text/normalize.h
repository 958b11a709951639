#pragma once
// text/, text as the store and the search see it: Unicode 17.0 properties
// and UTF-8 (unicode.h, utf8.h), the normalized form every index text and
// query goes through (here), highlight ranges (highlight.h) and the
// substring finders over normalized text (finder.h, multi_finder.h). Pure
// functions over the caller's bytes, any thread; ill-formed input is
// handled, never rejected.
//
// Text normalization for matching. Every text that is searched, indexed or
// compared with search input goes through normalize_into, after which matching
// is a plain byte comparison. The normalization lower-cases (full Unicode 17.0
// mapping), replaces compatibility forms by their plain letters and digits,
// drops the common combining marks (so accents vanish), folds a fixed set of
// letters, spaces, dashes and quotes, and removes invisible characters.
// Hangul syllables pass through unchanged. The output is UTF-8; ill-formed
// input bytes come out as U+FFFD, one per maximal ill-formed sequence.
//
// Every function is pure and may be called from any thread. Changing any rule
// here, or the Unicode data, changes the index texts and needs a new
// NORMALIZE_VERSION.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace v2uvad {

// Version of the normalization; the search index records the version its texts were written with.
inline constexpr uint32_t NORMALIZE_VERSION = 1;

// Appends the normalization of text to out (out keeps what it held).
void normalize_into(std::string_view text, std::string& out);

// The normalization of text as a new string.
std::string normalize(std::string_view text);

// Clears out and map, then writes the normalization of text into out (byte for
// byte what normalize_into gives) and the offset map into map: map[i] is the
// byte offset in text of the character that produced out[i], and one last
// entry holds text.size(), so map.size() == out.size() + 1 and the entries
// never decrease.
// REQUIRES: text.size() <= UINT32_MAX (the offsets are 32-bit).
void normalize_with_map(std::string_view text, std::string& out, std::vector<uint32_t>& map);

// The building blocks of the above, exposed for tests and for callers that
// already hold decoded characters.

// Appends the normalization of the one character c.
void normalize_char(char32_t c, std::string& out);

// Appends the fold of one code point of a lower-cased, decomposed character:
// nothing for a dropped combining mark, else its special fold or lower case.
void fold_char(char32_t x, std::string& out);

// The fixed replacement of c ("" when c is removed), or nothing when c has none.
std::optional<std::string_view> special_fold(char32_t c);

}  // namespace v2uvad

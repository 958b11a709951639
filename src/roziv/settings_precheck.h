#pragma once
// A check of the settings text before the TOML reader sees it. The reader,
// toml++ 3.3.0 as Debian ships it, reaches undefined behaviour when it tests a
// character for white space and meets one of U+00A1-U+0499, U+2C5E-U+3057 or
// U+FB26-U+FEFE (its generated table ends in an unreachable branch), and it
// asserts when a table header's bracket is followed by something that cannot
// start a key, or an array's by a "}", and on three kinds of broken date-time.
// All can come from a user's file, so such text never reaches it; the load
// fails with a positioned parse error instead.
//
// The check follows TOML's lexical structure as the reader walks it (strings
// of the four kinds with their escapes, comments, table headers at the start
// of a line, keys, and bare values, which the reader reads on to the next
// value terminator, quotes included) and finds:
//   (1) any non-ASCII character outside strings and comments, which TOML 1.0
//       never allows there and where the reader tests for white space;
//   (2) in a multi-line basic string, a non-ASCII character right after a
//       backslash or after the white space of a line-ending backslash, and,
//       after the line break of one, a first character that the reader would
//       test into its undefined branch;
//   (3) a table header whose "[" (or "[[") and blanks are followed by a
//       character that is no bare-key character, quote or "]", and a "}"
//       where an array expects a value, on both of which the reader asserts;
//   (4) a value that starts with a date and "T" (or "t") followed by
//       anything but a digit or a value terminator, where the reader asserts
//       that a time's first digit follows, and one of ten characters shaped
//       as a date (underscores apart) followed by a space, one digit and a
//       value terminator, where it asserts that the value goes on, or by a
//       space and a digit after so many underscores that the reader, which
//       then steps back over the value, would need more than the 127
//       characters it keeps.
//
// Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace roziv {

struct TomlHazard {
  size_t offset = 0;    // byte offset of the offending character in the text
  uint32_t line = 1;    // 1-based, as the reader counts
  uint32_t column = 1;  // 1-based, in characters, as the reader counts
  std::string cause;
  // The length of the start of the text that the reader may be given to
  // find an error before the hazard: up to the hazard, or, for one inside a
  // value the reader would have read whole before it met the hazard, up to
  // that value.
  size_t safe_prefix = 0;
};

// The first hazard in `text`, or none. REQUIRES: `text` is valid UTF-8. A
// leading byte-order mark is skipped, as the reader skips it.
std::optional<TomlHazard> find_toml_hazard(std::string_view text);

}  // namespace roziv

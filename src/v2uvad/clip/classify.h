#pragma once
// Clip classification: the rule that gives every captured clip its
// `ClipKind`, and the three text detectors it relies on (a colour code, a
// single web, FTP or mail address, text that looks like source code).
//
// Every function is pure: no state, no I/O, nothing allocated that outlives
// the call. Any thread may call them. They accept any text, including the
// empty string and ill-formed UTF-8, and never fail. "Whitespace" is the
// Unicode White_Space set throughout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "v2uvad/clip/captured.h"
#include "v2uvad/common/kind.h"

namespace v2uvad {

struct Color {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;

  friend bool operator==(const Color&, const Color&) = default;
};

// What the kind rule looks at in a capture: whether each field is present
// (an empty HTML or RTF still counts as present) and the text itself.
struct KindInput {
  std::optional<std::string_view> text;
  bool has_html = false;
  bool has_rtf = false;
  bool has_image = false;
  size_t file_count = 0;  // 0 also when no file list came
};

// A text that is not blank after trimming decides alone: `Color`, else
// `Link`, else `RichText` when HTML or RTF came with it, else `Text`. Without
// such a text: `Image`, else `Files` for at least one path, else nothing is
// to be stored (none).
std::optional<ClipKind> clip_kind(const KindInput& input);
// The same rule over the fields of a capture.
std::optional<ClipKind> clip_kind(const CapturedClip& clip);

// Six hexadecimal digits, optionally after one "#", with surrounding
// whitespace ignored. Six decimal digits count only after "#".
std::optional<Color> parse_color(std::string_view text);

// One token (no inner whitespace, at most 8,192 bytes once trimmed) that
// starts, in any ASCII case, with "https://", "http://" or "ftp://" followed
// by a letter, a digit or "[", with "mailto:" and an "@" later, or with
// "www." and a "." later.
bool is_link(std::string_view text);

// Whether the first 4,000 characters read like source code: more line
// signals (a code-like ending, an indent, a keyword start, an operator) than
// half the non-blank lines, or two signals on a lone line.
bool detect_code(std::string_view text);

}  // namespace v2uvad

/*
 * Sorts a capture into a kind and judges whether a text reads like source code, keeping no state
 * between calls. The overload for a capture reduces it to views and presence flags; the overload
 * over those flags then tries colour, link, rich text and plain text in that order. The colour and
 * link detectors trim the text and must accept the whole of what is left. The code detector stands
 * apart from the kind rule: it scores a bounded sample line by line and weighs the score against
 * the non-blank lines.
 */
#include "v2uvad/clip/classify.h"

#include <array>

#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

// Tested before the whitespace scan in is_link, so a huge text is turned down without being
// decoded.
constexpr size_t kMaxLinkBytes = 8192;
constexpr size_t kCodeSampleChars = 4000;

// The -1 makes parse_color reject the text, and a result over 9 tells it that a letter was seen.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is folded, so a prefix holding a capital letter could never match.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool any_of_in(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (s.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// The size must equal the number of entries: a spare element would be an empty view, which every
// line starts with. The trailing blanks keep "let " from matching "letter".
constexpr std::array<std::string_view, 16> kKeywordStarts = {
    "fn ",     "pub ",      "let ",     "const ", "def ",  "class ",   "import ", "from ",
    "function ", "return ", "if (",     "for (",  "#include", "SELECT ", "use ",   "$",
};

// The signals of one non-blank line, 0 to 4.
unsigned line_signals(std::string_view line) {
  // The ending is tested without trailing blanks, the indent on the raw line, the rest on the line
  // trimmed at both ends. "    return x;" scores 3: ending, indent and keyword.
  std::string_view right = trim_white_space_end(line);
  std::string_view both = trim_white_space_start(right);
  unsigned s = 0;
  if (right.ends_with(';') || right.ends_with('{') || right.ends_with('}') || right.ends_with(',') ||
      right.ends_with("):")) {
    ++s;
  }
  if (line.starts_with("    ") || line.starts_with('\t')) ++s;
  for (auto kw : kKeywordStarts) {
    if (both.starts_with(kw)) {
      ++s;
      break;
    }
  }
  if (any_of_in(both, {"=>", "->", "::", "==", "&&"})) ++s;
  return s;
}

}  // namespace

std::optional<ClipKind> clip_kind(const KindInput& in) {
  if (in.text && !trim_white_space(*in.text).empty()) {
    if (parse_color(*in.text)) return ClipKind::Color;
    if (is_link(*in.text)) return ClipKind::Link;
    if (in.has_html || in.has_rtf) return ClipKind::RichText;
    return ClipKind::Text;
  }
  if (in.has_image) return ClipKind::Image;
  if (in.file_count > 0) return ClipKind::Files;
  return std::nullopt;
}

std::optional<ClipKind> clip_kind(const CapturedClip& clip) {
  return clip_kind(KindInput{
      .text = clip.text,
      .has_html = clip.html.has_value(),
      .has_rtf = clip.rtf.has_value(),
      .has_image = clip.image.has_value(),
      .file_count = clip.files ? clip.files->size() : 0,
  });
}

std::optional<Color> parse_color(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return std::nullopt;
  bool hashed = t.front() == '#';
  if (hashed) t.remove_prefix(1);
  // "#fff" and a lone "#" stop here, so the loop can index six characters.
  if (t.size() != 6) return std::nullopt;
  int v[6];
  bool all_decimal = true;
  for (size_t i = 0; i < 6; ++i) {
    v[i] = hex_value(t[i]);
    if (v[i] < 0) return std::nullopt;
    if (v[i] > 9) all_decimal = false;
  }
  // Six bare decimal digits are far more often a number than a colour.
  if (!hashed && all_decimal) return std::nullopt;
  // "#1A2b3C" gives the digits 1, 10, 2, 11, 3, 12 and so red 26, green 43, blue 60.
  return Color{static_cast<uint8_t>(v[0] << 4 | v[1]), static_cast<uint8_t>(v[2] << 4 | v[3]),
               static_cast<uint8_t>(v[4] << 4 | v[5])};
}

bool is_link(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty() || t.size() > kMaxLinkBytes) return false;
  // Steps by whole characters so that whitespace outside ASCII is found too.
  for (size_t pos = 0; pos < t.size();) {
    auto ch = decode_utf8(t, pos);
    if (is_white_space(ch.c)) return false;
    pos += ch.len;
  }
  for (std::string_view scheme : {"https://", "http://", "ftp://"}) {
    if (!starts_with_ascii_nocase(t, scheme)) continue;
    std::string_view rest = t.substr(scheme.size());
    if (rest.empty()) return false;
    // "[" admits a bracketed IPv6 host.
    if (rest.front() == '[') return true;
    char32_t first = decode_utf8(rest, 0).c;
    return is_alphabetic(first) || is_numeric(first);
  }
  if (starts_with_ascii_nocase(t, "mailto:")) return t.substr(7).find('@') != std::string_view::npos;
  if (starts_with_ascii_nocase(t, "www.")) return t.substr(4).find('.') != std::string_view::npos;
  return false;
}

bool detect_code(std::string_view text) {
  // The sample: the first 4,000 characters, cut at a character boundary.
  size_t cut = 0;
  for (size_t chars = 0; cut < text.size() && chars < kCodeSampleChars; ++chars) {
    cut += decode_utf8(text, cut).len;
  }
  std::string_view sample = text.substr(0, cut);

  uint64_t lines = 0;
  uint64_t signals = 0;
  size_t start = 0;
  while (start < sample.size()) {
    size_t nl = sample.find('\n', start);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = sample.substr(start);  // a lone trailing "\r" stays in the line
      start = sample.size();
    } else {
      line = sample.substr(start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = nl + 1;
    }
    if (trim_white_space(line).empty()) continue;
    ++lines;
    signals += line_signals(line);
  }
  if (lines == 0) return false;
  // The general rule would accept a lone line with one signal, such as "Hello,"; "return x;" has
  // two and passes.
  if (lines == 1) return signals >= 2;
  // Of four lines, two signals are too few (4 > 4 fails) and three are enough. One dense line can
  // make up for plain ones.
  return 2 * signals > lines;
}

}  // namespace v2uvad

#include "v2uvad/text/normalize.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <stdexcept>

#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

// Most one character can produce: up to kMaxLowerLen lower-case code points,
// each decomposing into at most kMaxDecompositionLen code points, each folding
// to at most kMaxLowerLen code points (or a two-byte special fold) of at most
// four bytes.
constexpr size_t kMaxFoldBytes = 4 * unicode_data::kMaxLowerLen > 2 ? 4 * unicode_data::kMaxLowerLen : 2;
constexpr size_t kMaxCharBytes = unicode_data::kMaxLowerLen * unicode_data::kMaxDecompositionLen * kMaxFoldBytes;

constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline char lower_ascii(char32_t c) {
  return static_cast<char>(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
}

// Lower-cases eight ASCII bytes at once. REQUIRES: every byte < 0x80, so the
// additions cannot carry into the next byte: the high bit of each byte then
// says ">= 'A'" and "> 'Z'" respectively.
inline uint64_t lower_ascii_word(uint64_t w) {
  const uint64_t at_least_a = w + 0x3F3F3F3F3F3F3F3Full;
  const uint64_t above_z = w + 0x2525252525252525ull;
  return w | (((at_least_a & ~above_z) & kHighBits) >> 2);
}

// Lower-cases ASCII bytes in place. REQUIRES: every byte < 0x80.
void lower_ascii_in_place(char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    w = lower_ascii_word(w);
    std::memcpy(s + i, &w, 8);
  }
  for (; i < n; ++i) s[i] = lower_ascii(static_cast<unsigned char>(s[i]));
}

// Copies n ASCII bytes lower-cased. REQUIRES: every byte < 0x80.
inline void copy_lower_ascii(char* __restrict dst, const char* __restrict src, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const auto b = static_cast<unsigned char>(src[k]);
    dst[k] = static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
  }
}

// End of the run of ASCII bytes that starts at i.
inline size_t ascii_run_end(const char* p, size_t i, size_t n) {
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & kHighBits) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

inline bool is_dropped_mark(char32_t x) {
  return (x >= 0x0300 && x <= 0x036F) || (x >= 0x1AB0 && x <= 0x1AFF) || (x >= 0x1DC0 && x <= 0x1DFF) ||
         (x >= 0x20D0 && x <= 0x20FF) || (x >= 0xFE20 && x <= 0xFE2F);
}

inline bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

inline bool is_scalar_value(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c < 0x110000); }

inline char* put(char* w, std::string_view s) {
  std::memcpy(w, s.data(), s.size());
  return w + s.size();
}

inline char* put_utf8(char* w, char32_t c) { return w + encode_utf8(c, w); }

// fold_char into a buffer with room for kMaxFoldBytes; returns the new end.
char* fold_to(char32_t x, char* w) {
  if (is_dropped_mark(x)) return w;
  if (x < 0x80) {
    *w = lower_ascii(x);
    return w + 1;
  }
  if (auto r = special_fold(x)) return put(w, *r);
  if (!is_scalar_value(x)) x = kReplacementChar;
  auto lower = lower_case_mapping(x);
  if (lower.empty()) return put_utf8(w, x);
  // The lower case of a folded code point is final: it is not folded again.
  for (char32_t l : lower) w = put_utf8(w, l);
  return w;
}

// normalize_char into a buffer with room for kMaxCharBytes; returns the new end.
char* normalize_char_to(char32_t c, char* w) {
  if (c < 0x80) {
    *w = lower_ascii(c);
    return w + 1;
  }
  if (auto r = special_fold(c)) return put(w, *r);
  if (!is_scalar_value(c)) c = kReplacementChar;
  if (is_hangul_syllable(c)) return put_utf8(w, c);
  const auto& rec = unicode_data::record(c);
  // Nothing to map or fold: by far the most common case outside Latin scripts.
  if (rec.decomposition_len == 0 && (rec.lower_len == 0 || c < 0xC0))
    return is_dropped_mark(c) ? w : put_utf8(w, c);
  std::span<const char32_t> lowered;
  if (c >= 0xC0) lowered = lower_case_mapping(c);  // nothing below U+00C0 has a lower case
  if (lowered.empty()) lowered = {&c, 1};
  for (char32_t x : lowered) {
    auto decomposition = x < 0x80 ? std::span<const char32_t>{} : compat_decomposition(x);
    if (decomposition.empty()) {
      w = fold_to(x, w);
    } else {
      for (char32_t d : decomposition) w = fold_to(d, w);
    }
  }
  return w;
}

// The normalization of every two-byte character (U+0080 to U+07FF: Latin,
// Greek, Cyrillic, Hebrew, Arabic...), worked out once so that accented text
// costs a table read per character.
class TwoByteCache {
 public:
  static const TwoByteCache& get() {
    static const TwoByteCache cache;
    return cache;
  }

  struct Entry {
    uint8_t len;    // kUncached: the result did not fit, ask normalize_char_to
    bool identity;  // the character normalizes to its own two bytes
    char bytes[6];
  };
  static constexpr uint8_t kUncached = 0xFF;

  const Entry& operator[](char32_t c) const { return entries_[c - 0x80]; }

 private:
  TwoByteCache() {
    char buf[kMaxCharBytes];
    for (char32_t c = 0x80; c < 0x800; ++c) {
      const size_t len = static_cast<size_t>(normalize_char_to(c, buf) - buf);
      Entry& e = entries_[c - 0x80];
      e.identity = len == 2 && buf[0] == static_cast<char>(0xC0 | (c >> 6)) &&
                   buf[1] == static_cast<char>(0x80 | (c & 0x3F));
      if (len <= sizeof e.bytes) {
        e.len = static_cast<uint8_t>(len);
        std::memcpy(e.bytes, buf, len);
      } else {
        e.len = kUncached;
      }
    }
  }

  Entry entries_[0x800 - 0x80];
};

// Whether c (a decoded character of three or four bytes) normalizes to its own bytes.
inline bool wide_char_is_identity(char32_t c) {
  if (c == kReplacementChar) return false;  // may stand for ill-formed bytes
  if (is_hangul_syllable(c)) return true;
  if (special_fold(c) || is_dropped_mark(c)) return false;
  const auto& rec = unicode_data::record(c);
  return rec.decomposition_len == 0 && rec.lower_len == 0;
}

// Normalizes text from byte i on into [w, end), stopping early when the room
// left could no longer hold the rest; returns the new end of the output.
// REQUIRES: end - w >= (text.size() - i) + kMaxCharBytes on entry.
// Holding that room as the loop invariant lets every step write without a
// check: runs write as many bytes as they read, and only a character that
// grows is followed by a test.
char* normalize_part(std::string_view text, size_t& i, char* w, char* const end) {
  const char* p = text.data();
  const size_t n = text.size();
  const auto& two_byte = TwoByteCache::get();
  while (i < n) {
    // ASCII: the run is found eight bytes at a time, then copied lower-cased
    // by a loop simple enough for the compiler to vectorize.
    const size_t run = ascii_run_end(p, i, n) - i;
    copy_lower_ascii(w, p + i, run);
    i += run;
    w += run;
    // Characters that normalize to themselves are copied as one run.
    size_t copy_from = i;
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x80) {
      const auto d = decode_utf8(text, i);
      if (d.len == 2 && d.c < 0x800) {  // ill-formed input can also take two bytes (as U+FFFD)
        const auto& e = two_byte[d.c];
        if (e.identity) {
          i += 2;
          continue;
        }
        w = put(w, {p + copy_from, i - copy_from});
        w = e.len != TwoByteCache::kUncached ? put(w, {e.bytes, e.len}) : normalize_char_to(d.c, w);
      } else {
        if (d.len > 2 && wide_char_is_identity(d.c)) {
          i += d.len;
          continue;
        }
        w = put(w, {p + copy_from, i - copy_from});
        w = normalize_char_to(d.c, w);
      }
      i += d.len;
      copy_from = i;
      if (static_cast<size_t>(end - w) < (n - i) + kMaxCharBytes) return w;
    }
    w = put(w, {p + copy_from, i - copy_from});
  }
  return w;
}

}  // namespace

std::optional<std::string_view> special_fold(char32_t c) {
  // Everything in the table lies in two spans and two singles; most characters leave here.
  if (c < 0xA0 || (c > 0x3C2 && c < 0x2007 && c != 0x1E9E) || (c > 0x2212 && c != 0xFEFF))
    return std::nullopt;
  switch (c) {
    case 0x00A0: case 0x2007: case 0x202F:
      return " ";
    case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF:
      return "";
    case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
      return "\"";
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032:
      return "'";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212:
      return "-";
    case 0x00C6: case 0x00E6:
      return "ae";
    case 0x0152: case 0x0153:
      return "oe";
    case 0x00DF: case 0x1E9E:
      return "ss";
    case 0x00DE: case 0x00FE:
      return "th";
    case 0x00D0: case 0x00F0: case 0x0110: case 0x0111:
      return "d";
    case 0x00D8: case 0x00F8:
      return "o";
    case 0x0126: case 0x0127:
      return "h";
    case 0x0131:
      return "i";
    case 0x0138:
      return "k";
    case 0x013F: case 0x0140: case 0x0141: case 0x0142:
      return "l";
    case 0x014A: case 0x014B:
      return "n";
    case 0x0166: case 0x0167:
      return "t";
    case 0x017F:
      return "s";
    case 0x03C2:
      return "\xCF\x83";  // σ
    default:
      return std::nullopt;
  }
}

void fold_char(char32_t x, std::string& out) {
  char buf[kMaxFoldBytes];
  out.append(buf, static_cast<size_t>(fold_to(x, buf) - buf));
}

void normalize_char(char32_t c, std::string& out) {
  char buf[kMaxCharBytes];
  out.append(buf, static_cast<size_t>(normalize_char_to(c, buf) - buf));
}

void normalize_into(std::string_view text, std::string& out) {
  size_t i = 0;
  size_t want = out.size() + text.size() + kMaxCharBytes;
  for (;;) {
    const size_t used = out.size();
    out.resize_and_overwrite(want, [&](char* buf, size_t cap) {
      char* w = normalize_part(text, i, buf + used, buf + cap);
      return static_cast<size_t>(w - buf);
    });
    if (i == text.size()) return;
    // The text grew past the room given to it: double the room and go on.
    want = std::max(out.size() * 2, out.size() + (text.size() - i)) + kMaxCharBytes;
  }
}

std::string normalize(std::string_view text) {
  std::string out;
  normalize_into(text, out);
  // Results are often kept (titles, application names): drop the working room.
  if (out.capacity() - out.size() > 64) out.shrink_to_fit();
  return out;
}

void normalize_with_map(std::string_view text, std::string& out, std::vector<uint32_t>& map) {
  if (text.size() > UINT32_MAX) throw std::length_error("normalize_with_map: text over 4 GiB");
  out.clear();
  map.clear();
  out.reserve(text.size());
  map.reserve(text.size() + 1);
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    i = ascii_run_end(p, i, n);
    if (i > start) {
      const size_t old = out.size();
      out.append(p + start, i - start);
      lower_ascii_in_place(out.data() + old, i - start);
      const size_t old_map = map.size();
      map.resize(old_map + (i - start));
      std::iota(map.begin() + old_map, map.end(), static_cast<uint32_t>(start));
    }
    if (i < n) {
      const auto d = decode_utf8(text, i);
      const size_t before = out.size();
      normalize_char(d.c, out);
      map.insert(map.end(), out.size() - before, static_cast<uint32_t>(i));
      i += d.len;
    }
  }
  map.push_back(static_cast<uint32_t>(n));
}

}  // namespace v2uvad

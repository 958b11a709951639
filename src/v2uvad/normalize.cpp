#include "v2uvad/normalize.h"

#include <cstring>
#include <numeric>
#include <span>
#include <stdexcept>

#include "v2uvad/unicode.h"

namespace v2uvad {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline char lower_ascii(char32_t c) {
  return static_cast<char>(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
}

// Lower-cases ASCII bytes in place, eight at a time. REQUIRES: every byte < 0x80.
void lower_ascii_in_place(char* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    // With every byte below 0x80 the additions cannot carry into the next byte:
    // the high bit of each byte says ">= 'A'" and "> 'Z'" respectively.
    const uint64_t at_least_a = w + 0x3F3F3F3F3F3F3F3Full;
    const uint64_t above_z = w + 0x2525252525252525ull;
    w |= ((at_least_a & ~above_z) & kHighBits) >> 2;
    std::memcpy(s + i, &w, 8);
  }
  for (; i < n; ++i) s[i] = lower_ascii(static_cast<unsigned char>(s[i]));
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
  if (is_dropped_mark(x)) return;
  if (x < 0x80) {
    out.push_back(lower_ascii(x));
    return;
  }
  if (auto r = special_fold(x)) {
    out.append(*r);
    return;
  }
  if (!is_scalar_value(x)) x = kReplacementChar;
  auto lower = lower_case_mapping(x);
  if (lower.empty()) {
    append_utf8(out, x);
    return;
  }
  // The lower case of a folded code point is final: it is not folded again.
  for (char32_t l : lower) append_utf8(out, l);
}

void normalize_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(lower_ascii(c));
    return;
  }
  if (auto r = special_fold(c)) {
    out.append(*r);
    return;
  }
  if (!is_scalar_value(c)) c = kReplacementChar;
  if (is_hangul_syllable(c)) {
    append_utf8(out, c);
    return;
  }
  const auto& rec = unicode_data::record(c);
  // Nothing to map or fold: by far the most common case outside Latin scripts.
  if (rec.decomposition_len == 0 && (rec.lower_len == 0 || c < 0xC0)) {
    if (!is_dropped_mark(c)) append_utf8(out, c);
    return;
  }
  std::span<const char32_t> lowered;
  if (c >= 0xC0) lowered = lower_case_mapping(c);  // nothing below U+00C0 has a lower case
  if (lowered.empty()) lowered = {&c, 1};
  for (char32_t x : lowered) {
    auto decomposition = x < 0x80 ? std::span<const char32_t>{} : compat_decomposition(x);
    if (decomposition.empty()) {
      fold_char(x, out);
    } else {
      for (char32_t d : decomposition) fold_char(d, out);
    }
  }
}

namespace {

// The normalization of every two-byte character (U+0080 to U+07FF: Latin,
// Greek, Cyrillic, Hebrew, Arabic...), worked out once by normalize_char so
// that accented text costs a table read per character.
class TwoByteCache {
 public:
  static const TwoByteCache& get() {
    static const TwoByteCache cache;
    return cache;
  }

  struct Entry {
    uint8_t len;       // kUncached: the result did not fit, ask normalize_char
    bool identity;     // the character normalizes to its own bytes
    char bytes[6];
  };
  static constexpr uint8_t kUncached = 0xFF;

  const Entry& operator[](char32_t c) const { return entries_[c - 0x80]; }

 private:
  TwoByteCache() {
    std::string out;
    for (char32_t c = 0x80; c < 0x800; ++c) {
      out.clear();
      normalize_char(c, out);
      Entry& e = entries_[c - 0x80];
      e.identity = out.size() == 2 && out[0] == static_cast<char>(0xC0 | (c >> 6)) &&
                   out[1] == static_cast<char>(0x80 | (c & 0x3F));
      if (out.size() <= sizeof e.bytes) {
        e.len = static_cast<uint8_t>(out.size());
        std::memcpy(e.bytes, out.data(), out.size());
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

}  // namespace

void normalize_into(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  const char* p = text.data();
  const size_t n = text.size();
  const auto& two_byte = TwoByteCache::get();
  size_t i = 0;
  while (i < n) {
    const size_t start = i;
    i = ascii_run_end(p, i, n);
    if (i > start) {
      const size_t old = out.size();
      out.append(p + start, i - start);
      lower_ascii_in_place(out.data() + old, i - start);
    }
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
        out.append(p + copy_from, i - copy_from);
        if (e.len != TwoByteCache::kUncached)
          out.append(e.bytes, e.len);
        else
          normalize_char(d.c, out);
      } else {
        if (d.len > 2 && wide_char_is_identity(d.c)) {
          i += d.len;
          continue;
        }
        out.append(p + copy_from, i - copy_from);
        normalize_char(d.c, out);
      }
      i += d.len;
      copy_from = i;
    }
    out.append(p + copy_from, i - copy_from);
  }
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  normalize_into(text, out);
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

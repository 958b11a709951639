#include "v2uvad/text/finder.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define V2UVAD_FINDER_X86 1
#include <immintrin.h>
#endif

namespace v2uvad {
namespace {

constexpr size_t npos = std::string_view::npos;

// The filter of one search: the needle and the positions of its two bytes
// that the vector loops compare.
struct Pair {
  const char* w;
  size_t m;
  size_t a;  // the rarest byte's position
  size_t b;  // the other's; differs from a
};

using FindFn = size_t (*)(const char* text, size_t n, const Pair& p, size_t from);

// Lower-case letters by how often they occur in English and in code, then
// the other bytes of normalized text. A byte's commonness only steers which
// bytes filter a search; any table finds the same positions.
constexpr std::array<uint8_t, 256> make_commonness() {
  std::array<uint8_t, 256> c{};
  for (size_t b = 0x80; b < 0x100; ++b) c[b] = 60;  // UTF-8 beyond ASCII: CJK runs are dense in them
  for (char d = '0'; d <= '9'; ++d) c[static_cast<uint8_t>(d)] = 70;
  const char* punctuation = ".,/-_:;()=\"'\n\t+#";
  for (const char* p = punctuation; *p != 0; ++p) c[static_cast<uint8_t>(*p)] = 80;
  const char* letters = "zqjxkvbpygfwmucldrhsnioate";  // rarest first
  for (uint8_t i = 0; letters[i] != 0; ++i) c[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(100 + 5 * i);
  c[' '] = 255;
  return c;
}
constexpr std::array<uint8_t, 256> kCommonness = make_commonness();

// Whether the m bytes at `at` are the needle's.
inline bool equal_at(const char* at, const char* w, size_t m) {
  for (; m >= 8; at += 8, w += 8, m -= 8) {
    uint64_t x, y;
    std::memcpy(&x, at, 8);
    std::memcpy(&y, w, 8);
    if (x != y) return false;
  }
  for (; m > 0; ++at, ++w, --m) {
    if (*at != *w) return false;
  }
  return true;
}

// REQUIRES (all paths): p.m >= 2 and from + p.m <= n.
size_t find_portable(const char* t, size_t n, const Pair& p, size_t from) {
  const char rare = p.w[p.a];
  const size_t final_start = n - p.m;
  for (size_t i = from; i <= final_start;) {
    const void* hit = std::memchr(t + i + p.a, rare, final_start - i + 1);
    if (hit == nullptr) return npos;
    i = static_cast<size_t>(static_cast<const char*>(hit) - t) - p.a;
    if (t[i + p.b] == p.w[p.b] && equal_at(t + i, p.w, p.m)) return i;
    ++i;
  }
  return npos;
}

#if defined(V2UVAD_FINDER_X86)

// The first candidate of `mask` (bit k: the start at + k) that is the
// needle whole.
inline size_t first_match(const char* t, const Pair& p, size_t at, unsigned mask) {
  for (; mask != 0; mask &= mask - 1) {
    const auto bit = static_cast<size_t>(__builtin_ctz(mask));
    if (equal_at(t + at + bit, p.w, p.m)) return at + bit;
  }
  return npos;
}

inline unsigned sse2_candidates(const char* t, size_t at, const Pair& p, __m128i ra, __m128i rb) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + p.a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + p.b));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, ra), _mm_cmpeq_epi8(y, rb))));
}

size_t find_sse2(const char* t, size_t n, const Pair& p, size_t from) {
  const __m128i ra = _mm_set1_epi8(p.w[p.a]);
  const __m128i rb = _mm_set1_epi8(p.w[p.b]);
  const size_t m = p.m;
  size_t i = from;
  // A block tests the 16 starts from i; its loads end before i + m + 15.
  for (; i + m + 15 <= n; i += 16) {
    if (const size_t hit = first_match(t, p, i, sse2_candidates(t, i, p, ra, rb)); hit != npos) return hit;
  }
  if (i + m > n) return npos;
  if (n < m + 15) return find_portable(t, n, p, i);
  // The starts left, i to n - m, are the top of the block that ends at the
  // text's end; the ones below i were tested already.
  const size_t j = n - m - 15;
  return first_match(t, p, j, sse2_candidates(t, j, p, ra, rb) & (~0u << (i - j)));
}

// The candidates among the 32 starts from `at`: bit k when both filter
// bytes agree for the start at + k.
__attribute__((target("avx2"))) inline unsigned avx2_candidates(const char* t, size_t at, const Pair& p, __m256i ra,
                                                                __m256i rb) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + p.a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + p.b));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(x, ra), _mm256_cmpeq_epi8(y, rb))));
}

__attribute__((target("avx2"))) size_t find_avx2(const char* t, size_t n, const Pair& p, size_t from) {
  const __m256i ra = _mm256_set1_epi8(p.w[p.a]);
  const __m256i rb = _mm256_set1_epi8(p.w[p.b]);
  const size_t m = p.m;
  size_t i = from;
  // The first block alone: a ranking that goes from one occurrence of a
  // common word to the next mostly finds it there.
  if (i + m + 31 <= n) {
    if (const size_t hit = first_match(t, p, i, avx2_candidates(t, i, p, ra, rb)); hit != npos) return hit;
    i += 32;
  }
  // Four blocks a step: a search mostly runs through text with no candidate
  // at all, where one test for all keeps the loads ahead of the compares.
  for (; i + m + 127 <= n; i += 128) {
    const unsigned c0 = avx2_candidates(t, i, p, ra, rb);
    const unsigned c1 = avx2_candidates(t, i + 32, p, ra, rb);
    const unsigned c2 = avx2_candidates(t, i + 64, p, ra, rb);
    const unsigned c3 = avx2_candidates(t, i + 96, p, ra, rb);
    if ((c0 | c1 | c2 | c3) == 0) continue;
    if (const size_t hit = first_match(t, p, i, c0); hit != npos) return hit;
    if (const size_t hit = first_match(t, p, i + 32, c1); hit != npos) return hit;
    if (const size_t hit = first_match(t, p, i + 64, c2); hit != npos) return hit;
    if (const size_t hit = first_match(t, p, i + 96, c3); hit != npos) return hit;
  }
  for (; i + m + 31 <= n; i += 32) {
    if (const size_t hit = first_match(t, p, i, avx2_candidates(t, i, p, ra, rb)); hit != npos) return hit;
  }
  if (i + m > n) return npos;
  // A text shorter than one block plus the needle: the narrower path.
  if (n < m + 31) return find_sse2(t, n, p, i);
  // The starts left, i to n - m, are the top of the block that ends at the
  // text's end; the ones below i were tested already.
  const size_t j = n - m - 31;
  return first_match(t, p, j, avx2_candidates(t, j, p, ra, rb) & (~0u << (i - j)));
}

#endif

FindFn function_of(FindPath path) {
  switch (path) {
#if defined(V2UVAD_FINDER_X86)
    case FindPath::Avx2:
      return find_avx2;
    case FindPath::Sse2:
      return find_sse2;
#endif
    default:
      return find_portable;
  }
}

FindPath detect() {
#if defined(V2UVAD_FINDER_X86)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? FindPath::Avx2 : FindPath::Sse2;
#else
  return FindPath::Portable;
#endif
}

FindFn chosen_function() {
  static const FindFn chosen = function_of(chosen_find_path());
  return chosen;
}

size_t find_through(FindFn fn, const Needle& needle, std::string_view text, size_t from) {
  const size_t n = text.size();
  const size_t m = needle.size();
  if (from > n || m > n - from) return npos;
  if (m == 0) return from;
  if (m == 1) {
    const void* hit = std::memchr(text.data() + from, needle.bytes()[0], n - from);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  }
  return fn(text.data(), n, Pair{needle.bytes().data(), m, needle.rare(), needle.other()}, from);
}

}  // namespace

uint8_t byte_commonness(uint8_t byte) { return kCommonness[byte]; }

Needle::Needle(std::string_view bytes) : bytes_(bytes) {
  if (bytes.size() < 2) return;
  auto common = [&](size_t i) { return kCommonness[static_cast<uint8_t>(bytes[i])]; };
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (common(i) < common(rare_)) rare_ = i;
  }
  // The second filter byte: the rarest at least three bytes away when the
  // needle is long enough, the farther one among equals. Bytes close
  // together often come together (a common syllable, "th", "ing"), which
  // makes a pair of them a poor filter.
  // Short needles take the farthest distance any byte has from the rarest.
  const size_t far = std::min<size_t>(3, std::max(rare_, bytes.size() - 1 - rare_));
  auto distance = [&](size_t i) { return i > rare_ ? i - rare_ : rare_ - i; };
  bool any = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (distance(i) < far) continue;
    if (!any || common(i) < common(other_) || (common(i) == common(other_) && distance(i) > distance(other_))) {
      other_ = i;
      any = true;
    }
  }
}

size_t Needle::find(std::string_view text, size_t from) const {
  return find_through(chosen_function(), *this, text, from);
}

size_t Needle::find_with(FindPath path, std::string_view text, size_t from) const {
  return find_through(function_of(path), *this, text, from);
}

bool find_path_available(FindPath path) {
  switch (path) {
    case FindPath::Portable:
      return true;
    case FindPath::Sse2:
#if defined(V2UVAD_FINDER_X86)
      return true;
#else
      return false;
#endif
    case FindPath::Avx2:
      return chosen_find_path() == FindPath::Avx2;
  }
  return false;
}

FindPath chosen_find_path() {
  static const FindPath chosen = detect();
  return chosen;
}

size_t find_bytes(std::string_view text, std::string_view needle, size_t from) {
  return Needle(needle).find(text, from);
}

size_t find_bytes_with(FindPath path, std::string_view text, std::string_view needle, size_t from) {
  return Needle(needle).find_with(path, text, from);
}

}  // namespace v2uvad

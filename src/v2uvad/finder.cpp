#include "v2uvad/finder.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define V2UVAD_FINDER_X86 1
#include <immintrin.h>
#endif

namespace v2uvad {
namespace {

constexpr size_t npos = std::string_view::npos;

using FindFn = size_t (*)(const char* text, size_t n, const char* needle, size_t m, size_t from);

// The needle's bytes between its first and its last, which the vector
// filter has already compared. Compared here rather than by a library call:
// most needles are short words.
inline bool middle_equal(const char* at, const char* needle, size_t m) {
  const char* a = at + 1;
  const char* b = needle + 1;
  size_t n = m - 2;
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; ++a, ++b, --n) {
    if (*a != *b) return false;
  }
  return true;
}

// REQUIRES (all paths): m >= 2 and from + m <= n.
size_t find_portable(const char* t, size_t n, const char* w, size_t m, size_t from) {
  const char last = w[m - 1];
  const size_t final_start = n - m;
  for (size_t i = from; i <= final_start;) {
    const void* hit = std::memchr(t + i, w[0], final_start - i + 1);
    if (hit == nullptr) return npos;
    i = static_cast<size_t>(static_cast<const char*>(hit) - t);
    if (t[i + m - 1] == last && middle_equal(t + i, w, m)) return i;
    ++i;
  }
  return npos;
}

#if defined(V2UVAD_FINDER_X86)

// The first candidate of `mask` (bit b: the start at + b) whose middle
// agrees too.
inline size_t first_match(const char* t, const char* w, size_t m, size_t at, unsigned mask) {
  for (; mask != 0; mask &= mask - 1) {
    const auto bit = static_cast<size_t>(__builtin_ctz(mask));
    if (middle_equal(t + at + bit, w, m)) return at + bit;
  }
  return npos;
}

inline unsigned sse2_candidates(const char* t, size_t at, size_t m, __m128i first, __m128i last) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + m - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
}

size_t find_sse2(const char* t, size_t n, const char* w, size_t m, size_t from) {
  const __m128i first = _mm_set1_epi8(w[0]);
  const __m128i last = _mm_set1_epi8(w[m - 1]);
  size_t i = from;
  // A block tests the 16 starts from i; its last-byte load ends at i + m + 14.
  for (; i + m + 15 <= n; i += 16) {
    if (const size_t hit = first_match(t, w, m, i, sse2_candidates(t, i, m, first, last)); hit != npos) return hit;
  }
  if (i + m > n) return npos;
  if (n < m + 15) return find_portable(t, n, w, m, i);
  // The starts left, i to n - m, are the top of the block that ends at the
  // text's end; the ones below i were tested already.
  const size_t j = n - m - 15;
  return first_match(t, w, m, j, sse2_candidates(t, j, m, first, last) & (~0u << (i - j)));
}

// The candidates among the 32 starts from `at`: bit b when the first and
// last bytes agree at at + b.
__attribute__((target("avx2"))) inline unsigned avx2_candidates(const char* t, size_t at, size_t m, __m256i first,
                                                                __m256i last) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + m - 1));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
}

__attribute__((target("avx2"))) size_t find_avx2(const char* t, size_t n, const char* w, size_t m, size_t from) {
  const __m256i first = _mm256_set1_epi8(w[0]);
  const __m256i last = _mm256_set1_epi8(w[m - 1]);
  size_t i = from;
  for (; i + m + 31 <= n; i += 32) {
    if (const size_t hit = first_match(t, w, m, i, avx2_candidates(t, i, m, first, last)); hit != npos) return hit;
  }
  if (i + m > n) return npos;
  // A text shorter than one block plus the needle: the narrower path.
  if (n < m + 31) return find_sse2(t, n, w, m, i);
  // The starts left, i to n - m, are the top of the block that ends at the
  // text's end; the ones below i were tested already.
  const size_t j = n - m - 31;
  return first_match(t, w, m, j, avx2_candidates(t, j, m, first, last) & (~0u << (i - j)));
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

size_t find_through(FindFn fn, std::string_view text, std::string_view needle, size_t from) {
  const size_t n = text.size();
  const size_t m = needle.size();
  if (from > n || m > n - from) return npos;
  if (m == 0) return from;
  if (m == 1) {
    const void* hit = std::memchr(text.data() + from, needle[0], n - from);
    return hit == nullptr ? npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
  }
  return fn(text.data(), n, needle.data(), m, from);
}

}  // namespace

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
  static const FindFn chosen = function_of(chosen_find_path());
  return find_through(chosen, text, needle, from);
}

size_t find_bytes_with(FindPath path, std::string_view text, std::string_view needle, size_t from) {
  return find_through(function_of(path), text, needle, from);
}

}  // namespace v2uvad

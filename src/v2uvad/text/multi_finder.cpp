/*
 * Finds the earliest start in a text where one of several needles occurs, and reports all active
 * needles that occur there. The constructor prepares a first-byte table and two filter positions
 * per needle, which `find` hands to the loop of the finder's path. The vector loops only propose
 * starts; `first_verified` and `verify` settle them by comparing whole needles. Each loop passes
 * the starts it has no room to load to a narrower one, from AVX2 to SSE2 to the scalar loop, which
 * finishes the text.
 */
#include "v2uvad/text/multi_finder.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// SSE2 belongs to every x86-64 processor, so its loop needs no target attribute; the AVX2
// functions carry one and may run only where the path is available.
#define V2UVAD_MULTI_X86 1
#include <immintrin.h>
#endif

namespace v2uvad {
namespace {

using Hit = MultiFinder::Hit;
constexpr size_t npos = std::string_view::npos;

// The needles of `bits` that occur whole at `pos`.
uint32_t verify(std::string_view text, size_t pos, uint32_t bits, const std::vector<std::string_view>& needles) {
  uint32_t found = 0;
  // Clearing the lowest set bit each round visits just the needles named, and the loop test keeps
  // zero away from __builtin_ctz, whose result is undefined for it.
  for (; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<size_t>(__builtin_ctz(bits));
    const std::string_view w = needles[i];
    // The length test comes first so that memcmp never reads past the text. Callers pass pos <
    // text.size(), so the subtraction cannot wrap.
    if (w.size() <= text.size() - pos && std::memcmp(text.data() + pos, w.data(), w.size()) == 0) found |= 1u << i;
  }
  return found;
}

// Starts [from, end) one by one through the first-byte table.
Hit find_scalar(std::string_view text, size_t from, size_t end, uint32_t active, const uint8_t* first,
                const std::vector<std::string_view>& needles) {
  for (size_t p = from; p < end; ++p) {
    const uint32_t bits = first[static_cast<uint8_t>(text[p])] & active;
    if (bits == 0) continue;
    if (const uint32_t found = verify(text, p, bits, needles); found != 0) return {p, found};
  }
  return {};
}

// The first start of `mask` (bit j: the start at + j) where an active needle
// occurs whole.
inline Hit first_verified(std::string_view text, size_t at, uint32_t mask, uint32_t active, const uint8_t* first,
                          const std::vector<std::string_view>& needles) {
  // Bits are taken from the lowest up, so the first start that verifies is also the earliest in
  // the block.
  for (; mask != 0; mask &= mask - 1) {
    const size_t p = at + static_cast<size_t>(__builtin_ctz(mask));
    // The mask does not tell which needle agreed, so the needles to compare are looked up again by
    // first byte. This also yields every active needle that occurs at p, not only the one that
    // raised the bit.
    const uint32_t bits = first[static_cast<uint8_t>(text[p])] & active;
    if (const uint32_t found = verify(text, p, bits, needles); found != 0) return {p, found};
  }
  return {};
}

#if defined(V2UVAD_MULTI_X86)

// The active needles' two filter bytes (finder.h) and where they lie from
// a start.
struct Ends {
  // Only the first `count` entries of the arrays are filled; the rest stay uninitialized and must
  // not be read.
  size_t count = 0;
  size_t longest = 0;
  uint8_t first[MultiFinder::kMaxNeedles];
  uint8_t last[MultiFinder::kMaxNeedles];
  size_t first_at[MultiFinder::kMaxNeedles];
  // Offset of the `last` byte from the needle's start, just as `first_at` is for `first`; it is
  // not the distance between the two.
  size_t gap[MultiFinder::kMaxNeedles];
};

// Packs the active needles into consecutive slots, so a slot number is not a needle number: active
// 0b101 puts needle 0 in slot 0 and needle 2 in slot 1, with count 2.
Ends ends_of(uint32_t active, const std::vector<std::string_view>& needles, const MultiFinder::Filters& filters) {
  Ends e;
  for (uint32_t bits = active; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<size_t>(__builtin_ctz(bits));
    const std::string_view w = needles[i];
    e.first[e.count] = static_cast<uint8_t>(w[filters.rare[i]]);
    e.last[e.count] = static_cast<uint8_t>(w[filters.other[i]]);
    e.first_at[e.count] = filters.rare[i];
    e.gap[e.count] = filters.other[i];
    e.longest = std::max(e.longest, w.size());
    ++e.count;
  }
  return e;
}

Hit find_sse2(std::string_view text, size_t from, uint32_t active, const uint8_t* first,
              const std::vector<std::string_view>& needles, const MultiFinder::Filters& filters) {
  const char* t = text.data();
  const size_t n = text.size();
  const Ends e = ends_of(active, needles, filters);
  __m128i f[MultiFinder::kMaxNeedles], l[MultiFinder::kMaxNeedles];
  for (size_t k = 0; k < e.count; ++k) {
    f[k] = _mm_set1_epi8(static_cast<char>(e.first[k]));
    l[k] = _mm_set1_epi8(static_cast<char>(e.last[k]));
  }
  // With a longest needle of 5 and 40 bytes of text, blocks run at 0 and 16 (16 + 15 + 5 = 36); at
  // 32 the sum is 52, so the scalar loop takes over there.
  size_t i = from;
  // A block's loads end before i + 15 + the longest needle.
  for (; i + 15 + e.longest <= n; i += 16) {
    __m128i any = _mm_setzero_si128();
    for (size_t k = 0; k < e.count; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + e.first_at[k]));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + e.gap[k]));
      // Both loads are shifted by their byte's offset, so lane j speaks for the start i + j in
      // each of them, and the results of different needles can be joined with OR.
      any = _mm_or_si128(any, _mm_and_si128(_mm_cmpeq_epi8(a, f[k]), _mm_cmpeq_epi8(b, l[k])));
    }
    const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(any));
    if (mask == 0) continue;
    if (Hit hit = first_verified(text, i, mask, active, first, needles); hit.pos != npos) return hit;
  }
  // Needles shorter than the longest may still fit in these last starts, so they are tested up to
  // the end of the text.
  return find_scalar(text, i, n, active, first, needles);
}

// The candidates among the 32 starts from `at`: bit j when both filter
// bytes of some active needle agree for the start at + j.
template <size_t N>
__attribute__((target("avx2"))) inline uint32_t avx2_candidates(const char* t, size_t at, const Ends& e,
                                                                 const __m256i* f, const __m256i* l) {
  __m256i any = _mm256_setzero_si256();
  for (size_t k = 0; k < N; ++k) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + e.first_at[k]));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at + e.gap[k]));
    any = _mm256_or_si256(any, _mm256_and_si256(_mm256_cmpeq_epi8(a, f[k]), _mm256_cmpeq_epi8(b, l[k])));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(any));
}

// The AVX2 loop for N active needles, N known at compile time so that the
// filter bytes stay in registers; two blocks a step, since a search mostly
// runs through text where no needle has a candidate.
template <size_t N>
__attribute__((target("avx2"))) Hit find_avx2_n(std::string_view text, size_t from, uint32_t active,
                                                 const uint8_t* first, const std::vector<std::string_view>& needles,
                                                 const MultiFinder::Filters& filters, const Ends& e) {
  const char* t = text.data();
  const size_t n = text.size();
  __m256i f[N], l[N];
  for (size_t k = 0; k < N; ++k) {
    f[k] = _mm256_set1_epi8(static_cast<char>(e.first[k]));
    l[k] = _mm256_set1_epi8(static_cast<char>(e.last[k]));
  }
  size_t i = from;
  // The second block starts 32 bytes further on, so its loads end before i + 63 + the longest
  // needle.
  for (; i + 63 + e.longest <= n; i += 64) {
    const uint32_t lo = avx2_candidates<N>(t, i, e, f, l);
    const uint32_t hi = avx2_candidates<N>(t, i + 32, e, f, l);
    if ((lo | hi) == 0) continue;
    // The lower block must be settled before the upper one, or a later start could be returned
    // ahead of an earlier one.
    if (Hit hit = first_verified(text, i, lo, active, first, needles); hit.pos != npos) return hit;
    if (Hit hit = first_verified(text, i + 32, hi, active, first, needles); hit.pos != npos) return hit;
  }
  // Runs at most once, since the loop above stops only when fewer than two blocks fit.
  for (; i + 31 + e.longest <= n; i += 32) {
    const uint32_t mask = avx2_candidates<N>(t, i, e, f, l);
    if (mask == 0) continue;
    if (Hit hit = first_verified(text, i, mask, active, first, needles); hit.pos != npos) return hit;
  }
  // What is left is shorter than a block and a needle: 16 at a time, then one by one.
  return find_sse2(text, i, active, first, needles, filters);
}

Hit find_avx2(std::string_view text, size_t from, uint32_t active, const uint8_t* first,
              const std::vector<std::string_view>& needles, const MultiFinder::Filters& filters) {
  const Ends e = ends_of(active, needles, filters);
  static_assert(MultiFinder::kMaxNeedles == 8);
  // Turns the run-time count into the template argument. `find` returns early when no needle is
  // active, so the count is at least 1 and the default case means 8.
  switch (e.count) {
    case 1: return find_avx2_n<1>(text, from, active, first, needles, filters, e);
    case 2: return find_avx2_n<2>(text, from, active, first, needles, filters, e);
    case 3: return find_avx2_n<3>(text, from, active, first, needles, filters, e);
    case 4: return find_avx2_n<4>(text, from, active, first, needles, filters, e);
    case 5: return find_avx2_n<5>(text, from, active, first, needles, filters, e);
    case 6: return find_avx2_n<6>(text, from, active, first, needles, filters, e);
    case 7: return find_avx2_n<7>(text, from, active, first, needles, filters, e);
    default: return find_avx2_n<8>(text, from, active, first, needles, filters, e);
  }
}

#endif

}  // namespace

MultiFinder::MultiFinder(std::span<const std::string_view> needles, FindPath path)
    : needles_(needles.begin(), needles.end()), path_(path) {
  for (size_t i = 0; i < needles_.size(); ++i) {
    // One bit per needle in a byte is what limits a finder to eight needles. "cat", "car" and
    // "dog" give 0b011 for 'c' and 0b100 for 'd'. Reading byte 0 is why no needle may be empty.
    first_[static_cast<uint8_t>(needles_[i][0])] |= static_cast<uint8_t>(1u << i);
    const Needle filter(needles_[i]);
    filters_.rare[i] = filter.rare();
    filters_.other[i] = filter.other();
  }
}

MultiFinder::Hit MultiFinder::find(std::string_view text, size_t from, uint32_t active) const {
  // Bits beyond the last needle are dropped, because the loops use bit numbers as indexes into
  // needles_ unchecked.
  active &= all();
  if (active == 0 || from >= text.size()) return {};
#if defined(V2UVAD_MULTI_X86)
  // The portable path, and every path in a build without the vector code, ends in the scalar loop
  // below.
  switch (path_) {
    case FindPath::Avx2:
      return find_avx2(text, from, active, first_.data(), needles_, filters_);
    case FindPath::Sse2:
      return find_sse2(text, from, active, first_.data(), needles_, filters_);
    default:
      break;
  }
#endif
  return find_scalar(text, from, text.size(), active, first_.data(), needles_);
}

bool MultiFinder::path_available(FindPath path) {
  // The vector paths are those of find_bytes.
  return find_path_available(path);
}

FindPath MultiFinder::chosen_multi_find_path() { return chosen_find_path(); }

}  // namespace v2uvad

#include "v2uvad/search/word_counts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace v2uvad {
namespace {

uint32_t add_saturating(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

WordCounts::WordCounts(std::initializer_list<std::pair<std::string_view, uint32_t>> counts) {
  for (const auto& [word, n] : counts) (*this)[word] = n;
}

WordCounts::Key WordCounts::key_of(std::string_view word) {
  Key key{};
  std::memcpy(key.data(), word.data(), std::min(word.size(), sizeof key));
  return key;
}

uint32_t WordCounts::hash(const Key& key, size_t len) {
  uint64_t h = (key[0] * 0x9E3779B97F4A7C15ull) ^ (key[1] * 0xC2B2AE3D27D4EB4Full) ^ (key[2] * 0x165667B19E3779F9ull);
  h ^= len;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

namespace {

// Bit i set when byte i of the 64 at `p` is a-z.
uint64_t letter_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8('a');
  const __m128i z = _mm_set1_epi8(25);
  uint64_t mask = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const __m128i t = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * lane)), a);
    // A byte minus 'a' is at most 25, unsigned, exactly for a-z.
    const __m128i letters = _mm_cmpeq_epi8(_mm_min_epu8(t, z), t);
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(letters))} << (16 * lane);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if (p[i] >= 'a' && p[i] <= 'z') mask |= uint64_t{1} << i;
  }
  return mask;
#endif
}

// Calls on_run(position, length) for every maximal run of a-z in `text`, in
// text order, whatever its length: the runs are the edges of a letter mask
// taken 64 bytes at a time.
template <typename F>
void for_each_letter_run(std::string_view text, F&& on_run) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t start = 0;
  uint64_t carry = 0;  // the last byte of the block before was a letter
  for (size_t base = 0; base < n; base += 64) {
    uint64_t mask = 0;
    if (n - base >= 64) {
      mask = letter_mask(p + base);
    } else {
      char last[64] = {};  // zero bytes beyond the text are no letters
      std::memcpy(last, p + base, n - base);
      mask = letter_mask(last);
    }
    // A set bit where a byte differs from the one before: a run starts
    // (a letter) or ends (a byte after the run's last letter).
    uint64_t edges = mask ^ ((mask << 1) | carry);
    carry = mask >> 63;
    while (edges != 0) {
      const int bit = std::countr_zero(edges);
      edges &= edges - 1;
      const size_t at = base + static_cast<size_t>(bit);
      if ((mask >> bit) & 1) {
        start = at;
      } else {
        on_run(start, at - start);
      }
    }
  }
  if (carry != 0) on_run(start, n - start);
}

}  // namespace

size_t WordCounts::place_of(std::string_view word, const Key& key, uint32_t h) const {
  const size_t mask = table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Entry& e = table_[i];
    if (e.len == kFree) return i;
    if (e.hash != h || e.len != word.size()) continue;
    const uint64_t differ = (e.key[0] ^ key[0]) | (e.key[1] ^ key[1]) | (e.key[2] ^ key[2]);
    if (differ == 0 && (word.size() <= sizeof key || word_of(e) == word)) return i;
  }
}

const WordCounts::Entry* WordCounts::find(std::string_view word) const {
  if (table_.empty()) return nullptr;
  const Key key = key_of(word);
  const Entry& e = table_[place_of(word, key, hash(key, word.size()))];
  return e.len == kFree ? nullptr : &e;
}

WordCounts::Entry& WordCounts::find_or_insert(std::string_view word, const Key& key, uint32_t h) {
  reserve_one();
  Entry& e = table_[place_of(word, key, h)];
  if (e.len == kFree) fill(e, word, key, h);
  return e;
}

void WordCounts::fill(Entry& e, std::string_view word, const Key& key, uint32_t h) {
  e.key = key;
  e.len = static_cast<uint32_t>(word.size());
  e.hash = h;
  e.at = static_cast<uint32_t>(bytes_.size());
  bytes_.append(word);
  ++size_;
}

void WordCounts::grow() {
  std::vector<Entry> old = std::exchange(table_, std::vector<Entry>(std::max<size_t>(1024, table_.size() * 2)));
  const size_t mask = table_.size() - 1;
  for (const Entry& e : old) {
    if (e.len == kFree) continue;
    size_t i = e.hash & mask;
    while (table_[i].len != kFree) i = (i + 1) & mask;
    table_[i] = e;
  }
}

uint32_t WordCounts::next_text() {
  if (++texts_ == 0) {
    // The serials wrapped: no stamp may match a text to come.
    for (Entry& e : table_) e.text = 0;
    texts_ = 1;
  }
  return texts_;
}

namespace {

// The bytes of a word of each length (at most kMaxWordLen) in its three key words.
constexpr std::array<std::array<uint64_t, 3>, kMaxWordLen + 1> make_keep() {
  std::array<std::array<uint64_t, 3>, kMaxWordLen + 1> keep{};
  for (size_t len = 0; len <= kMaxWordLen; ++len) {
    for (size_t w = 0; w < 3; ++w) {
      const size_t bytes = len > 8 * w ? std::min<size_t>(8, len - 8 * w) : 0;
      keep[len][w] = bytes == 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
    }
  }
  return keep;
}
constexpr auto kKeep = make_keep();

}  // namespace

void WordCounts::count_text(std::string_view text) {
  const uint32_t serial = next_text();
  const char* p = text.data();
  const size_t n = text.size();
  for_each_letter_run(text, [&](size_t at, size_t len) {
    if (len < kMinWordLen || len > kMaxWordLen) return;
    Key key{};
    // Three whole loads where the text goes on for 24 bytes, else a copy.
    if (n - at >= sizeof key) {
      std::memcpy(key.data(), p + at, sizeof key);
    } else {
      std::memcpy(key.data(), p + at, len);
    }
    for (size_t w = 0; w < 3; ++w) key[w] &= kKeep[len][w];
    const uint32_t h = hash(key, len);
    // The lookup of place_of, inline: it runs for every word of every text.
    reserve_one();
    const size_t mask = table_.size() - 1;
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.len == kFree) break;
      if (e.hash == h && e.len == len && ((e.key[0] ^ key[0]) | (e.key[1] ^ key[1]) | (e.key[2] ^ key[2])) == 0) break;
    }
    Entry& e = table_[i];
    if (e.len == kFree) fill(e, std::string_view(p + at, len), key, h);
    if (e.text == serial) return;
    e.text = serial;
    e.count = add_saturating(e.count, 1);
  });
}

uint32_t& WordCounts::operator[](std::string_view word) {
  const Key key = key_of(word);
  return find_or_insert(word, key, hash(key, word.size())).count;
}

uint32_t WordCounts::at(std::string_view word) const {
  const Entry* e = find(word);
  if (e == nullptr) throw std::out_of_range("WordCounts::at: no such word");
  return e->count;
}

void WordCounts::merge(const WordCounts& other) {
  for (const Entry& theirs : other.table_) {
    if (theirs.len == kFree) continue;
    Entry& ours = find_or_insert(other.word_of(theirs), theirs.key, theirs.hash);
    ours.count = add_saturating(ours.count, theirs.count);
  }
}

std::vector<std::pair<std::string_view, uint32_t>> WordCounts::sorted() const {
  std::vector<std::pair<std::string_view, uint32_t>> out;
  out.reserve(size_);
  for (const Entry& e : table_) {
    if (e.len != kFree) out.emplace_back(word_of(e), e.count);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool operator==(const WordCounts& a, const WordCounts& b) {
  if (a.size() != b.size()) return false;
  for (const WordCounts::Entry& e : a.table_) {
    if (e.len == WordCounts::kFree) continue;
    const WordCounts::Entry* other = b.find(a.word_of(e));
    if (other == nullptr || other->count != e.count) return false;
  }
  return true;
}

}  // namespace v2uvad

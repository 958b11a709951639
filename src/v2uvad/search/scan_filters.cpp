#include "v2uvad/search/scan_filters.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <bit>
#include <span>

#include "v2uvad/search/scan.h"
#include "v2uvad/search/scan_pool.h"

namespace v2uvad {

namespace {

constexpr size_t kBits = BITMAP_WORDS * 64;

// a[b] bit j becomes a[j] bit b.
void transpose64(uint64_t a[64]) {
  uint64_t m = 0x00000000FFFFFFFFull;
  for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
      a[k] ^= t << j;
      a[k | j] ^= t;
    }
  }
}

uint64_t text_end(const ItemRecord& r) { return r.offset + r.length; }

uint16_t piece4_bit(uint64_t window) {
  return static_cast<uint16_t>((static_cast<uint32_t>(window >> 8) * 0x9E3779B1u) >> 16);
}
uint16_t piece5_bit(uint64_t window) { return static_cast<uint16_t>((window * 0x9E3779B97F4A7C15ull) >> 48); }

// Bit j: byte j of the `len` (at most 64) at `p` is a to z.
uint64_t letters_of(const uint8_t* p, size_t len) {
#if defined(__SSE2__)
  if (len == 64) {
    // Signed compares of bytes moved down by 128 compare them unsigned.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(-128));
    const __m128i below_a = _mm_set1_epi8(static_cast<char>('a' - 1 - 128));
    const __m128i above_z = _mm_set1_epi8(static_cast<char>('z' + 1 - 128));
    uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), flip);
      const __m128i in = _mm_and_si128(_mm_cmpgt_epi8(x, below_a), _mm_cmplt_epi8(x, above_z));
      mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(in))} << (16 * k);
    }
    return mask;
  }
#endif
  uint64_t mask = 0;
  for (size_t j = 0; j < len; ++j) mask |= uint64_t{static_cast<uint8_t>(p[j] - 'a') < 26} << j;
  return mask;
}

// Every piece of `text`: the 4 and the 5 bytes a to z in a row ending at
// each byte. The letters of 64 bytes are found at once and only the ends
// of pieces are visited, without a branch that depends on the bytes: word
// ends come every few bytes and would each be mispredicted.
void set_pieces(std::string_view text, uint64_t* map) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  uint64_t prev = 0;  // the letters of the 64 bytes before
  for (size_t base = 0; base < n; base += 64) {
    const uint64_t letters = letters_of(p + base, std::min<size_t>(64, n - base));
    const uint64_t four = letters & (letters << 1 | prev >> 63) & (letters << 2 | prev >> 62) & (letters << 3 | prev >> 61);
    const uint64_t five = four & (letters << 4 | prev >> 60);
    prev = letters;
    for (uint64_t m = four; m != 0; m &= m - 1) {
      const auto j = static_cast<size_t>(__builtin_ctzll(m));
      // The 4 bytes ending at base + j, and the byte before them, which
      // counts only where five letters end there.
      uint32_t w4;
      std::memcpy(&w4, p + base + j - 3, 4);
      const uint64_t before = base + j >= 4 ? p[base + j - 4] : 0;
      const uint16_t h4 = piece4_bit(uint64_t{w4} << 8);
      const uint16_t h5 = piece5_bit(before | uint64_t{w4} << 8);
      map[h4 >> 6] |= uint64_t{1} << (h4 & 63);
      map[h5 >> 6] |= (five >> j & 1) << (h5 & 63);
    }
  }
}

uint16_t lone_bit_at(const uint8_t* run, size_t len) {
  uint32_t code = 0;
  for (size_t i = 0; i < len; ++i) code = code * 26 + (run[i] - 'a');
  // The runs of one letter first, then of two, then of three.
  return static_cast<uint16_t>(code + (len >= 2 ? 26 : 0) + (len == 3 ? 26 * 26 : 0));
}

// Cuts the block of slots [first, end) into parts of about equal text and
// lists the trigram bits that stand in few of them.
void make_parts(const SearchIndex& index, uint32_t first, uint32_t end, BlockParts& parts) {
  parts = {};
  if (first >= end) return;
  const auto& items = index.items();
  const uint64_t begin = items[first].offset;
  const uint64_t bytes = text_end(items[end - 1]) - begin;
  const uint64_t target = bytes / BlockParts::kMost + 1;
  for (size_t i = 0; i < BlockParts::kMost; ++i) {
    const auto at = static_cast<uint32_t>(
        std::partition_point(items.begin() + first, items.begin() + end,
                             [&](const ItemRecord& r) { return r.offset < begin + i * target; }) -
        items.begin());
    if (at == end) break;
    if (parts.starts.empty() || at > parts.starts.back()) parts.starts.push_back(at);
  }
  parts.starts.push_back(end);

  // For each bit the parts that hold it, kept for the maker's thread: a
  // quarter megabyte the next block uses again.
  thread_local std::vector<uint32_t> held(kBits);
  for (size_t p = 0; p + 1 < parts.starts.size(); ++p) {
    const uint32_t bit = uint32_t{1} << p;
    for (uint32_t s = parts.starts[p]; s < parts.starts[p + 1]; ++s) {
      const std::string_view text = index.text(items[s]);
      const auto* c = reinterpret_cast<const uint8_t*>(text.data());
      // Four bytes read at once and the fourth masked off, where they read
      // as the window is numbered: a fifth less time than three reads.
      size_t i = 0;
      for (; std::endian::native == std::endian::little && i + 4 <= text.size(); ++i) {
        uint32_t w;
        std::memcpy(&w, c + i, 4);
        held[trigram_window_bit(w & 0xFFFFFF)] |= bit;
      }
      for (; i + 2 < text.size(); ++i) held[trigram_bit(c[i], c[i + 1], c[i + 2])] |= bit;
    }
  }
  for (size_t b = 0; b < kBits; ++b) {
    const uint32_t h = held[b];
    if (h == 0) continue;
    held[b] = 0;
    // More than two parts: h less its lowest two bits is not zero.
    static_assert(BlockParts::kRare == 2);
    const uint32_t rest = h & (h - 1);
    if ((rest & (rest - 1)) != 0) continue;
    const auto lowest = static_cast<uint32_t>(__builtin_ctz(h));
    const auto highest = static_cast<uint32_t>(31 - __builtin_clz(h));
    parts.listed.push_back(static_cast<uint32_t>(b) << 16 | highest << 8 | lowest);
  }
  parts.listed.shrink_to_fit();
}

}  // namespace

std::optional<uint16_t> lone_run_bit(std::string_view word) {
  if (word.empty() || word.size() > 3) return std::nullopt;
  for (char c : word) {
    if (c < 'a' || c > 'z') return std::nullopt;
  }
  return lone_bit_at(reinterpret_cast<const uint8_t*>(word.data()), word.size());
}

void add_lone_runs(std::string_view text, uint64_t* map) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  // The letters of the 64 bytes before, these and those after: a run ends
  // where the next byte is no letter.
  uint64_t prev = 0;
  uint64_t cur = n > 0 ? letters_of(p, std::min<size_t>(64, n)) : 0;
  for (size_t base = 0; base < n; base += 64) {
    const uint64_t next = base + 64 < n ? letters_of(p + base + 64, std::min<size_t>(64, n - base - 64)) : 0;
    const uint64_t ends = cur & ~(cur >> 1 | next << 63);
    const uint64_t two = cur & (cur << 1 | prev >> 63);
    const uint64_t three = two & (cur << 2 | prev >> 62);
    const uint64_t four = three & (cur << 3 | prev >> 61);
    for (uint64_t m = ends & ~four; m != 0; m &= m - 1) {
      const auto j = static_cast<size_t>(__builtin_ctzll(m));
      const size_t len = 1 + (two >> j & 1) + (three >> j & 1);
      const uint16_t bit = lone_bit_at(p + base + j + 1 - len, len);
      map[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    prev = cur;
    cur = next;
  }
}

void add_word_pieces(std::string_view text, uint64_t* map) { set_pieces(text, map); }

std::vector<uint16_t> word_pieces(std::string_view word) {
  std::vector<uint16_t> bits;
  uint64_t window = 0;
  size_t run = 0;
  for (char c : word) {
    const auto b = static_cast<uint8_t>(c);
    run = b >= 'a' && b <= 'z' ? run + 1 : 0;
    window = window >> 8 | uint64_t{b} << 32;
    if (run >= 4) bits.push_back(piece4_bit(window));
    if (run >= 5) bits.push_back(piece5_bit(window));
  }
  return bits;
}

bool ScanFilters::still_fits(const SearchIndex& index) const {
  const auto& items = index.items();
  const auto& starts = index.block_starts();
  if (!built_ || index.epoch() != epoch_ || items.size() < items_ || starts.size() - 1 < closed_) return false;
  if (closed_ > 0 && (items[starts[closed_ - 1]].offset != offsets_[closed_ - 1] ||
                      text_end(items[starts[closed_] - 1]) != offsets_[closed_])) {
    return false;
  }
  return std::all_of(chunks_.begin(), chunks_.end(), [&](const Chunk& c) {
    return c.end <= items.size() && items[c.end - 1].offset == c.last_offset;
  });
}

void ScanFilters::transpose_groups(const SearchIndex& index, size_t from, size_t to, ScanPool* pool) {
  const uint64_t* bitmaps = index.bitmaps().data();
  // In tiles of 64 bitmap words: a tile reads one page of each block and
  // writes rows of its own, so that neither side runs through more pages
  // than the processor keeps at hand, and tiles can be done side by side.
  constexpr size_t kTile = 64;
  constexpr size_t kTiles = BITMAP_WORDS / kTile;
  std::atomic<size_t> next{0};
  auto work = [&] {
    uint64_t a[64];
    for (size_t t; (t = next.fetch_add(1, std::memory_order_relaxed)) < kTiles;) {
      for (size_t g = from; g < to; ++g) {
        const size_t blocks = std::min<size_t>(64, closed_ - 64 * g);
        for (size_t w = t * kTile; w < (t + 1) * kTile; ++w) {
          for (size_t j = 0; j < 64; ++j) a[j] = j < blocks ? bitmaps[(64 * g + j) * BITMAP_WORDS + w] : 0;
          transpose64(a);
          uint64_t* rows = slices_.data() + w * 64 * stride_ + g;
          for (size_t b = 0; b < 64; ++b) rows[b * stride_] = a[b];
        }
      }
    }
  };
  // A whole index at open is worth the pool; a block closed since, not.
  if (pool != nullptr && to - from > 4) {
    pool->share(pool->threads(), work, true);
  } else {
    work();
  }
}

void ScanFilters::summarize_blocks(const SearchIndex& index, size_t closed, ScanPool* pool) {
  const auto& items = index.items();
  const auto& starts = index.block_starts();
  offsets_.resize(closed + 1);
  for (size_t k = closed_; k < closed; ++k) offsets_[k] = items[starts[k]].offset;
  offsets_[closed] = closed == 0 ? 0 : text_end(items[starts[closed] - 1]);
  while (pieces_.size() < closed) pieces_.push_back(std::make_unique<PieceMap>());

  const bool bitmaps = index.bitmaps().size() >= closed * BITMAP_WORDS;
  const size_t from = closed_;
  closed_ = closed;
  bitmaps_ = bitmaps;
  if (!bitmaps) {
    slices_.clear();
    stride_ = 0;
    return;
  }
  const size_t groups = (closed + 63) / 64;
  size_t first_group = from / 64;
  if (groups > stride_) {
    // Room for a quarter more, so that the index grows a while before the
    // slices are laid out again.
    stride_ = groups + groups / 4 + 1;
    slices_.assign(kBits * stride_, 0);
    first_group = 0;
  }
  transpose_groups(index, first_group, groups, pool);
}

void ScanFilters::summarize_items(const SearchIndex& index) {
  const auto& items = index.items();
  const auto open_start = static_cast<uint32_t>(index.block_starts().back());
  // Chunks the closed blocks have taken over go; a chunk they cut keeps its
  // map, which covers the rest of it.
  // Nothing is written when no block closed: the ranking reads the chunks
  // without the mutex meanwhile (lone_runs).
  std::erase_if(chunks_, [&](const Chunk& c) { return c.end <= open_start; });
  for (Chunk& c : chunks_) {
    if (c.first < open_start) c.first = open_start;
  }

  for (size_t s = std::max<size_t>(items_, open_start); s < items.size(); ++s) {
    const ItemRecord& r = items[s];
    // A chunk's texts lie all in the mapping or all in the tail, so that it
    // is one contiguous run of text.
    const auto mapped = [&](const ItemRecord& x) { return x.offset < index.mapped_len(); };
    if (chunks_.empty() || chunks_.back().bytes + r.length > kChunkBytes ||
        mapped(items[chunks_.back().end - 1]) != mapped(r)) {
      Chunk c;
      c.first = static_cast<uint32_t>(s);
      c.end = static_cast<uint32_t>(s);
      c.trigrams.assign(BITMAP_WORDS, 0);
      c.pieces.assign(BITMAP_WORDS, 0);
      c.lone.assign(kLoneRunWords, 0);
      chunks_.push_back(std::move(c));
    }
    Chunk& c = chunks_.back();
    add_trigrams(index.text(r), std::span<uint64_t, BITMAP_WORDS>(c.trigrams.data(), BITMAP_WORDS));
    add_word_pieces(index.text(r), c.pieces.data());
    add_lone_runs(index.text(r), c.lone.data());
    c.end = static_cast<uint32_t>(s + 1);
    c.last_offset = r.offset;
    c.bytes += r.length;
  }
  items_ = items.size();
}

void ScanFilters::refresh(const SearchIndex& index, ScanPool* pool) {
  const size_t closed = index.block_starts().size() - 1;
  const bool bitmaps = index.bitmaps().size() >= closed * BITMAP_WORDS;
  if (!still_fits(index) || (closed_ > 0 && bitmaps != bitmaps_)) {
    built_ = true;
    epoch_ = index.epoch();
    closed_ = 0;
    stride_ = 0;
    slices_.clear();
    offsets_.clear();
    chunks_.clear();
    items_ = 0;
    pieces_.clear();
    pieces_taken_ = 0;
    pieces_ready_ = 0;
  }
  if (offsets_.empty() || closed > closed_) summarize_blocks(index, closed, pool);
  summarize_items(index);
}

void ScanFilters::update(const SearchIndex& index, ScanPool* pool) {
  std::lock_guard lock(mutex_);
  refresh(index, pool);
}

ScanFilters::Selection ScanFilters::select(const SearchIndex& index, const ScanWork& work, ScanPool* pool) {
  std::lock_guard lock(mutex_);
  refresh(index, pool);

  Selection sel;
  sel.offsets = &offsets_;
  sel.filters = this;
  const bool narrow = !work.filters.pinboard_filter;
  for (auto c = chunks_.rbegin(); c != chunks_.rend(); ++c) {
    if (c->first >= c->end) continue;
    if (!narrow) {
      sel.unclosed.push_back({c->first, c->end, nullptr});
    } else if (run_may_match(work, c->trigrams.data(), c->pieces.data(), c->first, c->end)) {
      sel.unclosed.push_back({c->first, c->end, c->trigrams.data(), c->pieces.data()});
    }
  }

  const size_t groups = (closed_ + 63) / 64;
  sel.blocks.assign(groups, ~uint64_t{0});
  if (groups > 0 && closed_ % 64 != 0) sel.blocks.back() = (uint64_t{1} << (closed_ % 64)) - 1;
  if (!narrow || !bitmaps_) return sel;
  const auto& starts = index.block_starts();
  std::vector<uint64_t> term_blocks(groups);
  std::vector<uint64_t> word_blocks(groups);
  for (const ScanWork::Term& term : work.per_term) {
    if (!term.trigrams) continue;
    std::fill(term_blocks.begin(), term_blocks.end(), 0);
    for (const std::vector<uint16_t>& bits : *term.trigrams) {
      std::fill(word_blocks.begin(), word_blocks.end(), ~uint64_t{0});
      for (uint16_t bit : bits) {
        const uint64_t* row = slices_.data() + size_t{bit} * stride_;
        for (size_t g = 0; g < groups; ++g) word_blocks[g] &= row[g];
      }
      for (size_t g = 0; g < groups; ++g) term_blocks[g] |= word_blocks[g];
    }
    // A title of the block satisfies the term whatever its texts hold.
    size_t k = 0;
    for (uint32_t slot : term.title_slots) {
      if (slot >= starts[closed_]) break;
      while (starts[k + 1] <= slot) ++k;
      term_blocks[k / 64] |= uint64_t{1} << (k % 64);
    }
    for (size_t g = 0; g < groups; ++g) sel.blocks[g] &= term_blocks[g];
  }
  return sel;
}

bool ScanFilters::make_pieces(const SearchIndex& index, size_t blocks) {
  std::unique_lock lock(mutex_);
  // Another index since the makers started (a compaction): the next
  // selection makes the summaries again with the pool's help, and makers
  // anew, instead of one maker alone.
  if (!still_fits(index)) {
    if (makers_ > 0) --makers_;
    return false;
  }
  refresh(index, nullptr);
  const auto& items = index.items();
  const auto& starts = index.block_starts();
  for (size_t made = 0; made < blocks; ++made) {
    size_t k = closed_;
    while (k > 0 && pieces_[k - 1]->taken) --k;
    if (k == 0) {
      if (makers_ > 0) --makers_;
      return false;
    }
    PieceMap& map = *pieces_[k - 1];
    map.taken = true;
    ++pieces_taken_;
    // The index cannot change while the read lock is held, and with it
    // neither can the maps' list, so the map is filled without the mutex.
    lock.unlock();
    for (uint64_t s = starts[k - 1]; s < starts[k]; ++s) {
      add_word_pieces(index.text(items[s]), map.bits.data());
      add_lone_runs(index.text(items[s]), map.lone.data());
    }
    make_parts(index, static_cast<uint32_t>(starts[k - 1]), static_cast<uint32_t>(starts[k]), map.parts);
    map.ready.store(true, std::memory_order_release);
    lock.lock();
    ++pieces_ready_;
  }
  return true;
}

const uint64_t* ScanFilters::lone_runs(const SearchIndex& index, uint32_t slot) const {
  uint32_t first = 0;
  uint32_t end = 0;
  return lone_runs(index, slot, first, end);
}

const uint64_t* ScanFilters::lone_runs(const SearchIndex& index, uint32_t slot, uint32_t& first,
                                       uint32_t& end) const {
  const auto& starts = index.block_starts();
  if (closed_ > 0 && slot < starts[closed_]) {
    const size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.begin() + closed_ + 1, slot) -
                                         starts.begin()) - 1;
    first = static_cast<uint32_t>(starts[k]);
    end = static_cast<uint32_t>(starts[k + 1]);
    const PieceMap& map = *pieces_[k];
    return map.ready.load(std::memory_order_acquire) ? map.lone.data() : nullptr;
  }
  auto chunk = std::partition_point(chunks_.begin(), chunks_.end(), [&](const Chunk& c) { return c.end <= slot; });
  if (chunk != chunks_.end() && chunk->first <= slot) {
    first = chunk->first;
    end = chunk->end;
    return chunk->lone.data();
  }
  first = slot;
  end = slot + 1;
  return nullptr;
}

bool ScanFilters::pieces_made() {
  std::lock_guard lock(mutex_);
  return built_ && pieces_ready_ >= pieces_.size();
}

size_t ScanFilters::start_making_pieces(size_t makers) {
  std::lock_guard lock(mutex_);
  if (makers_ > 0 || pieces_taken_ >= pieces_.size()) return 0;
  makers_ = makers;
  return makers;
}

}  // namespace v2uvad

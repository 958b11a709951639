#include "v2uvad/scan_filters.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "v2uvad/scan.h"
#include "v2uvad/scan_pool.h"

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

// Calls f(bit) for every piece of `text`: the 4 and the 5 bytes a to z in a
// row ending at each byte.
template <typename F>
void for_each_piece(std::string_view text, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  uint64_t window = 0;  // the last five bytes, the oldest lowest
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t b = p[i];
    if (b < 'a' || b > 'z') {
      run = 0;
      continue;
    }
    window = window >> 8 | uint64_t{b} << 32;
    if (++run >= 4) f(static_cast<uint16_t>((static_cast<uint32_t>(window >> 8) * 0x9E3779B1u) >> 16));
    if (run >= 5) f(static_cast<uint16_t>((window * 0x9E3779B97F4A7C15ull) >> 48));
  }
}

// Whether some term rules the run [first, end) out by `words_in` on its
// map: none of its words has all its trigrams there and no title of the
// run holds one.
bool run_may_match(const ScanWork& work, const uint64_t* map, const uint64_t* pieces, uint32_t first, uint32_t end) {
  for (const ScanWork::Term& term : work.per_term) {
    if (term.words_in(map, pieces) != 0) continue;
    auto title = std::lower_bound(term.title_slots.begin(), term.title_slots.end(), first);
    if (title != term.title_slots.end() && *title < end) continue;
    return false;
  }
  return true;
}

}  // namespace

void add_word_pieces(std::string_view text, uint64_t* map) {
  for_each_piece(text, [map](uint16_t bit) { map[bit >> 6] |= uint64_t{1} << (bit & 63); });
}

std::vector<uint16_t> word_pieces(std::string_view word) {
  std::vector<uint16_t> bits;
  for_each_piece(word, [&bits](uint16_t bit) { bits.push_back(bit); });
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
    pool->share(pool->threads(), work);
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
  std::erase_if(chunks_, [&](const Chunk& c) { return c.end <= open_start; });
  for (Chunk& c : chunks_) c.first = std::max(c.first, open_start);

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
      chunks_.push_back(std::move(c));
    }
    Chunk& c = chunks_.back();
    add_trigrams(index.text(r), std::span<uint64_t, BITMAP_WORDS>(c.trigrams.data(), BITMAP_WORDS));
    add_word_pieces(index.text(r), c.pieces.data());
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
  }
  if (offsets_.empty() || closed > closed_) summarize_blocks(index, closed, pool);
  summarize_items(index);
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
    for (uint64_t s = starts[k - 1]; s < starts[k]; ++s) add_word_pieces(index.text(items[s]), map.bits.data());
    map.ready.store(true, std::memory_order_release);
    lock.lock();
  }
  return true;
}

size_t ScanFilters::start_making_pieces(size_t makers) {
  std::lock_guard lock(mutex_);
  if (makers_ > 0 || pieces_taken_ >= pieces_.size()) return 0;
  makers_ = makers;
  return makers;
}

}  // namespace v2uvad

#pragma once
// What the scans keep of one index between requests, derived in memory from
// it and never written: the closed blocks' trigram bitmaps turned on their
// side (for each trigram bit, one bit per block), so that the blocks a query
// can occur in are found with a few word operations per 64 blocks instead
// of one scattered bitmap read per block; and trigram maps of the texts not
// yet in a closed block (the open block and the tail, up to a few megabytes
// that no file summarizes), cut into chunks, so that a query's scan of them
// skips the chunks where it cannot occur. Beside the trigrams, every block
// and chunk gets a map of its word pieces: each 4 and 5 bytes a to z in a
// row. A misspelt word is mostly made of common trigrams, so the trigram
// bitmaps let every block through and its search would read the whole
// index; its pieces mostly occur nowhere. The chunks' piece maps are made
// with their trigram maps; the blocks' on the scan pool in the background,
// newest first, after the first search. With each piece map comes a map of
// the lone runs of one to three letters, for the ranking: a text of a block
// where a short word never stands alone holds no whole-word occurrence of
// it, so its grade is settled at its first occurrence at a word start
// (query.h), where it would otherwise be read to its end. And a block's
// map comes with its parts (BlockParts): a word whose trigram stands in a
// block once or twice is read in the part of it that holds the trigram, a
// thirty-second of the block, instead of the whole megabyte.
//
// The summaries follow the index as it grows: items and closed blocks are
// only ever appended to it, and a text only ever changes to zeros when its
// item is removed, which a map that still has its bits covers. A
// compaction, the one change that rewrites the texts, moves the index's
// epoch on, and the summaries are built again.
//
// Promises:
//  (1) A block or chunk the selection leaves out holds no item that
//      satisfies every term: the selection is the prefilter of the closed
//      blocks (block_may_match), and the same test on the chunks' maps.
//
// Threads: any. The caller holds the index read lock from `select` until its
// scan ends; the summaries change only in `select`, `update` and
// `make_pieces`, under a mutex of their own, and only when the index
// changed, which the read lock rules out while another scan uses them.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "v2uvad/index/arena.h"

namespace v2uvad {

struct ScanWork;
class ScanPool;

// A run of slots that the scan visits as one unit, with the trigram map
// that covers its texts: a closed block's bitmap, a chunk's map, or none
// when no map may narrow the words looked for in it.
struct ScanRange {
  uint32_t first = 0;
  uint32_t end = 0;
  const uint64_t* trigrams = nullptr;
  const uint64_t* pieces = nullptr;  // its piece map, when one is made (and trigrams are given)
};

// Runs of one to three letters a to z that stand alone (no letter a to z
// before or after them): one bit each, 18,278 in all.
inline constexpr size_t kLoneRunWords = (26 + 26 * 26 + 26 * 26 * 26 + 63) / 64;
// The bit of `word` in a map of lone runs, when it is one to three bytes a to z.
std::optional<uint16_t> lone_run_bit(std::string_view word);
// Sets the bit of every lone run of `text` in a kLoneRunWords-word map.
void add_lone_runs(std::string_view text, uint64_t* map);

// Sets the bit of every piece of `text` (4 and 5 bytes a to z in a row) in a
// 1024-word map.
void add_word_pieces(std::string_view text, uint64_t* map);
// The piece bits of a word: those of its runs of a to z; none when no run
// is 4 bytes long. A text holding the word has every one of them.
std::vector<uint16_t> word_pieces(std::string_view word);

// A closed block cut into parts of about equal text, and for each trigram
// bit that stands in no more than kRare of them the parts that hold it: a
// rare word is read in the few parts its trigrams stand in, not in the whole
// block. A bit left out of the list may stand in any part.
struct BlockParts {
  static constexpr size_t kMost = 32;  // parts in a block, at most
  static constexpr int kRare = 2;      // a bit in more parts is not listed

  std::vector<uint32_t> starts;  // the slot each part begins at, then the block's end
  // Ascending: the bit << 16, the second part that holds it << 8 (the first
  // again when one alone does), the first part.
  std::vector<uint32_t> listed;

  size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
  uint32_t all() const { return count() >= 32 ? ~uint32_t{0} : (uint32_t{1} << count()) - 1; }
  // The parts that may hold trigram bit `bit` (bit i: part i).
  uint32_t holding(uint16_t bit) const {
    const auto it = std::lower_bound(listed.begin(), listed.end(), uint32_t{bit} << 16);
    if (it == listed.end() || *it >> 16 != bit) return all();
    return uint32_t{1} << (*it & 31) | uint32_t{1} << (*it >> 8 & 31);
  }
  // The part that holds `slot`. REQUIRES: starts.front() <= slot < starts.back().
  size_t part_of(uint32_t slot) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), slot) - starts.begin()) - 1;
  }
};

class ScanFilters {
 public:
  // Texts not yet in a closed block are summarized in chunks of about this much.
  static constexpr uint64_t kChunkBytes = 128 << 10;

  struct Selection {
    std::vector<ScanRange> unclosed;  // the chunks that may match, newest first
    std::vector<uint64_t> blocks;     // bit k % 64 of word k / 64: closed block k may match
    // Text offset of each closed block's first item, and the end of the
    // last one's text: block k holds offsets[k + 1] - offsets[k] bytes.
    const std::vector<uint64_t>* offsets = nullptr;
    const ScanFilters* filters = nullptr;  // for block_pieces
  };

  ScanFilters() = default;
  ScanFilters(const ScanFilters&) = delete;
  ScanFilters& operator=(const ScanFilters&) = delete;

  // Brings the summaries up to date with `index` (with the pool's help for
  // a large catch-up) and selects what may hold a match of `work`'s terms.
  // REQUIRES: every call gets the same index (moved on only by appends,
  // removals and compactions), and the index read lock is held while the
  // selection is used.
  Selection select(const SearchIndex& index, const ScanWork& work, ScanPool* pool = nullptr);
  // Brings the summaries up to date with `index` alone, so that the next
  // selection need not. REQUIRES: as for select.
  void update(const SearchIndex& index, ScanPool* pool = nullptr);

  // Closed block k's piece map, or none while it is not made (or k lies
  // beyond the blocks of the last selection, which holds the read lock).
  const uint64_t* block_pieces(size_t k) const {
    if (k >= pieces_.size()) return nullptr;
    const PieceMap& map = *pieces_[k];
    return map.ready.load(std::memory_order_acquire) ? map.bits.data() : nullptr;
  }

  // Closed block k's parts, or none while they are not made (as for
  // block_pieces).
  const BlockParts* block_parts(size_t k) const {
    if (k >= pieces_.size()) return nullptr;
    const PieceMap& map = *pieces_[k];
    return map.ready.load(std::memory_order_acquire) ? &map.parts : nullptr;
  }

  // The map of lone runs of the block or chunk that holds `slot`, or none
  // while it is not made. REQUIRES: the index read lock, held since the
  // last selection, for as long as the map is used.
  const uint64_t* lone_runs(const SearchIndex& index, uint32_t slot) const;
  // The same, with the slots [first, end) whose texts that map covers, or
  // that lie with `slot` where there is no map.
  const uint64_t* lone_runs(const SearchIndex& index, uint32_t slot, uint32_t& first, uint32_t& end) const;

  // Makes the piece maps of up to `blocks` closed blocks that lack one and
  // that no other maker has taken, newest first; whether some are left to
  // take. REQUIRES: the index read lock.
  bool make_pieces(const SearchIndex& index, size_t blocks);
  // How many makers the caller should start (each calling make_pieces until
  // it answers false): `makers` when some block lacks its map and no maker
  // is at work, else 0.
  size_t start_making_pieces(size_t makers);
  // Whether every closed block of the last selection's index has its piece
  // map; false before the first selection.
  bool pieces_made();

 private:
  struct Chunk {
    uint32_t first = 0;
    uint32_t end = 0;
    uint64_t last_offset = 0;  // the text offset of the last item, to notice another index
    uint64_t bytes = 0;
    std::vector<uint64_t> trigrams;
    std::vector<uint64_t> pieces;
    std::vector<uint64_t> lone;
  };
  // Written once, then marked ready; scans read it only once ready.
  struct PieceMap {
    std::atomic<bool> ready{false};
    bool taken = false;  // under the mutex: a maker fills it
    std::array<uint64_t, BITMAP_WORDS> bits{};
    std::array<uint64_t, kLoneRunWords> lone{};
    BlockParts parts;
  };

  void refresh(const SearchIndex& index, ScanPool* pool);
  bool still_fits(const SearchIndex& index) const;
  void summarize_blocks(const SearchIndex& index, size_t closed, ScanPool* pool);
  void transpose_groups(const SearchIndex& index, size_t from, size_t to, ScanPool* pool);
  void summarize_items(const SearchIndex& index);

  std::mutex mutex_;
  bool built_ = false;
  uint64_t epoch_ = 0;
  size_t closed_ = 0;         // closed blocks summarized
  bool bitmaps_ = false;      // whether the index had a bitmap for each of them
  size_t stride_ = 0;         // words per trigram bit in slices_: groups of 64 blocks
  std::vector<uint64_t> slices_;   // slices_[bit * stride_ + g], bit j: block 64 g + j has the trigram
  std::vector<uint64_t> offsets_;  // see Selection::offsets
  std::vector<Chunk> chunks_;      // the texts after the closed blocks, oldest first
  size_t items_ = 0;               // items the summaries have seen
  // One per closed block, made when the block is summarized, so that a
  // scan never sees the list change; filled by make_pieces.
  std::vector<std::unique_ptr<PieceMap>> pieces_;
  size_t pieces_taken_ = 0;
  size_t pieces_ready_ = 0;
  size_t makers_ = 0;
};

}  // namespace v2uvad

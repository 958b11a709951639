#pragma once
// The exact pass over the in-memory search index: the scan that finds the
// newest items matching parsed query terms and filters, the listing of the
// newest items for a request without terms, and the ranking of what was
// found.
//
// The scan visits the index in ranges from the newest items to the oldest:
// the texts appended since the last mapping (the tail), then the open block,
// then each closed block from the last to the first, skipping a closed block
// whose trigram bitmap shows that some term cannot occur in it. The ranges
// are cut into pieces of about 128 KiB of text, newest first, and a piece is
// searched in runs of about 64 KiB from its newest end, stopping as soon as
// it holds its limit. Within a run an anchor term, when there is one, is
// searched as one stretch of text and only the items it hits are examined
// further; otherwise every item is tested. A term of several words (one the
// typo pass widened) has all its words looked for in one pass over a text,
// and in a closed block only the words whose trigrams the block's bitmap
// holds.
//
// The newest pieces run on the calling thread, in steps that double, until a
// few matches (or a fair sample of work) tell the rate of matches, and for as
// long as that rate predicts that the rest of the work is small; the rest
// goes to the scan pool in batches that grow, whose pieces the pool's threads
// take in order, and where a piece gives up as soon as the pieces before it
// hold the limit. A term that matched nothing in the sample (a rare word)
// hands all its remaining candidate blocks over at once; within a batch the
// pieces are handed out in groups of twice the pool's threads, and the
// calling thread polls the cancel check before each piece it takes, so a
// cancelled scan ends within a group however large its batch. Results are
// merged in piece order, so they never depend on thread timing.
//
// Promises:
//  (1) `scan` returns the slots of the newest matching items, newest first,
//      at most `want` of them: exactly the first `want` matches an
//      item-by-item test from the last slot down would find.
//  (2) An occurrence that spans the end of one item's text and the start of
//      the next never makes either item match.
//  (3) Cancellation is polled on the calling thread before each step, before
//      each parallel batch and before each piece it takes in a batch, whose
//      other threads never run more than two groups of twice the pool's
//      threads ahead of it; a cancelled scan returns nothing.
//
// Threads: the caller holds the index read lock (and no apps lock) for the
// whole call; the pool's threads read the index and the working data
// without locks of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "v2uvad/index/arena.h"
#include "v2uvad/search/query.h"
#include "v2uvad/search/scan_filters.h"
#include "v2uvad/search/scan_pool.h"
#include "v2uvad/search/search.h"
#include "v2uvad/text/finder.h"
#include "v2uvad/text/multi_finder.h"

namespace v2uvad {

// The index's times count seconds from this instant, in Unix milliseconds.
inline constexpr int64_t INDEX_EPOCH_MS = INDEX_EPOCH_UNIX * 1000;

// The matches the exact pass collects at most: the effective limit plus the
// offset plus 1, at least 200; saturates instead of wrapping.
uint64_t scan_want(uint64_t limit, uint64_t offset);

// Whether the record passes the request's filters: live, of an admitted
// kind, from an admitted app, on the pinboard asked for, and used at or
// after the second of `since_ms`.
bool passes_filters(const ItemRecord& record, const PreparedQuery& filters);

// One substring finder per word, built once per scan.
class Finder {
 public:
  explicit Finder(std::string_view word) : needle_(word) {}
  // Position of the first occurrence at or after `from`, or npos.
  size_t find(std::string_view text, size_t from = 0) const { return needle_.find(text, from); }
  bool occurs_in(std::string_view text) const { return find(text) != std::string_view::npos; }
  std::string_view word() const { return needle_.bytes(); }

 private:
  Needle needle_;
};

// Word sets of a term: bit i stands for word i; a term's words past the
// 32nd are always in.
using WordMask = uint32_t;
inline constexpr WordMask kAllWords = ~WordMask{0};

// The working data of one scan, built per request. Borrows the index, the
// terms and the filters, which must outlive it.
struct ScanWork {
  struct Term {
    std::vector<Finder> finders;                      // one per word
    std::optional<MultiFinder> multi;                 // every word in one pass, for a term of several
    std::vector<uint32_t> title_slots;                // live slots whose title holds a word, ascending
    std::optional<std::vector<std::vector<uint16_t>>> trigrams;  // per word its bit numbers; none: never rules out
    std::vector<std::vector<uint16_t>> grams;  // per word its piece bits (scan_filters.h), with trigram lists

    // Whether one of the words of `words` occurs in `text`.
    bool occurs_in(std::string_view text, WordMask words = kAllWords) const;
    // The words whose trigram bits are all set in `bitmap`, and their piece
    // bits in `pieces` when given; every word for a term without trigram
    // lists.
    WordMask words_in(const uint64_t* bitmap, const uint64_t* pieces = nullptr) const;
  };

  // `one_pass_words`: see ScanTuning.
  ScanWork(const SearchIndex& index, const QueryTerms& terms, const PreparedQuery& filters,
           bool one_pass_words = true);

  const SearchIndex& index;
  const QueryTerms& terms;
  const PreparedQuery& filters;
  std::vector<Term> per_term;
  std::optional<size_t> anchor;  // the term whose words are searched run by run
  bool one_pass_words = true;
};

// Whether the item satisfies every term but `skipped`. With `words`, only
// the words of words[t] are looked for in the text for term t (the others
// cannot occur in the item's block).
bool item_matches(const ScanWork& work, uint32_t slot, std::optional<size_t> skipped,
                  std::span<const WordMask> words = {});

// How the work of a scan is cut up. The defaults serve the store; tests
// shrink them to drive every path on a small index.
struct ScanTuning {
  uint64_t run_bytes = 64 << 10;             // text searched before the limit is checked again
  uint64_t piece_bytes = 128 << 10;          // text of one unit of work, for the calling thread or the pool
  // Predicted work below which the calling thread goes on alone: about as
  // long as waking the pool's sleeping threads takes.
  uint64_t sequential_bytes = 1 << 20;
  size_t first_batch = 0;                    // pieces of the first parallel batch at least; 0: 4 per pool thread
  uint64_t parallel_rank_bytes = 256 << 10;  // text to rank above which a phrase is scored on the pool
  // false: each word of a term searched on its own in every block the
  // prefilter lets through, the reference the tests compare with.
  bool one_pass_words = true;
  // Text to scan from which the index's letter runs are first asked whether
  // some term can match at all (when the runs are a sixteenth of it or
  // less); 0: always.
  uint64_t runs_test_bytes = 8 << 20;
};

// Whether the slots [first, end), whose texts `map` (a trigram bitmap) and
// `pieces` (their piece map, or none) cover, may hold a match: false when
// some term has no word whose trigrams and pieces are all there and no
// title in the run holds one.
bool run_may_match(const ScanWork& work, const uint64_t* map, const uint64_t* pieces, uint64_t first, uint64_t end);

// The parts of a closed block that may hold a match (bit i: part i): none
// of those left out holds every term, by its text or its title. `map`, the
// block's trigram bitmap when there is one, tells the bits it lacks.
uint32_t parts_may_match(const ScanWork& work, const BlockParts& parts, const uint64_t* map);

// Closed block k's test: false when some term cannot occur in the block.
bool block_may_match(const ScanWork& work, size_t block);

// Whether some term is satisfied by no item: the index's letter runs are
// complete, no title and no app satisfies the term, and each of its words
// is one the runs decide and none of them holds.
bool no_item_can_match(const ScanWork& work);

// The newest matching slots, at most `want`; nothing when cancelled. Without
// a pool every range runs on the calling thread. `memo`, the summaries kept
// for this index (scan_filters.h), narrows the ranges visited; without it
// the closed blocks are tested one by one and the rest is read whole.
std::optional<std::vector<uint32_t>> scan(const SearchIndex& index, const QueryTerms& terms,
                                          const PreparedQuery& filters, uint64_t want, ScanPool* pool,
                                          const CancelCheck& cancel, const ScanTuning& tuning = {},
                                          ScanFilters* memo = nullptr);

struct NewestList {
  std::vector<uint32_t> slots;  // newest first
  bool more = false;            // a further passing item exists
};

// The newest items that pass the filters, after passing over `skip` of them.
NewestList list_newest(const SearchIndex& index, const PreparedQuery& filters, uint64_t skip, uint64_t n);

// Where a scan saw one word first in the texts it found: the first
// occurrence of the terms' word number `word` (counted across them, in
// order) in the text of the i-th slot starts at at[i], or kUnknown.
struct WordStarts {
  static constexpr uint32_t kUnknown = UINT32_MAX;
  size_t word = 0;
  std::vector<uint32_t> at;
};

// The slots' clips scored and sorted best first; with a pool, many texts
// are scored in slices on it. `memo`, the summaries the scan that found the
// slots used, tells which texts cannot hold a short word as a whole word;
// `starts`, one per slot, spares the search for one word's first occurrence.
std::vector<RankedEntry> rank(const SearchIndex& index, const QueryTerms& terms, std::span<const uint32_t> slots,
                              int64_t now_ms, ScanPool* pool = nullptr, const ScanTuning& tuning = {},
                              const ScanFilters* memo = nullptr, const WordStarts* starts = nullptr);

// The exact pass once the filters and terms are known, under the index read
// lock: lists the newest clips when there are no terms, else scans and ranks
// against the time `now_ms` gives once the scan is done, the ranking taking
// from the scan where the anchor's word, when it is a lone word, first
// occurs in each text.
std::optional<SearchHits> exact_hits(const SearchIndex& index, const QueryTerms& terms,
                                     const PreparedQuery& filters, uint64_t limit, uint64_t offset, ScanPool* pool,
                                     const std::function<int64_t()>& now_ms, const CancelCheck& cancel,
                                     const ScanTuning& tuning = {}, ScanFilters* memo = nullptr);

}  // namespace v2uvad

#pragma once
// What the scan's tests share: an index written in a temporary folder, an
// item-by-item scan to compare the fast paths with, and a corpus whose
// blocks differ in their trigrams so that the prefilter rules some out.

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/search/query.h"
#include "v2uvad/search/scan.h"

namespace v2uvad::scan_support {

inline constexpr int64_t kNowMs = 1'700'000'000'000;
inline const std::function<int64_t()> now = [] { return kNowMs; };

struct Item {
  std::string text;
  uint16_t app = 0;
  uint16_t pinboard = 0;
  uint8_t kind = 0;
  uint32_t time = static_cast<uint32_t>(kNowMs / 1000 - INDEX_EPOCH_UNIX);
};

// Items written by an IndexWriter land in the mapping (in closed blocks when
// there is enough text); items added after the open land in the tail. Clip
// id = 1 + the order in which the item was given.
class TestIndex {
 public:
  void mapped(Item item) { mapped_.push_back(std::move(item)); }

  // Writes the mapped items as a compaction or rebuild of `epoch` would.
  SearchIndex& open(uint64_t epoch = 1);
  // REQUIRES: open() was called.
  uint32_t tail(const Item& item);

  SearchIndex& index() { return *index_; }

 private:
  static ItemRecord record(uint32_t id, const Item& item) {
    ItemRecord r;
    r.clip_id = id;
    r.seq = id;
    r.time = item.time;
    r.app_id = item.app;
    r.pinboard_id = item.pinboard;
    r.kind = item.kind;
    return r;
  }

  test_support::TempDir dir_;
  std::vector<Item> mapped_;
  std::unique_ptr<SearchIndex> index_;
  uint32_t next_id_ = 1;
};

QueryTerms parse(std::string_view text, const AppTable& apps = {});

class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {}

  // Each phase of about a block's worth of text draws from its own letters,
  // so that blocks differ in their trigrams and the prefilter rules some out.
  std::string phase_word(int phase) {
    static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
    std::string w;
    const int len = 3 + static_cast<int>(rng_() % 6);
    for (int i = 0; i < len; ++i) w += kLetters[(phase * 5 + rng_() % 7) % 26];
    return w;
  }
  std::string text(int phase, size_t bytes) {
    std::string t;
    while (t.size() < bytes) {
      if (!t.empty()) t += rng_() % 9 == 0 ? "-" : " ";
      t += phase_word(phase);
    }
    return t;
  }
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

// The matching slots of an item-by-item test from the last slot down, at
// most `want`.
std::vector<uint32_t> naive_scan(const SearchIndex& index, const QueryTerms& terms, const PreparedQuery& filters,
                                 uint64_t want);

// Five phases of about 1.2 MB of mapped text, each drawing its words from
// its own letters, then 300 texts in the tail; a quarter of 400 random
// clips removed, the rest titled. Every text lands in `texts`. With `rare`,
// one mapped text in seven ends in a word of any letters, which lands there.
SearchIndex& phased_index(Corpus& c, TestIndex& t, std::vector<std::string>& texts,
                          std::vector<std::string>* rare = nullptr);

// The store's cutting of the work, and two that drive the other paths on a
// small index: runs and pieces of a few items, the pool from the second
// piece on with batches that start at one piece, ranking in slices; and
// pieces of some tens of items with a hand-over at a few tens of kilobytes.
inline const ScanTuning kTunings[] = {
    {},
    {.run_bytes = 100, .piece_bytes = 300, .sequential_bytes = 0, .first_batch = 1, .parallel_rank_bytes = 0,
     .runs_test_bytes = 0},
    {.run_bytes = 4096, .piece_bytes = 20'000, .sequential_bytes = 50'000, .first_batch = 0,
     .parallel_rank_bytes = 10'000, .runs_test_bytes = 0},
};

}  // namespace v2uvad::scan_support

#include "v2uvad/search/scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>
#include <limits>
#include <thread>

namespace v2uvad {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool slot_in(const std::vector<uint32_t>& sorted, uint32_t slot) {
  return std::binary_search(sorted.begin(), sorted.end(), slot);
}

}  // namespace

uint64_t scan_want(uint64_t limit, uint64_t offset) {
  return std::max<uint64_t>(200, saturating_add(saturating_add(effective_limit(limit), offset), 1));
}

bool passes_filters(const ItemRecord& record, const PreparedQuery& filters) {
  if (record.dead()) return false;
  if (filters.kind_mask != 0 && (kind_bit(record.kind) & filters.kind_mask) == 0) return false;
  if (filters.app_filter && !filters.app_filter->contains(record.app_id)) return false;
  if (filters.pinboard_filter && *filters.pinboard_filter != record.pinboard_id) return false;
  if (filters.since_ms) {
    // Whole seconds on both sides, so no product can overflow.
    const int64_t used_s = int64_t{record.time} + INDEX_EPOCH_UNIX;
    if (used_s < floor_div(*filters.since_ms, 1000)) return false;
  }
  return true;
}

ScanWork::ScanWork(const SearchIndex& index_, const QueryTerms& terms_, const PreparedQuery& filters_,
                   bool one_pass_words_)
    : index(index_), terms(terms_), filters(filters_), one_pass_words(one_pass_words_) {
  per_term.reserve(terms.terms.size());
  for (const SearchTerm& term : terms.terms) {
    Term t;
    bool short_word = false;
    for (const std::string& w : term.words) {
      t.finders.emplace_back(w);
      short_word = short_word || w.size() < 3;
    }
    const bool no_empty = std::none_of(term.words.begin(), term.words.end(), [](const auto& w) { return w.empty(); });
    if (one_pass_words && term.words.size() > 1 && term.words.size() <= MultiFinder::kMaxNeedles && no_empty) {
      std::vector<std::string_view> words(term.words.begin(), term.words.end());
      t.multi.emplace(words);
    }
    for (const auto& [clip_id, title] : index.titles()) {
      if (clip_id < 0 || !t.occurs_in(title)) continue;
      const uint32_t slot = index.live_slot(static_cast<uint64_t>(clip_id));
      if (slot != NO_SLOT) t.title_slots.push_back(slot);
    }
    std::sort(t.title_slots.begin(), t.title_slots.end());
    // A term an app satisfies, or with a word too short for a trigram, can
    // match items whose texts hold none of its trigrams.
    if (term.apps.empty() && !short_word) {
      auto& lists = t.trigrams.emplace();
      for (const std::string& w : term.words) t.grams.push_back(word_pieces(w));
      for (const std::string& w : term.words) {
        auto& bits = lists.emplace_back();
        for (size_t p = 0; p + 3 <= w.size(); ++p) {
          bits.push_back(static_cast<uint16_t>(trigram_bit(static_cast<uint8_t>(w[p]), static_cast<uint8_t>(w[p + 1]),
                                                           static_cast<uint8_t>(w[p + 2]))));
        }
      }
    }
    per_term.push_back(std::move(t));
  }

  // The anchor is searched as a run of text, so it must be a term only text
  // and titles can satisfy; the fewest words, then the longest shortest word.
  if (filters.pinboard_filter) return;
  std::optional<std::pair<size_t, size_t>> best;  // (words, shortest word length)
  for (size_t i = 0; i < terms.terms.size(); ++i) {
    const SearchTerm& term = terms.terms[i];
    if (!term.apps.empty() || term.words.empty()) continue;
    size_t shortest = std::numeric_limits<size_t>::max();
    for (const std::string& w : term.words) shortest = std::min(shortest, w.size());
    const size_t words = term.words.size();
    if (!best || words < best->first || (words == best->first && shortest > best->second)) {
      best = {words, shortest};
      anchor = i;
    }
  }
}

bool ScanWork::Term::occurs_in(std::string_view text, WordMask words) const {
  if (multi) return multi->find(text, 0, words).pos != std::string_view::npos;
  for (size_t i = 0; i < finders.size(); ++i) {
    if ((i >= 32 || (words >> i & 1) != 0) && finders[i].occurs_in(text)) return true;
  }
  return false;
}

WordMask ScanWork::Term::words_in(const uint64_t* bitmap, const uint64_t* pieces) const {
  if (!trigrams || trigrams->size() > 32) return kAllWords;
  WordMask in = 0;
  for (size_t i = 0; i < trigrams->size(); ++i) {
    const auto& bits = (*trigrams)[i];
    auto set = [&](uint16_t b) { return (bitmap[b >> 6] >> (b & 63) & 1) != 0; };
    auto piece_set = [&](uint16_t b) { return (pieces[b >> 6] >> (b & 63) & 1) != 0; };
    if (std::all_of(bits.begin(), bits.end(), set) &&
        (pieces == nullptr || std::all_of(grams[i].begin(), grams[i].end(), piece_set))) {
      in |= WordMask{1} << i;
    }
  }
  return in;
}

bool no_item_can_match(const ScanWork& work) {
  const SearchIndex& index = work.index;
  if (!index.runs_complete()) return false;
  for (size_t i = 0; i < work.per_term.size(); ++i) {
    const SearchTerm& term = work.terms.terms[i];
    if (term.words.empty() || !term.apps.empty() || !work.per_term[i].title_slots.empty()) continue;
    const bool nowhere = std::all_of(term.words.begin(), term.words.end(), [&](const std::string& w) {
      return RunSet::decides(w) && !index.runs().any_contains(w);
    });
    if (nowhere) return true;
  }
  return false;
}

bool item_matches(const ScanWork& work, uint32_t slot, std::optional<size_t> skipped, std::span<const WordMask> words) {
  const ItemRecord& record = work.index.items()[slot];
  std::string_view text;
  bool have_text = false;
  for (size_t i = 0; i < work.per_term.size(); ++i) {
    if (skipped && *skipped == i) continue;
    if (work.terms.terms[i].apps.contains(record.app_id)) continue;
    const ScanWork::Term& term = work.per_term[i];
    if (!have_text) {
      text = work.index.text(record);
      have_text = true;
    }
    const WordMask mask = words.empty() ? kAllWords : words[i];
    if ((mask == 0 || !term.occurs_in(text, mask)) && !slot_in(term.title_slots, slot)) return false;
  }
  return true;
}

namespace {

// A matching slot and where the anchor's word occurs first in its text,
// when the scan saw it.
struct Match {
  uint32_t slot = 0;
  uint32_t start = WordStarts::kUnknown;
};

// What a range scanned on the pool sees of the others: it gives up once the
// ranges before it hold the limit, and tells them how many it holds.
class RangeWatch {
 public:
  virtual bool give_up() = 0;
  virtual void holding(size_t found) = 0;

 protected:
  ~RangeWatch() = default;
};

// What an item costs beside its text: its record read and its filters.
constexpr uint64_t kItemCost = 32;
// Matches that tell the rate of matches well enough to predict the rest.
constexpr size_t kSampleMatches = 8;
// Text of the longest step the calling thread takes at once.
constexpr uint64_t kLongestStep = 1 << 20;
// Text of a batch long enough (milliseconds) to wake every helper at once.
constexpr uint64_t kLongBatchBytes = uint64_t{32} << 20;

// The words of each term that can occur in the range by its maps; empty
// (every word) without a map.
std::vector<WordMask> words_in_maps(const ScanWork& work, const ScanRange& range) {
  if (!work.one_pass_words || work.filters.pinboard_filter || range.trigrams == nullptr) return {};
  std::vector<WordMask> words;
  words.reserve(work.per_term.size());
  for (const ScanWork::Term& term : work.per_term) words.push_back(term.words_in(range.trigrams, range.pieces));
  return words;
}

// The newest matches of [first, end) into `found` (descending), until it
// holds `limit` or the watch gives up. Returns the work done: the text bytes
// the finders passed over or tested, and kItemCost per item visited.
uint64_t scan_range_into(const ScanWork& work, const ScanRange& range, uint64_t limit, const ScanTuning& tuning,
                         RangeWatch* watch, std::vector<Match>& found) {
  const uint32_t first = range.first;
  const uint32_t end = range.end;
  if (first >= end || limit == 0) return 0;
  const auto& items = work.index.items();
  const PreparedQuery& f = work.filters;
  const bool selective = f.kind_mask != 0 || f.app_filter || f.since_ms;
  const bool verify = work.per_term.size() > 1;
  const uint64_t run_bytes = std::max<uint64_t>(tuning.run_bytes, 1);
  uint64_t cost = 0;
  // One piece's scratch. Not kept per thread: a thread-local with a
  // destructor is destroyed after its storage was freed when built with
  // MinGW (docs/architecture.md), and a piece's allocations are small next
  // to the text it scans.
  std::vector<Match> run_found;
  std::vector<uint32_t> passing;  // a run's slots that pass a selective filter, newest first
  // Each word is tested against the run's map on its own: one that cannot
  // occur in the run is not looked for in it.
  const std::vector<WordMask> words = words_in_maps(work, range);

  auto item_by_item = [&](uint32_t lo, uint32_t hi) {
    for (uint32_t slot = hi; slot-- > lo && found.size() < limit;) {
      cost += kItemCost;
      if (!passes_filters(items[slot], f)) continue;
      cost += items[slot].length;
      if (item_matches(work, slot, std::nullopt, words)) found.push_back({slot});
    }
  };

  // Runs from the newest end: [lo, hi) holds about run_bytes of text, at
  // least one item.
  for (uint32_t hi = end; hi > first && found.size() < limit;) {
    const uint64_t hi_end = items[hi - 1].offset + items[hi - 1].length;
    const uint64_t target = hi_end > run_bytes ? hi_end - run_bytes : 0;
    auto lo_it = std::partition_point(items.begin() + first, items.begin() + (hi - 1),
                                      [&](const ItemRecord& r) { return r.offset < target; });
    const auto lo = static_cast<uint32_t>(lo_it - items.begin());

    if (!work.anchor) {
      item_by_item(lo, hi);
    } else {
      const size_t anchor = *work.anchor;
      const uint64_t run_start = items[lo].offset;
      bool by_item = false;
      // A selective filter (a rare kind, one app, a recent age) makes the
      // run search read mostly texts the filter rejects anyway; when the
      // items that pass hold under an eighth of the run, testing just those
      // is cheaper and finds the same slots.
      if (selective) {
        passing.clear();
        uint64_t passing_bytes = 0;
        for (uint32_t slot = hi; slot-- > lo;) {
          if (!passes_filters(items[slot], f)) continue;
          passing.push_back(slot);
          passing_bytes += items[slot].length;
        }
        cost += kItemCost * (hi - lo);
        by_item = passing_bytes < (hi_end - run_start) / 8;
      }
      if (by_item) {
        for (size_t k = 0; k < passing.size() && found.size() < limit; ++k) {
          cost += items[passing[k]].length;
          if (item_matches(work, passing[k], std::nullopt, words)) found.push_back({passing[k]});
        }
      } else {
        run_found.clear();
        auto accept = [&](uint32_t slot, uint32_t start = WordStarts::kUnknown) {
          cost += kItemCost;
          if (!passes_filters(items[slot], f)) return;
          if (verify) cost += items[slot].length;
          if (item_matches(work, slot, anchor, words)) run_found.push_back({slot, start});
        };
        // The run's texts are back to back in one buffer, so the first
        // item's text starts the run.
        const std::string_view run(work.index.text(items[lo]).data(), hi_end - run_start);
        const auto begin_it = items.begin() + lo;
        const auto end_it = items.begin() + hi;
        // The last item of the run that starts at or before u holds it.
        auto holder = [&](uint64_t u) {
          return std::partition_point(begin_it, end_it, [&](const ItemRecord& r) { return r.offset <= u; }) - 1;
        };
        const ScanWork::Term& term = work.per_term[anchor];
        const WordMask wanted = words.empty() ? kAllWords : words[anchor];
        if (term.multi) {
          // One pass for all the words. An item is taken at its first
          // occurrence that ends inside it; one that runs past its end
          // leaves the rest of the item to the other words.
          size_t pos = 0;
          while (wanted != 0) {
            const MultiFinder::Hit hit = term.multi->find(run, pos, wanted);
            if (hit.pos == std::string_view::npos) {
              cost += run.size() - std::min(run.size(), pos);
              break;
            }
            cost += hit.pos - pos;
            const uint64_t u = run_start + hit.pos;
            auto it = holder(u);
            const uint64_t item_end = it->offset + it->length;
            bool inside = false;
            for (uint32_t b = hit.needles; b != 0 && !inside; b &= b - 1) {
              inside = item_end >= u + term.multi->needle(static_cast<size_t>(__builtin_ctz(b))).size();
            }
            if (inside) accept(static_cast<uint32_t>(it - items.begin()));
            pos = inside ? static_cast<size_t>(item_end - run_start) : hit.pos + 1;
          }
        } else {
          // A word's first hit in an item is its first occurrence there: the
          // search enters each item at its start or before.
          const bool one_word = term.finders.size() == 1;
          for (size_t w = 0; w < term.finders.size(); ++w) {
            if (w < 32 && (wanted >> w & 1) == 0) continue;
            const Finder& finder = term.finders[w];
            const uint64_t wlen = finder.word().size();
            size_t pos = 0;
            for (;;) {
              const size_t hit = finder.find(run, pos);
              if (hit == std::string_view::npos) {
                cost += run.size() - std::min(run.size(), pos);
                break;
              }
              cost += hit - pos;
              const uint64_t u = run_start + hit;
              auto it = holder(u);
              const uint64_t item_end = it->offset + it->length;
              if (item_end >= u + wlen) {
                const auto start = one_word ? static_cast<uint32_t>(u - it->offset) : WordStarts::kUnknown;
                accept(static_cast<uint32_t>(it - items.begin()), start);
              }
              pos = static_cast<size_t>(std::max(u + 1, item_end) - run_start);
            }
          }
        }
        const auto& titles = work.per_term[anchor].title_slots;
        for (auto it = std::lower_bound(titles.begin(), titles.end(), lo); it != titles.end() && *it < hi; ++it) {
          accept(*it);
        }
        // Newest first; of a slot taken twice (by its title too) the entry
        // that knows where its text holds the word.
        std::sort(run_found.begin(), run_found.end(), [](const Match& a, const Match& b) {
          return a.slot != b.slot ? a.slot > b.slot : a.start < b.start;
        });
        run_found.erase(std::unique(run_found.begin(), run_found.end(),
                                    [](const Match& a, const Match& b) { return a.slot == b.slot; }),
                        run_found.end());
        const size_t take = std::min<size_t>(run_found.size(), limit - found.size());
        found.insert(found.end(), run_found.begin(), run_found.begin() + static_cast<ptrdiff_t>(take));
      }
    }
    hi = lo;
    if (watch != nullptr) {
      watch->holding(found.size());
      if (found.size() < limit && hi > first && watch->give_up()) break;
    }
  }
  return cost;
}

}  // namespace

bool run_may_match(const ScanWork& work, const uint64_t* map, const uint64_t* pieces, uint64_t first, uint64_t end) {
  for (const ScanWork::Term& term : work.per_term) {
    if (term.words_in(map, pieces) != 0) continue;
    auto title = std::lower_bound(term.title_slots.begin(), term.title_slots.end(), first);
    if (title != term.title_slots.end() && *title < end) continue;
    return false;
  }
  return true;
}

uint32_t parts_may_match(const ScanWork& work, const BlockParts& parts, const uint64_t* map) {
  uint32_t may = parts.all();
  if (work.filters.pinboard_filter) return may;
  for (const ScanWork::Term& term : work.per_term) {
    if (!term.trigrams || term.trigrams->size() > 32) continue;
    // Only the words whose trigrams the block has (of a misspelling's many
    // corrections mostly none) are looked up in the list, and a word any
    // part may hold ends the term's search.
    const WordMask in_block = map != nullptr ? term.words_in(map) : kAllWords;
    uint32_t here = 0;
    for (size_t w = 0; w < term.trigrams->size() && here != parts.all(); ++w) {
      if ((in_block >> w & 1) == 0) continue;
      const std::vector<uint16_t>& bits = (*term.trigrams)[w];
      uint32_t word = parts.all();
      for (size_t i = 0; i < bits.size() && word != 0; ++i) word &= parts.holding(bits[i]);
      here |= word;
    }
    for (auto title = std::lower_bound(term.title_slots.begin(), term.title_slots.end(), parts.starts.front());
         title != term.title_slots.end() && *title < parts.starts.back(); ++title) {
      here |= uint32_t{1} << parts.part_of(*title);
    }
    may &= here;
  }
  return may;
}

bool block_may_match(const ScanWork& work, size_t block) {
  const auto& starts = work.index.block_starts();
  const auto& bitmaps = work.index.bitmaps();
  const size_t closed = starts.size() - 1;
  if (work.filters.pinboard_filter || bitmaps.size() < closed * BITMAP_WORDS) return true;
  return run_may_match(work, bitmaps.data() + block * BITMAP_WORDS, nullptr, starts[block], starts[block + 1]);
}

namespace {

uint64_t run_bytes_of(const ItemTable& items, uint32_t first, uint32_t end) {
  return items[end - 1].offset + items[end - 1].length - items[first].offset;
}

// The ranges of a scan, newest first, found as they are needed: most scans
// end in the first few. With the store's summaries the chunks after the
// closed blocks and the closed blocks themselves are those the summaries
// select, and of a block whose parts are made only the parts that may
// match; without them, the tail and the open block whole, and each closed
// block that the prefilter lets through.
class RangeSource {
 public:
  RangeSource(const ScanWork& work, ScanFilters* memo, ScanPool* pool)
      : work_(work), items_(work.index.items()), starts_(work.index.block_starts()) {
    const SearchIndex& index = work.index;
    closed_ = starts_.size() - 1;
    next_block_ = closed_;
    maps_ = !work.filters.pinboard_filter && index.bitmaps().size() >= closed_ * BITMAP_WORDS;
    if (memo != nullptr) {
      selection_ = memo->select(index, work, pool);
      head_ = std::move(selection_.unclosed);
      selected_ = true;
      // The parts narrow the words whose trigrams are rare, and those stand
      // in few blocks; where most blocks may match (a misspelling's many
      // corrections) asking each block's parts would cost more than it saves.
      size_t may = 0;
      for (uint64_t bits : selection_.blocks) may += static_cast<size_t>(std::popcount(bits));
      parts_ = maps_ && 2 * may <= closed_;
      return;
    }
    const auto count = static_cast<uint32_t>(items_.size());
    const auto tail_start = static_cast<uint32_t>(
        std::partition_point(items_.begin(), items_.end(),
                             [&](const ItemRecord& r) { return r.offset < index.mapped_len(); }) -
        items_.begin());
    if (tail_start < count) head_.push_back({tail_start, count, nullptr});
    const auto open_start = static_cast<uint32_t>(starts_.back());
    if (open_start < tail_start) head_.push_back({open_start, tail_start, nullptr});
  }

  std::optional<ScanRange> next() {
    if (next_head_ < head_.size()) return head_[next_head_++];
    while (pending_.empty()) {
      const std::optional<size_t> k = block_below(next_block_);
      if (!k) {
        next_block_ = 0;
        return std::nullopt;
      }
      next_block_ = *k;
      block_ranges(*k, pending_);
    }
    const ScanRange r = pending_.back();
    pending_.pop_back();
    return r;
  }

  // Whether the ranges not yet returned hold more than `bytes` of text.
  bool more_than(uint64_t bytes) const {
    uint64_t sum = 0;
    for (size_t i = next_head_; i < head_.size(); ++i) {
      sum += run_bytes_of(items_, head_[i].first, head_[i].end);
      if (sum > bytes) return true;
    }
    for (const ScanRange& r : pending_) {
      sum += run_bytes_of(items_, r.first, r.end);
      if (sum > bytes) return true;
    }
    for (std::optional<size_t> k = block_below(next_block_); k; k = block_below(*k)) {
      const BlockParts* parts = parts_of(*k);
      if (parts == nullptr) {
        sum += block_bytes(*k);
      } else {
        const uint32_t may = parts_that_may_match(*k, *parts);
        if (may == parts->all()) {
          sum += block_bytes(*k);
        } else {
          for (size_t i = 0; i < parts->count(); ++i) {
            if ((may >> i & 1) != 0) sum += run_bytes_of(items_, parts->starts[i], parts->starts[i + 1]);
          }
        }
      }
      if (sum > bytes) return true;
    }
    return false;
  }

 private:
  // The newest block below `n` that may match.
  std::optional<size_t> block_below(size_t n) const {
    if (!selected_) {
      while (n-- > 0) {
        if (block_may_match(work_, n)) return n;
      }
      return std::nullopt;
    }
    const std::vector<uint64_t>& bits = selection_.blocks;
    while (n > 0) {
      const size_t word = (n - 1) / 64;
      const uint64_t below = bits[word] & (~uint64_t{0} >> (63 - (n - 1) % 64));
      if (below == 0) {
        n = word * 64;
        continue;
      }
      const size_t k = word * 64 + 63 - static_cast<size_t>(__builtin_clzll(below));
      if (pieces_may_match(k)) return k;
      n = k;
    }
    return std::nullopt;
  }

  // A block the trigrams let through is ruled out by its piece map, once
  // the pool has made it, when some term has no word whose pieces are all
  // there and no title in the block.
  bool pieces_may_match(size_t k) const {
    if (!maps_) return true;
    const uint64_t* pieces = selection_.filters->block_pieces(k);
    if (pieces == nullptr) return true;
    return run_may_match(work_, work_.index.bitmaps().data() + k * BITMAP_WORDS, pieces, starts_[k], starts_[k + 1]);
  }

  uint64_t block_bytes(size_t k) const {
    if (selected_) return (*selection_.offsets)[k + 1] - (*selection_.offsets)[k];
    return run_bytes_of(items_, static_cast<uint32_t>(starts_[k]), static_cast<uint32_t>(starts_[k + 1]));
  }

  const BlockParts* parts_of(size_t k) const {
    if (!parts_) return nullptr;
    const BlockParts* parts = selection_.filters->block_parts(k);
    return parts != nullptr && parts->count() > 0 ? parts : nullptr;
  }

  // Asked once a block: more_than asks for the blocks ahead again and again.
  // Blocks are asked for newest first, so the answers are kept in that order.
  uint32_t parts_that_may_match(size_t k, const BlockParts& parts) const {
    auto it = std::partition_point(known_.begin(), known_.end(), [&](const auto& e) { return e.first > k; });
    if (it != known_.end() && it->first == k) return it->second;
    const uint32_t may = parts_may_match(work_, parts, maps_ ? work_.index.bitmaps().data() + k * BITMAP_WORDS : nullptr);
    known_.insert(it, {k, may});
    return may;
  }

  // Closed block k's ranges, oldest first, onto `out`: the block whole, or
  // the runs of its parts that may match.
  void block_ranges(size_t k, std::vector<ScanRange>& out) const {
    const uint64_t* map = maps_ ? work_.index.bitmaps().data() + k * BITMAP_WORDS : nullptr;
    const uint64_t* pieces = map != nullptr && selected_ ? selection_.filters->block_pieces(k) : nullptr;
    const BlockParts* parts = parts_of(k);
    if (parts == nullptr) {
      out.push_back({static_cast<uint32_t>(starts_[k]), static_cast<uint32_t>(starts_[k + 1]), map, pieces});
      return;
    }
    const uint32_t may = parts_that_may_match(k, *parts);
    for (size_t i = 0; i < parts->count();) {
      if ((may >> i & 1) == 0) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < parts->count() && (may >> j & 1) != 0) ++j;
      out.push_back({parts->starts[i], parts->starts[j], map, pieces});
      i = j;
    }
  }

  const ScanWork& work_;
  const ItemTable& items_;
  const std::vector<uint64_t>& starts_;
  size_t closed_ = 0;
  bool maps_ = false;
  bool selected_ = false;
  ScanFilters::Selection selection_;
  std::vector<ScanRange> head_;
  size_t next_head_ = 0;
  bool parts_ = false;  // whether the blocks' parts are asked
  std::vector<ScanRange> pending_;  // the rest of the last block's ranges, newest last
  mutable std::vector<std::pair<size_t, uint32_t>> known_;  // block, its parts_may_match; newest first
  size_t next_block_ = 0;  // blocks at or above it were returned or ruled out
};

// The ranges cut into pieces of about `piece_bytes` of text, newest first:
// the units of work of the calling thread and the pool. Cut as they are
// needed, since most scans end in the first few.
class PieceCutter {
 public:
  PieceCutter(const SearchIndex& index, RangeSource& source, uint64_t piece_bytes)
      : items_(index.items()), source_(source), piece_bytes_(std::max<uint64_t>(piece_bytes, 1)) {
    advance();
  }

  bool done() const { return !range_; }

  // Whether the pieces not handed out yet hold more than `bytes` of text.
  bool left_exceeds(uint64_t bytes) const {
    if (!range_) return false;
    const uint64_t here = run_bytes_of(items_, range_->first, hi_);
    return here > bytes || source_.more_than(bytes - here);
  }

  // The next piece, of about `bytes` of text (the piece size when 0), never
  // beyond the end of its range. REQUIRES: !done().
  ScanRange next(uint64_t bytes = 0) {
    if (bytes == 0) bytes = piece_bytes_;
    const ScanRange r = *range_;
    const uint64_t hi_end = items_[hi_ - 1].offset + items_[hi_ - 1].length;
    const uint64_t target = hi_end > bytes ? hi_end - bytes : 0;
    auto lo_it = std::partition_point(items_.begin() + r.first, items_.begin() + (hi_ - 1),
                                      [&](const ItemRecord& rec) { return rec.offset < target; });
    const ScanRange piece{static_cast<uint32_t>(lo_it - items_.begin()), hi_, r.trigrams, r.pieces};
    hi_ = piece.first;
    if (hi_ <= r.first) advance();
    return piece;
  }

 private:
  void advance() {
    range_ = source_.next();
    if (range_) hi_ = range_->end;
  }

  const ItemTable& items_;
  RangeSource& source_;
  uint64_t piece_bytes_;
  std::optional<ScanRange> range_;
  uint32_t hi_ = 0;
};

// One parallel batch: the calling thread and the pool's threads claim its
// pieces in order, and a piece gives up once the pieces before it hold the
// limit. A piece that gave up is never merged: the pieces before it hold at
// least the limit between them, so the merge stops before it.
//
// The pieces are handed out in groups of twice the pool's threads: the
// calling thread polls the cancel check before each piece it claims and
// opens the group after the one it is in, so the others never wait for it
// while it works; once the check answers true nothing more is claimed, and
// the pieces in hand give up at their next run. A batch of every piece (a
// term the sample did not see) thus still stops within one group.
class Batch {
 public:
  Batch(const ScanWork& work, std::span<const ScanRange> pieces, uint64_t limit, const ScanTuning& tuning,
        size_t group, const CancelCheck& cancel)
      : work_(work),
        pieces_(pieces),
        limit_(limit),
        tuning_(tuning),
        group_(std::max<size_t>(group, 1)),
        cancel_(cancel),
        results_(pieces.size()),
        held_(pieces.size()),
        done_(pieces.size()),
        open_(std::min(pieces.size(), group_)) {}

  // False when the cancel check answered true; the results are then not
  // to be used. `long_work`: see ScanPool::share.
  bool run(ScanPool& pool, bool long_work) {
    caller_ = std::this_thread::get_id();
    pool.share(pieces_.size() - 1, [this] { work(); }, long_work);
    return !cancelled_;
  }

  std::vector<Match>& result(size_t i) { return results_[i]; }

 private:
  // A worker's view of the pieces before the one it scans. Pieces are
  // claimed in order, so those before it are done but for the few still in
  // the other workers' hands: the sum over the done ones at the front is
  // kept, and only the rest is added up at each look.
  class Watch final : public RangeWatch {
   public:
    explicit Watch(Batch& batch) : batch_(batch) {}
    void scanning(size_t index) { index_ = index; }
    bool give_up() override {
      return batch_.stopped_.load(std::memory_order_relaxed) || held_before() >= batch_.limit_;
    }
    void holding(size_t found) override { batch_.held_[index_].store(found, std::memory_order_relaxed); }

    uint64_t held_before() {
      while (settled_ < index_ && batch_.done_[settled_].load(std::memory_order_acquire)) {
        settled_sum_ += batch_.held_[settled_].load(std::memory_order_relaxed);
        ++settled_;
      }
      // A worker held up elsewhere keeps the front from settling; the look
      // then stops after a few pieces, which only means giving up later.
      uint64_t sum = settled_sum_;
      for (size_t j = settled_; j < index_ && j < settled_ + kLookAhead; ++j) {
        sum += batch_.held_[j].load(std::memory_order_relaxed);
      }
      return sum;
    }

   private:
    static constexpr size_t kLookAhead = 64;
    Batch& batch_;
    size_t index_ = 0;
    size_t settled_ = 0;
    uint64_t settled_sum_ = 0;
  };

  // Whether piece i may be scanned: at once for the calling thread, which
  // opens the next group; a pool thread ahead of the open groups waits for
  // the calling thread to open more or to stop.
  bool may_scan(size_t i, bool caller) {
    if (caller) {
      const size_t open = std::min(pieces_.size(), (i / group_ + 2) * group_);
      if (open > open_.load(std::memory_order_relaxed)) open_.store(open, std::memory_order_release);
      return true;
    }
    for (unsigned spins = 0; i >= open_.load(std::memory_order_acquire); ++spins) {
      if (stopped_.load(std::memory_order_relaxed)) return false;
      if (spins < 1024) {
        cpu_relax();
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  }

  void work() {
    const bool caller = std::this_thread::get_id() == caller_;
    if (caller) {
      work_pieces(true);
      // Whatever the others hold may be scanned now, or they would wait
      // for a thread that claims nothing more.
      open_.store(pieces_.size(), std::memory_order_release);
    } else {
      work_pieces(false);
    }
  }

  void work_pieces(bool caller) {
    Watch watch(*this);
    for (;;) {
      if (caller && cancel_ && cancel_()) {
        cancelled_ = true;
        stopped_.store(true, std::memory_order_relaxed);
      }
      if (stopped_.load(std::memory_order_relaxed)) return;
      const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= pieces_.size()) return;
      if (!may_scan(i, caller)) return;
      watch.scanning(i);
      // Later pieces are not needed either once these are not.
      if (watch.held_before() >= limit_) return;
      scan_range_into(work_, pieces_[i], limit_, tuning_, &watch, results_[i]);
      held_[i].store(results_[i].size(), std::memory_order_relaxed);
      done_[i].store(true, std::memory_order_release);
    }
  }

  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  const ScanWork& work_;
  std::span<const ScanRange> pieces_;
  const uint64_t limit_;
  const ScanTuning& tuning_;
  const size_t group_;
  const CancelCheck& cancel_;
  std::vector<std::vector<Match>> results_;
  std::vector<std::atomic<uint64_t>> held_;
  std::vector<std::atomic<bool>> done_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> open_;  // pieces below it may be claimed
  std::atomic<bool> stopped_{false};
  std::thread::id caller_;
  bool cancelled_ = false;  // written and read by the calling thread only
};

}  // namespace

namespace {

std::optional<std::vector<Match>> scan_matches(const ScanWork& work, uint64_t want, ScanPool* pool,
                                               const CancelCheck& cancel, const ScanTuning& tuning,
                                               ScanFilters* memo) {
  const SearchIndex& index = work.index;
  std::vector<Match> found;
  if (want == 0) return found;
  RangeSource source(work, memo, pool);
  PieceCutter pieces(index, source, tuning.piece_bytes);
  found.reserve(std::min<uint64_t>(want, index.items().size()));
  auto cancelled = [&] { return cancel && cancel(); };
  // One search of the runs before reading much text for a word that no text
  // may hold: trigram bitmaps let through a word made of common pieces.
  const bool ask_runs =
      tuning.runs_test_bytes == 0 ||
      pieces.left_exceeds(std::max<uint64_t>(tuning.runs_test_bytes, 16 * index.runs().bytes()));
  if (ask_runs && no_item_can_match(work)) return found;

  // What the matches still wanted will take at the rate seen so far, in
  // work (see scan_range_into) or in text; all that is left while nothing
  // matched.
  uint64_t cost = 0;
  uint64_t text = 0;
  auto predicted = [&](uint64_t so_far) -> uint64_t {
    if (found.empty()) return std::numeric_limits<uint64_t>::max();
    const double per_match = static_cast<double>(so_far) / static_cast<double>(found.size());
    const double need = static_cast<double>(want - found.size());
    return static_cast<uint64_t>(std::min(need * per_match, 1e18));
  };

  uint64_t step = tuning.piece_bytes;
  while (!pieces.done()) {
    // The newest pieces run here until they tell the rate of matches: a
    // few matches, or a fair sample of work. A term that matched nothing in
    // such a sample is taken for a rare one, and the rest goes to the pool
    // at once.
    const bool sampling = found.size() < kSampleMatches && cost < tuning.sequential_bytes;
    if (pool && !sampling && predicted(cost) > tuning.sequential_bytes &&
        pieces.left_exceeds(tuning.sequential_bytes)) {
      break;
    }
    if (cancelled()) return std::nullopt;
    // Each step here twice the one before: a scan that stays on this thread
    // is cut up no more than it needs for the decision above.
    const ScanRange piece = pieces.next(step);
    step = std::min(2 * step, kLongestStep);
    cost += scan_range_into(work, piece, want, tuning, nullptr, found);
    if (found.size() >= want) return found;
    text += run_bytes_of(index.items(), piece.first, piece.end);
  }
  if (pieces.done()) return found;

  // Enough pieces for the text predicted (all of them for a term not seen
  // yet), at least the first batch, twice as many each batch after.
  size_t batch = tuning.first_batch != 0 ? tuning.first_batch : 4 * size_t{pool->threads()};
  uint64_t cover = predicted(text);
  cover = cover > std::numeric_limits<uint64_t>::max() / 2 ? cover : cover + cover / 2;
  const size_t group = 2 * size_t{pool->threads()};
  std::vector<ScanRange> taken;
  while (!pieces.done()) {
    if (cancelled()) return std::nullopt;
    taken.clear();
    uint64_t taken_bytes = 0;
    while (!pieces.done() && (taken.size() < batch || taken_bytes < cover)) {
      taken.push_back(pieces.next());
      taken_bytes += run_bytes_of(index.items(), taken.back().first, taken.back().end);
    }
    cover = 0;
    Batch b(work, taken, want - found.size(), tuning, group, cancel);
    if (!b.run(*pool, taken_bytes > kLongBatchBytes)) return std::nullopt;
    for (size_t i = 0; i < taken.size(); ++i) {
      const std::vector<Match>& matches = b.result(i);
      found.insert(found.end(), matches.begin(), matches.end());
      if (found.size() >= want) {
        found.resize(want);
        return found;
      }
    }
    batch = 2 * taken.size();
  }
  return found;
}

std::vector<uint32_t> slots_of(const std::vector<Match>& matches) {
  std::vector<uint32_t> slots;
  slots.reserve(matches.size());
  for (const Match& m : matches) slots.push_back(m.slot);
  return slots;
}

}  // namespace

std::optional<std::vector<uint32_t>> scan(const SearchIndex& index, const QueryTerms& terms,
                                          const PreparedQuery& filters, uint64_t want, ScanPool* pool,
                                          const CancelCheck& cancel, const ScanTuning& tuning, ScanFilters* memo) {
  const ScanWork work(index, terms, filters, tuning.one_pass_words);
  auto found = scan_matches(work, want, pool, cancel, tuning, memo);
  if (!found) return std::nullopt;
  return slots_of(*found);
}

NewestList list_newest(const SearchIndex& index, const PreparedQuery& filters, uint64_t skip, uint64_t n) {
  NewestList list;
  const auto& items = index.items();
  list.slots.reserve(std::min<uint64_t>(n, items.size()));
  uint64_t passed_over = 0;
  for (size_t slot = items.size(); slot-- > 0;) {
    if (!passes_filters(items[slot], filters)) continue;
    if (passed_over < skip) {
      ++passed_over;
    } else if (list.slots.size() < n) {
      list.slots.push_back(static_cast<uint32_t>(slot));
    } else {
      list.more = true;
      break;
    }
  }
  return list;
}

std::vector<RankedEntry> rank(const SearchIndex& index, const QueryTerms& terms, std::span<const uint32_t> slots,
                              int64_t now_ms, ScanPool* pool, const ScanTuning& tuning, const ScanFilters* memo,
                              const WordStarts* starts) {
  std::vector<RankedEntry> entries(slots.size());
  static const std::string kNoTitle;
  // The short words, by their place among all the terms' words, and their
  // bits in the maps of lone runs.
  std::vector<std::pair<uint32_t, uint16_t>> short_words;
  if (memo != nullptr) {
    uint32_t counted = 0;
    for (const SearchTerm& term : terms.terms) {
      for (const std::string& w : term.words) {
        if (counted < 32) {
          if (auto bit = lone_run_bit(w)) short_words.emplace_back(counted, *bit);
        }
        ++counted;
      }
    }
  }
  const std::vector<Needle> needles = terms.needles();
  auto first_of = [&](size_t i) -> size_t {
    if (starts == nullptr || starts->at[i] == WordStarts::kUnknown) return std::string_view::npos;
    return starts->at[i];
  };
  // The map of lone runs last asked for and the slots [first, end) it covers.
  struct LoneMap {
    const uint64_t* map = nullptr;
    uint32_t first = 0;
    uint32_t end = 0;
  };
  auto score_one = [&](size_t i, LoneMap& lone) {
    const ItemRecord& record = index.items()[slots[i]];
    const int64_t clip_id = record.clip_id;
    // Most clips have no title: the map is not asked when it is empty.
    const std::string* title = &kNoTitle;
    if (!index.titles().empty()) {
      if (auto it = index.titles().find(clip_id); it != index.titles().end()) title = &it->second;
    }
    const int64_t used_ms = int64_t{record.time} * 1000 + INDEX_EPOCH_MS;
    uint32_t not_whole = 0;
    if (!short_words.empty()) {
      // The slots come newest first, mostly many from one block or chunk.
      if (slots[i] < lone.first || slots[i] >= lone.end) {
        lone.map = memo->lone_runs(index, slots[i], lone.first, lone.end);
      }
      if (lone.map != nullptr) {
        for (const auto& [at, bit] : short_words) {
          if ((lone.map[bit >> 6] >> (bit & 63) & 1) == 0) not_whole |= uint32_t{1} << at;
        }
      }
    }
    const float score = terms.score(index.text(record), *title, record.app_id, now_ms - used_ms,
                                    record.pinboard_id != 0, not_whole, needles,
                                    starts != nullptr ? starts->word : SIZE_MAX, first_of(i));
    entries[i] = {score, clip_id};
  };
  uint64_t bytes = 0;
  // Only a phrase reads whole texts; single words mostly stop at their first whole-word hit.
  if (pool && pool->threads() > 1 && terms.phrase) {
    for (uint32_t slot : slots) bytes += index.items()[slot].length;
  }
  if (bytes > tuning.parallel_rank_bytes) {
    // Slices of consecutive entries, claimed in turn; each entry is written
    // by one slice only.
    const size_t slices = std::min<size_t>(slots.size(), 4 * size_t{pool->threads()});
    std::atomic<size_t> next{0};
    pool->share(slices - 1, [&] {
      LoneMap lone;
      for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < slices;) {
        for (size_t i = slots.size() * k / slices; i < slots.size() * (k + 1) / slices; ++i) score_one(i, lone);
      }
    });
  } else {
    LoneMap lone;
    for (size_t i = 0; i < slots.size(); ++i) score_one(i, lone);
  }
  std::sort(entries.begin(), entries.end(),
            [](const RankedEntry& a, const RankedEntry& b) { return rank_before(a, b); });
  return entries;
}

std::optional<SearchHits> exact_hits(const SearchIndex& index, const QueryTerms& terms,
                                     const PreparedQuery& filters, uint64_t limit, uint64_t offset, ScanPool* pool,
                                     const std::function<int64_t()>& now_ms, const CancelCheck& cancel,
                                     const ScanTuning& tuning, ScanFilters* memo) {
  SearchHits hits;
  if (terms.terms.empty()) {
    NewestList list = list_newest(index, filters, 0, saturating_add(effective_limit(limit), offset));
    hits.ids.reserve(list.slots.size());
    for (uint32_t slot : list.slots) hits.ids.push_back(index.items()[slot].clip_id);
    hits.more = list.more;
    return hits;
  }
  const uint64_t want = scan_want(limit, offset);
  const ScanWork work(index, terms, filters, tuning.one_pass_words);
  auto found = scan_matches(work, want, pool, cancel, tuning, memo);
  if (!found) return std::nullopt;
  const std::vector<uint32_t> slots = slots_of(*found);
  // The ranking reads each text again for the grades of its words; the
  // anchor's first occurrence it need not look for where the scan saw it.
  std::optional<WordStarts> starts;
  if (work.anchor && terms.terms[*work.anchor].words.size() == 1) {
    size_t word = 0;
    for (size_t t = 0; t < *work.anchor; ++t) word += terms.terms[t].words.size();
    starts.emplace().word = word;
    starts->at.reserve(found->size());
    for (const Match& m : *found) starts->at.push_back(m.start);
  }
  std::vector<RankedEntry> ranked =
      rank(index, terms, slots, now_ms(), pool, tuning, memo, starts ? &*starts : nullptr);
  hits.ids.reserve(ranked.size());
  for (const RankedEntry& entry : ranked) hits.ids.push_back(entry.clip_id);
  hits.more = slots.size() >= want;
  return hits;
}

}  // namespace v2uvad

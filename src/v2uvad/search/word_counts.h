#pragma once
// The word rule of the typo vocabulary, and the counts a vocabulary build
// gathers with it: for every word the number of texts that hold it.
//
// A build meets every word of every live text, so the counts keep a table
// of their own: open addressing over one byte arena, each occurrence hashed
// once, and each entry stamped with the last text that counted it, so a
// word that stands several times in a text counts once without a set per
// text. The cost is linear in the text, whatever the number of words.
//
// Promises:
//  (1) A word is a maximal run of 4 to 24 bytes a-z; every other byte
//      separates (each byte of a multi-byte UTF-8 character is 0x80 or
//      above, so it separates exactly as the decoded character would), and
//      a longer run yields nothing.
//  (2) Counts saturate at 4,294,967,295.
//
// Not thread-safe: a build owns its counts.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "v2uvad/index/run_set.h"
#include "v2uvad/index/slot_table.h"

namespace v2uvad {

inline constexpr size_t kMinWordLen = 4;
inline constexpr size_t kMaxWordLen = 24;

// Calls on_word(std::string_view) for every word of `text`, in text order:
// the letter runs (run_set.h) no longer than kMaxWordLen.
static_assert(kMinWordLen == kMinRunLen);
template <typename F>
void for_each_word(std::string_view text, F&& on_word) {
  for_each_run(text, [&](std::string_view run) {
    if (run.size() <= kMaxWordLen) on_word(run);
  });
}

class WordCounts {
 public:
  WordCounts() = default;
  WordCounts(std::initializer_list<std::pair<std::string_view, uint32_t>> counts);

  // Adds one to the count of every distinct word of `text`, inserting new
  // words with 1.
  void count_text(std::string_view text);
  // The word's count, inserted with 0 when new.
  uint32_t& operator[](std::string_view word);
  // The count of a word present. REQUIRES: contains(word).
  uint32_t at(std::string_view word) const;
  bool contains(std::string_view word) const { return find(word, hash(word)) != kNone; }
  // Adds every count of `other` (saturating).
  void merge(const WordCounts& other);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Every word with its count, ascending by the bytes of the word; the views
  // point into the counts.
  std::vector<std::pair<std::string_view, uint32_t>> sorted() const;

  friend bool operator==(const WordCounts& a, const WordCounts& b);

 private:
  struct Entry {
    uint32_t at = 0;    // the word's bytes in bytes_
    uint32_t len = 0;
    uint32_t count = 0;
    uint32_t hash = 0;
    uint64_t text = 0;  // the last text that counted it
  };
  static constexpr uint32_t kNone = kEmptySlot;

  static uint32_t hash(std::string_view word);
  std::string_view word_of(const Entry& e) const { return std::string_view(bytes_).substr(e.at, e.len); }
  // The entry of `word`, or kNone.
  uint32_t find(std::string_view word, uint32_t h) const;
  // The entry of `word`, inserted with count 0 when new.
  Entry& find_or_insert(std::string_view word, uint32_t h);
  void grow();

  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> table_;  // entry numbers, kNone for an empty place; size a power of two
  uint64_t texts_ = 0;           // texts counted so far
};

// Adds one to the count of every distinct word of `text` (a word standing
// twice in it adds one), inserting new words with 1.
inline void count_words(WordCounts& counts, std::string_view text) { counts.count_text(text); }

}  // namespace v2uvad

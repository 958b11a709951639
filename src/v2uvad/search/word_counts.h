#pragma once
// The word rule of the typo vocabulary, and the counts a vocabulary build
// gathers with it: for every word the number of texts that hold it.
//
// A build meets every word of every live text, so the counts keep a table
// of their own, and the cost is linear in the text, whatever the number of
// words: a text's letter runs are found 64 bytes at a time; a word is hashed
// and compared as the three 8-byte words that hold its (at most 24) bytes;
// each word's entry lives in its place of an open-addressing table, so that
// a lookup reads one place (the text streaming by keeps pushing the table
// out of the nearer caches); and each entry is stamped with the last text
// that counted it, so a word that stands several times in a text counts
// once without a set per text.
//
// Promises:
//  (1) A word is a maximal run of 4 to 24 bytes a-z; every other byte
//      separates (each byte of a multi-byte UTF-8 character is 0x80 or
//      above, so it separates exactly as the decoded character would), and
//      a longer run yields nothing.
//  (2) Counts saturate at 4,294,967,295.
//
// Not thread-safe: a build owns its counts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "v2uvad/index/run_set.h"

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
  bool contains(std::string_view word) const { return find(word) != nullptr; }
  // Adds every count of `other` (saturating).
  void merge(const WordCounts& other);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every word with its count, ascending by the bytes of the word; the views
  // point into the counts.
  std::vector<std::pair<std::string_view, uint32_t>> sorted() const;

  friend bool operator==(const WordCounts& a, const WordCounts& b);

 private:
  // A word's bytes in three little-endian 8-byte words, zero beyond its end.
  using Key = std::array<uint64_t, 3>;
  static constexpr uint32_t kFree = UINT32_MAX;
  // One place of the table: a word's entry, or free (len kFree).
  struct Entry {
    Key key{};
    uint32_t len = kFree;
    uint32_t count = 0;
    uint32_t hash = 0;
    uint32_t text = 0;  // the serial of the last text that counted it
    uint32_t at = 0;    // the word's bytes in bytes_
  };

  static Key key_of(std::string_view word);
  static uint32_t hash(const Key& key, size_t len);
  static uint32_t hash(std::string_view word) { return hash(key_of(word), word.size()); }
  std::string_view word_of(const Entry& e) const { return std::string_view(bytes_).substr(e.at, e.len); }
  // The place of `word` (whose key is `key`): its entry, or the free place
  // where it would go. REQUIRES: the table has a free place.
  size_t place_of(std::string_view word, const Key& key, uint32_t h) const;
  // The entry of `word`, or none.
  const Entry* find(std::string_view word) const;
  // The entry of `word`, inserted with count 0 when new.
  Entry& find_or_insert(std::string_view word, const Key& key, uint32_t h);
  // Puts `word` into the free place `e`, with count 0.
  void fill(Entry& e, std::string_view word, const Key& key, uint32_t h);
  // Makes room for one more entry.
  void reserve_one() {
    if ((size_ + 1) * 2 > table_.size()) grow();
  }
  void grow();
  // The serial of a new text.
  uint32_t next_text();

  std::string bytes_;
  std::vector<Entry> table_;  // size a power of two, at most half full
  size_t size_ = 0;           // entries in the table
  uint32_t texts_ = 0;        // serial of the last text counted; 0 stamps no text
};

// Adds one to the count of every distinct word of `text` (a word standing
// twice in it adds one), inserting new words with 1.
inline void count_words(WordCounts& counts, std::string_view text) { counts.count_text(text); }

}  // namespace v2uvad

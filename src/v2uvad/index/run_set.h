#pragma once
// The distinct letter runs of the index texts: every maximal run of at least
// kMinRunLen bytes a-z, whatever its length. A word made of such bytes alone
// occurs in a text only inside one of the text's runs, so a word that no run
// of a complete set contains occurs in no text at all. The scan asks this
// before it reads gigabytes for a word whose trigrams are all common, such
// as a misspelling made of common syllables, which no trigram bitmap can
// rule out.
//
// One byte arena holds every run once, each followed by a 0 byte, so one
// substring search over the arena answers for every run at once; an
// open-addressing table over the arena keeps the runs distinct.
//
// Not thread-safe: the index keeps it behind its lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/index/slot_table.h"

namespace v2uvad {

inline constexpr size_t kMinRunLen = 4;
// Past this many bytes of runs a set is full: texts of mostly distinct
// letter strings would make it as large as the texts, and a search over it
// would cost as much as the scan it spares.
inline constexpr uint64_t kMaxRunBytes = uint64_t{256} << 20;

// Calls on_run(std::string_view) for every maximal run of kMinRunLen or more
// bytes a-z of `text`, in text order.
template <typename F>
void for_each_run(std::string_view text, F&& on_run) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= 'a' && text[i] <= 'z') continue;
    if (i - start >= kMinRunLen) on_run(text.substr(start, i - start));
    start = i + 1;
  }
}

class RunSet {
 public:
  explicit RunSet(uint64_t max_bytes = kMaxRunBytes) : max_bytes_(max_bytes) {}

  // Whether a complete set can tell if `word` occurs in the texts: it has
  // kMinRunLen bytes or more, all a-z.
  static bool decides(std::string_view word);

  // Adds every run of `text` not yet held; nothing once full.
  void add_text(std::string_view text);
  // Adds every run of `other`; nothing once full.
  void merge(const RunSet& other);
  // Whether some run holds `word` as a substring. REQUIRES: decides(word).
  bool any_contains(std::string_view word) const;

  // The runs of an arena as arena() gives it; none when it is not one: a
  // piece that is no run, or a last run without its 0 byte.
  static std::optional<RunSet> from_arena(std::string_view arena);
  // Every run, each followed by a 0 byte, in the order they came.
  std::string_view arena() const { return bytes_; }

  size_t size() const { return entries_.size(); }
  // Bytes of the arena: the runs and their separators.
  uint64_t bytes() const { return bytes_.size(); }
  // Whether a run was refused for the size cap: the set no longer holds
  // every run it was given.
  bool full() const { return full_; }

 private:
  struct Entry {
    uint64_t at = 0;  // the run's first byte in bytes_
    uint32_t len = 0;
    uint32_t hash = 0;
  };
  static constexpr uint32_t kNone = kEmptySlot;

  static uint32_t hash(std::string_view run);
  std::string_view run_of(const Entry& e) const { return std::string_view(bytes_).substr(e.at, e.len); }
  void add(std::string_view run, uint32_t h);
  void grow();

  uint64_t max_bytes_;
  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> table_;  // entry numbers, kNone for an empty place; size a power of two
  bool full_ = false;
};

}  // namespace v2uvad

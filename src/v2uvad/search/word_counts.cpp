#include "v2uvad/search/word_counts.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace v2uvad {
namespace {

uint32_t add_saturating(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

WordCounts::WordCounts(std::initializer_list<std::pair<std::string_view, uint32_t>> counts) {
  for (const auto& [word, n] : counts) (*this)[word] = n;
}

uint32_t WordCounts::hash(std::string_view word) {
  // Words are at most 24 bytes: three words of eight, zero-filled.
  uint64_t w[3] = {0, 0, 0};
  std::memcpy(w, word.data(), std::min(word.size(), sizeof w));
  uint64_t h = (w[0] * 0x9E3779B97F4A7C15ull) ^ (w[1] * 0xC2B2AE3D27D4EB4Full) ^ (w[2] * 0x165667B19E3779F9ull);
  h ^= word.size();
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

uint32_t WordCounts::find(std::string_view word, uint32_t h) const {
  if (table_.empty()) return kNone;
  const size_t mask = table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const uint32_t e = table_[i];
    if (e == kNone) return kNone;
    const Entry& entry = entries_[e];
    if (entry.hash == h && word_of(entry) == word) return e;
  }
}

WordCounts::Entry& WordCounts::find_or_insert(std::string_view word, uint32_t h) {
  if ((entries_.size() + 1) * 2 > table_.size()) grow();
  const size_t mask = table_.size() - 1;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const uint32_t e = table_[i];
    if (e == kNone) break;
    Entry& entry = entries_[e];
    if (entry.hash == h && word_of(entry) == word) return entry;
  }
  table_[i] = static_cast<uint32_t>(entries_.size());
  Entry& entry = entries_.emplace_back();
  entry.at = static_cast<uint32_t>(bytes_.size());
  entry.len = static_cast<uint32_t>(word.size());
  entry.hash = h;
  bytes_.append(word);
  return entry;
}

void WordCounts::grow() { grow_slots(table_, entries_); }

void WordCounts::count_text(std::string_view text) {
  const uint64_t serial = ++texts_;
  for_each_word(text, [&](std::string_view word) {
    Entry& e = find_or_insert(word, hash(word));
    if (e.text == serial) return;
    e.text = serial;
    e.count = add_saturating(e.count, 1);
  });
}

uint32_t& WordCounts::operator[](std::string_view word) { return find_or_insert(word, hash(word)).count; }

uint32_t WordCounts::at(std::string_view word) const {
  const uint32_t e = find(word, hash(word));
  if (e == kNone) throw std::out_of_range("WordCounts::at: no such word");
  return entries_[e].count;
}

void WordCounts::merge(const WordCounts& other) {
  for (const Entry& theirs : other.entries_) {
    Entry& ours = find_or_insert(other.word_of(theirs), theirs.hash);
    ours.count = add_saturating(ours.count, theirs.count);
  }
}

std::vector<std::pair<std::string_view, uint32_t>> WordCounts::sorted() const {
  std::vector<std::pair<std::string_view, uint32_t>> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.emplace_back(word_of(e), e.count);
  std::sort(out.begin(), out.end());
  return out;
}

bool operator==(const WordCounts& a, const WordCounts& b) {
  if (a.size() != b.size()) return false;
  for (const WordCounts::Entry& e : a.entries_) {
    const uint32_t other = b.find(a.word_of(e), e.hash);
    if (other == WordCounts::kNone || b.entries_[other].count != e.count) return false;
  }
  return true;
}

}  // namespace v2uvad

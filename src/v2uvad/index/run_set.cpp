/*
 * Collects the distinct letter runs of texts in one byte arena and answers substring questions
 * over it. Runs from texts, from other sets and from a saved arena all pass through `add`, which
 * finds duplicates by hash and then by bytes. Once it refuses a run, later adds do nothing, so a
 * miss in `any_contains` proves absence only while the set is not full.
 */
#include "v2uvad/index/run_set.h"

#include <algorithm>
#include <cstring>

#include "v2uvad/text/finder.h"

namespace v2uvad {

bool RunSet::decides(std::string_view word) {
  return word.size() >= kMinRunLen && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

uint32_t RunSet::hash(std::string_view run) {
  // Seeding with the length keeps the zero padding of the last partial word from making runs of
  // different lengths alike.
  uint64_t h = run.size() * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= run.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, run.data() + i, 8);
    h = (h ^ w) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
  }
  uint64_t w = 0;
  std::memcpy(&w, run.data() + i, run.size() - i);
  h = (h ^ w) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

void RunSet::add(std::string_view run, uint32_t h) {
  if (full_) return;
  // Duplicates are looked up before the cap is checked, so a run already held never marks the set
  // full.
  if (!table_.empty()) {
    const size_t mask = table_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t e = table_[i];
      if (e == kNone) break;
      if (entries_[e].hash == h && run_of(entries_[e]) == run) return;
    }
  }
  if (bytes_.size() + run.size() + 1 > max_bytes_ || entries_.size() + 1 >= kNone / 2) {
    full_ = true;
    return;
  }
  // At most half the slots are used, so probing always meets an empty one: 1,024 slots grow at the
  // 513th run.
  if ((entries_.size() + 1) * 2 > table_.size()) grow();
  const size_t mask = table_.size() - 1;
  size_t i = h & mask;
  while (table_[i] != kNone) i = (i + 1) & mask;
  table_[i] = static_cast<uint32_t>(entries_.size());
  entries_.push_back({bytes_.size(), static_cast<uint32_t>(run.size()), h});
  bytes_.append(run);
  bytes_.push_back('\0');
}

void RunSet::grow() { grow_slots(table_, entries_); }

void RunSet::add_text(std::string_view text) {
  for_each_run(text, [&](std::string_view run) { add(run, hash(run)); });
}

std::optional<RunSet> RunSet::from_arena(std::string_view arena) {
  RunSet set;
  size_t start = 0;
  while (start < arena.size()) {
    const size_t end = arena.find('\0', start);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view run = arena.substr(start, end - start);
    if (!decides(run)) return std::nullopt;
    set.add(run, hash(run));
    start = end + 1;
  }
  if (set.full_) return std::nullopt;
  return set;
}

void RunSet::merge(const RunSet& other) {
  for (const Entry& e : other.entries_) add(other.run_of(e), e.hash);
  // Runs that `other` refused are missing here too.
  if (other.full_) full_ = true;
}

bool RunSet::any_contains(std::string_view word) const {
  // The separators hold no letter, so no occurrence spans two runs.
  return find_bytes(bytes_, word) != std::string_view::npos;
}

}  // namespace v2uvad

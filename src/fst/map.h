#pragma once
// A compact, immutable, sorted map from byte strings to unsigned 64-bit
// values: the keys are front-coded (each stores only what differs from the
// key before it) with a full key at every restart point, so lookups binary
// search the restart points and then scan one short block. The layout is in
// map_format.h.
//
// `MapBuilder` takes keys in strictly ascending byte order and produces the
// serialised bytes; `Map::load` takes such bytes (owning them) and checks
// them completely, so that a damaged or hostile buffer is an error and never
// an out-of-bounds read later. `Map::stream` walks the keys in ascending
// order under an automaton (automaton.h), skipping every key below a prefix
// the automaton rejects without decoding it.
//
// Thread-safe: a loaded `Map` is immutable and may be read by any number of
// threads at once; copies share one buffer. A `MapBuilder` belongs to one
// thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "fst/automaton.h"
#include "fst/error.h"

namespace fst {

class MapBuilder {
 public:
  MapBuilder();

  // Adds a key. Errors: `Errc::DuplicateKey` when it equals the last key,
  // `Errc::KeyOutOfOrder` when it is smaller, `Errc::TooLarge` when the map
  // would pass the layout's 4 GiB entry area; the builder is unchanged then
  // and may take further keys.
  std::expected<void, std::error_code> insert(std::string_view key, uint64_t value);

  uint64_t size() const { return count_; }

  // The serialised map holding every key inserted so far.
  std::string finish() const;

 private:
  std::string entries_;
  std::vector<uint32_t> restarts_;
  std::string last_;
  uint64_t count_ = 0;
};

class Map {
 public:
  // A map with no keys.
  Map() = default;

  // Takes `bytes` (the output of `MapBuilder::finish`) and validates it all:
  // header, sizes, checksum and every entry. Errors are `Errc` codes.
  static std::expected<Map, std::error_code> load(std::string bytes);

  uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  std::optional<uint64_t> get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key).has_value(); }

  // Calls `on_key(std::string_view key, uint64_t value)` for every key the
  // automaton accepts, in ascending byte order; `on_key` returns false to
  // stop. A state for which `can_match` is false ends the walk of every key
  // below it. The key view is valid only during the call. `on_key` may also
  // take the automaton's state at the end of the key as a third argument
  // (to read a match's distance without running the automaton again).
  template <Automaton A, typename F>
  void stream(const A& automaton, F&& on_key) const;

  // Every key with its value, in ascending order, until `on_key` returns false.
  template <typename F>
  void for_each(F&& on_key) const {
    stream(AcceptAll{}, std::forward<F>(on_key));
  }

 private:
  friend class Cursor;

  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_->data()); }
  // The whole key stored at restart point `r` (restart entries are not
  // front-coded).
  std::string_view restart_key(uint64_t r) const;

  std::shared_ptr<const std::string> bytes_;
  uint64_t count_ = 0;
  uint32_t interval_ = 1;
  uint64_t restart_count_ = 0;
  uint64_t entries_at_ = 0;  // offset of the entry area in bytes_
  uint64_t restarts_at_ = 0;  // offset of the restart table in bytes_
};

// A position in a non-empty map's entries, with the current key decoded.
// Internal to `Map`; public only because `Map::stream` is a template.
class Cursor {
 public:
  // At the first entry. REQUIRES: !map.empty(); `map` outlives the cursor.
  explicit Cursor(const Map& map);

  bool at_end() const { return index_ >= map_.count_; }
  const std::string& key() const { return key_; }
  uint64_t value() const { return value_; }
  // The length of the common prefix of the current key and the key the
  // cursor was at before the last `next` or `skip_prefix`.
  size_t lcp() const { return lcp_; }

  void next();
  // Moves to the first key that does not begin with key()[0, len).
  // REQUIRES: !at_end(), len <= key().size().
  void skip_prefix(size_t len);
  // Moves to the first key >= `target`, or the end; lcp() is then not defined.
  void seek(std::string_view target);

 private:
  // Decodes the entry at `offset` (entry area relative) as entry `index`,
  // using key_ as the previous key.
  void decode_at(uint64_t index, uint64_t offset);
  // Offset just past the entry at `offset`, and that entry's shared count.
  uint64_t skip_entry(uint64_t offset, uint64_t& shared) const;

  const Map& map_;
  uint64_t index_ = 0;
  uint64_t next_offset_ = 0;
  std::string key_;
  uint64_t value_ = 0;
  size_t lcp_ = 0;
};

template <Automaton A, typename F>
void Map::stream(const A& automaton, F&& on_key) const {
  using State = typename A::State;
  if (empty()) return;
  // states[i] is the state after the first i bytes of the current path,
  // which is a prefix of the current key up to states.size() - 1 bytes.
  std::vector<State> states;
  states.reserve(64);
  states.push_back(automaton.start());
  if (!automaton.can_match(states[0])) return;
  Cursor cursor(*this);
  while (!cursor.at_end()) {
    const std::string& key = cursor.key();
    size_t keep = std::min(cursor.lcp(), states.size() - 1);
    states.erase(states.begin() + static_cast<std::ptrdiff_t>(keep + 1), states.end());
    bool rejected = false;
    for (size_t i = keep; i < key.size(); ++i) {
      State s = automaton.step(states.back(), static_cast<uint8_t>(key[i]));
      if (!automaton.can_match(s)) {
        cursor.skip_prefix(i + 1);
        rejected = true;
        break;
      }
      states.push_back(s);
    }
    if (rejected) continue;
    if (automaton.is_match(states.back())) {
      bool go;
      if constexpr (std::is_invocable_v<F&, std::string_view, uint64_t, const State&>)
        go = on_key(std::string_view(key), cursor.value(), states.back());
      else
        go = on_key(std::string_view(key), cursor.value());
      if (!go) return;
    }
    cursor.next();
  }
}

}  // namespace fst

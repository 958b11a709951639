#pragma once
// The interface a byte automaton offers to `Map::stream`, and two small
// automata: one that accepts every key and one that accepts the keys that
// begin with a given byte string.
//
// An automaton is an immutable value; its states are values too. `step`
// reads one byte. `is_match` says whether the bytes read so far are
// accepted; `can_match` must be true whenever some continuation (the empty
// one included) could still be accepted, and may be false only when none
// can: the map skips every key below a state for which it is false.
//
// Thread-safe: automata are read-only after construction.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace fst {

template <typename A>
concept Automaton = requires(const A& a, const typename A::State& s, uint8_t byte) {
  { a.start() } -> std::convertible_to<typename A::State>;
  { a.step(s, byte) } -> std::convertible_to<typename A::State>;
  { a.is_match(s) } -> std::convertible_to<bool>;
  { a.can_match(s) } -> std::convertible_to<bool>;
};

// Accepts every byte string.
struct AcceptAll {
  struct State {};
  State start() const { return {}; }
  State step(State s, uint8_t) const { return s; }
  bool is_match(State) const { return true; }
  bool can_match(State) const { return true; }
};

// Accepts exactly the byte strings that begin with `prefix` (itself included).
class PrefixAutomaton {
 public:
  // The number of prefix bytes matched so far, or kDead.
  using State = uint64_t;
  static constexpr State kDead = UINT64_MAX;

  explicit PrefixAutomaton(std::string prefix) : prefix_(std::move(prefix)) {}

  State start() const { return 0; }
  State step(State s, uint8_t byte) const {
    if (s == kDead || s == prefix_.size()) return s;
    return static_cast<uint8_t>(prefix_[s]) == byte ? s + 1 : kDead;
  }
  bool is_match(State s) const { return s == prefix_.size(); }
  bool can_match(State s) const { return s != kDead; }

 private:
  std::string prefix_;
};

}  // namespace fst

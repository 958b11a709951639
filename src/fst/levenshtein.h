#pragma once
// Levenshtein automata over the bytes of UTF-8 text: for a query word and a
// maximum distance n (0, 1 or 2) they accept the texts within n edits of the
// query, where an edit is the insertion, deletion or substitution of one
// character or the transposition of two adjacent characters (the restricted
// Damerau-Levenshtein, or optimal string alignment, distance). Edits count
// Unicode characters; the automaton still reads one byte at a time, so it
// runs directly under `Map::stream`.
//
// Two kinds: `Whole` measures the distance between the query and the whole
// text; `Prefix` measures the distance between the query and the closest
// prefix of the text (so 'heli...' is within one edit of 'helo', and every
// extension of an accepted text is accepted with the same or a smaller
// distance).
//
// The automaton is the subset construction of the Levenshtein NFA carried out
// as it runs: a state is the set of live NFA positions (query position, edits
// used, transposition pending), packed into a few 64-bit words, so each step
// is a fixed function of state and byte and costs a handful of word
// operations. A `LevenshteinBuilder` fixes the distance and the kind and is
// made once; `build` derives the automaton of one query word from it, which
// costs a table fill of about a kilobyte.
//
// A byte sequence that is not valid UTF-8 in the text counts as one character
// that equals no query character.
//
// Thread-safe: builders and automata are immutable; share them freely.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fst {

enum class LevenshteinKind { Whole, Prefix };

class LevenshteinAutomaton {
 public:
  static constexpr uint8_t kMaxDistance = 2;
  // Query positions 0 ... m are bits of one 64-bit word.
  static constexpr size_t kMaxQueryChars = 63;

  struct State {
    // rows[e], bit j: the first j query characters are within e edits of
    // the text read so far.
    uint64_t rows[kMaxDistance + 1];
    // swaps[e - 1], bit j: a transposition that ends at query position j
    // with e edits is half done (the text's last character is query[j-1]).
    uint64_t swaps[kMaxDistance];
    uint32_t code;  // bits of the UTF-8 character being read
    uint8_t need;   // its continuation bytes still to come
    uint8_t length;  // its full length in bytes
    uint8_t best;    // Prefix: smallest distance of a prefix read so far, or n + 1
    friend bool operator==(const State&, const State&) = default;
  };

  State start() const;
  State step(const State& s, uint8_t byte) const;
  bool is_match(const State& s) const { return distance(s).has_value(); }
  bool can_match(const State& s) const;
  // The distance of the text read so far (for `Prefix`, of its closest
  // prefix), or nothing when it exceeds the maximum.
  std::optional<uint8_t> distance(const State& s) const;

  // Runs the automaton over `text` from the start state.
  std::optional<uint8_t> eval(std::string_view text) const;

  uint8_t max_distance() const { return max_; }
  LevenshteinKind kind() const { return kind_; }

 private:
  friend class LevenshteinBuilder;
  LevenshteinAutomaton() = default;

  uint64_t mask_of(uint32_t code) const;
  // Reads one whole character whose query positions are `mask`.
  State apply(const State& s, uint64_t mask) const;
  // Closes an incomplete character at the end of the text.
  State settle(const State& s) const { return s.need ? apply(s, 0) : s; }

  uint8_t max_ = 0;
  LevenshteinKind kind_ = LevenshteinKind::Whole;
  uint32_t chars_ = 0;  // m, the query's length in characters
  uint64_t full_ = 0;   // bits 0 ... m
  uint64_t ascii_[128] = {};
  std::vector<std::pair<uint32_t, uint64_t>> others_;  // non-ASCII characters, sorted
};

class LevenshteinBuilder {
 public:
  // REQUIRES: max_distance <= LevenshteinAutomaton::kMaxDistance (a larger
  // one is a programming error and throws std::invalid_argument).
  LevenshteinBuilder(uint8_t max_distance, LevenshteinKind kind);

  // The automaton for `query`; nothing when the query is not valid UTF-8 or
  // has more than kMaxQueryChars characters (such a word is out of reach of
  // any ordinary word anyway).
  std::optional<LevenshteinAutomaton> build(std::string_view query) const;

  uint8_t max_distance() const { return max_; }
  LevenshteinKind kind() const { return kind_; }

 private:
  uint8_t max_;
  LevenshteinKind kind_;
};

// Decodes valid UTF-8 into code points; nothing when `text` is not valid.
std::optional<std::vector<uint32_t>> decode_utf8(std::string_view text);

}  // namespace fst

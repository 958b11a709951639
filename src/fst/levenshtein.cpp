/*
 * Builds and runs bit-parallel edit-distance automata. The builder decodes the query and records,
 * for each distinct character, a mask of the positions it ends at. `step` gathers text bytes until
 * a character is complete, then `apply` moves all rows forward at once using that character's
 * mask. Between characters the rows stay unchanged, so `distance` settles an unfinished character
 * before reading them.
 */
#include "fst/levenshtein.h"

#include <algorithm>
#include <stdexcept>

namespace fst {

namespace {

// Rejects surrogates, values past 0x10FFFF and overlong forms: E0 80 80 decodes to 0 with length
// 3, below the minimum of 0x800. `length` must be 1 to 4.
bool valid_code(uint32_t code, uint8_t length) {
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[length] || code > 0x10FFFF) return false;
  return code < 0xD800 || code > 0xDFFF;
}

}  // namespace

std::optional<std::vector<uint32_t>> decode_utf8(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    uint8_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size() - i < length) return std::nullopt;
    uint32_t code = length == 1 ? b : b & (0x7F >> length);
    for (uint8_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (c & 0x3F);
    }
    if (!valid_code(code, length)) return std::nullopt;
    out.push_back(code);
    i += length;
  }
  return out;
}

// ---- builder

LevenshteinBuilder::LevenshteinBuilder(uint8_t max_distance, LevenshteinKind kind)
    : max_(max_distance), kind_(kind) {
  if (max_distance > LevenshteinAutomaton::kMaxDistance) throw std::invalid_argument("Levenshtein distance above 2");
}

std::optional<LevenshteinAutomaton> LevenshteinBuilder::build(std::string_view query) const {
  auto chars = decode_utf8(query);
  if (!chars || chars->size() > LevenshteinAutomaton::kMaxQueryChars) return std::nullopt;
  LevenshteinAutomaton a;
  a.max_ = max_;
  a.kind_ = kind_;
  a.chars_ = static_cast<uint32_t>(chars->size());
  // Shifting by 64 is undefined, so 63 characters get all ones directly; 3 characters give 0b1111.
  a.full_ = a.chars_ == 63 ? ~uint64_t(0) : (uint64_t(1) << (a.chars_ + 1)) - 1;
  for (size_t j = 0; j < chars->size(); ++j) {
    uint32_t c = (*chars)[j];
    // Bit j + 1 is the position after character j, so for "aba" the mask of 'a' is 0b1010.
    uint64_t bit = uint64_t(1) << (j + 1);
    if (c < 128) {
      a.ascii_[c] |= bit;
      continue;
    }
    auto it = std::lower_bound(a.others_.begin(), a.others_.end(), c,
                               [](const auto& entry, uint32_t code) { return entry.first < code; });
    if (it != a.others_.end() && it->first == c)
      it->second |= bit;
    else
      a.others_.insert(it, {c, bit});
  }
  return a;
}

// ---- automaton

uint64_t LevenshteinAutomaton::mask_of(uint32_t code) const {
  if (code < 128) return ascii_[code];
  for (const auto& [c, mask] : others_)
    if (c == code) return mask;
  return 0;
}

LevenshteinAutomaton::State LevenshteinAutomaton::start() const {
  State s{};
  // Before any text, j query characters cost j deletions, so the rows start as 0b1, 0b11 and
  // 0b111, cut to the query's length.
  for (uint8_t e = 0; e <= max_; ++e) s.rows[e] = ((uint64_t(1) << (std::min<uint32_t>(e, chars_) + 1)) - 1) & full_;
  s.best = chars_ <= max_ ? static_cast<uint8_t>(chars_) : max_ + 1;
  return s;
}

// Rows must be filled in ascending order because deletion reads the new row e - 1. For query "ab"
// and text "ba" with one edit, 'b' sets bit 2 of `swaps[0]`; 'a' has mask 0b10, which shifted left
// meets that bit and sets position 2 in `rows[1]`.
LevenshteinAutomaton::State LevenshteinAutomaton::apply(const State& s, uint64_t mask) const {
  State t{};
  t.rows[0] = (s.rows[0] << 1) & mask & full_;
  for (uint8_t e = 1; e <= max_; ++e) {
    uint64_t r = ((s.rows[e] << 1) & mask)  // match
                 | (s.rows[e - 1] << 1)      // substitution
                 | s.rows[e - 1]             // insertion into the query
                 | (t.rows[e - 1] << 1)      // deletion from the query
                 | (s.swaps[e - 1] & (mask << 1));  // transposition completed
    t.rows[e] = r & full_;
    t.swaps[e - 1] = (s.rows[e - 1] << 2) & mask & full_;
  }
  t.best = s.best;
  if (kind_ == LevenshteinKind::Prefix) {
    const uint64_t last = uint64_t(1) << chars_;
    // Only distances below the current best are tried, so `best` never rises as text is read.
    for (uint8_t e = 0; e < t.best; ++e) {
      if (t.rows[e] & last) {
        t.best = e;
        break;
      }
    }
  }
  return t;
}

LevenshteinAutomaton::State LevenshteinAutomaton::step(const State& s, uint8_t byte) const {
  State cur = s;
  if (cur.need) {
    if ((byte & 0xC0) == 0x80) {
      cur.code = cur.code << 6 | (byte & 0x3F);
      // The rows wait for the last continuation byte; an invalid code then gets mask 0 and matches
      // nothing.
      if (--cur.need) return cur;
      return apply(cur, valid_code(cur.code, cur.length) ? mask_of(cur.code) : 0);
    }
    // The character broke off: it counts as one that matches nothing, and
    // this byte starts the next one.
    cur = apply(cur, 0);
  }
  if (byte < 0x80) return apply(cur, ascii_[byte]);
  uint8_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
  if (length == 0) return apply(cur, 0);
  cur.code = byte & (0x7F >> length);
  cur.need = length - 1;
  cur.length = length;
  return cur;
}

bool LevenshteinAutomaton::can_match(const State& s) const {
  // A live position can always reach the end of the query by matching the
  // rest exactly; with none left, nothing later revives one.
  if (kind_ == LevenshteinKind::Prefix && s.best <= max_) return true;
  // Each row contains the one below it, so the last row covers them all. A pending swap needs no
  // test, since the insertion term keeps its source position alive.
  return s.rows[max_] != 0;
}

std::optional<uint8_t> LevenshteinAutomaton::distance(const State& s) const {
  State t = settle(s);
  if (kind_ == LevenshteinKind::Prefix) {
    if (t.best <= max_) return t.best;
    return std::nullopt;
  }
  const uint64_t last = uint64_t(1) << chars_;
  // The first row holding the final position gives the smallest distance.
  for (uint8_t e = 0; e <= max_; ++e)
    if (t.rows[e] & last) return e;
  return std::nullopt;
}

std::optional<uint8_t> LevenshteinAutomaton::eval(std::string_view text) const {
  State s = start();
  for (char c : text) {
    s = step(s, static_cast<uint8_t>(c));
    if (!can_match(s)) return std::nullopt;
  }
  return distance(s);
}

}  // namespace fst

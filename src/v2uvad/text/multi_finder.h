#pragma once
// Exact byte search for several needles at once, in one pass over the text:
// the scan's terms that carry alternative words (a typo-widened term holds
// its own word and up to four corrections) read each text once instead of
// once per word.
//
// The vector paths test 32 (AVX2) or 16 (SSE2) starts at a time: two loads
// per needle at the offsets of its two rarest bytes, so each needle is
// filtered as the single-word finder filters its word (finder.h) while the
// text is read once. Only the starts where both bytes of some needle agree
// are compared whole; the portable path tests each start's first byte in a
// table.
//
// Immutable after construction; any number of threads may search with one
// finder at once. The needles' bytes are borrowed and must outlive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "v2uvad/text/finder.h"

namespace v2uvad {

class MultiFinder {
 public:
  static constexpr size_t kMaxNeedles = 8;

  struct Hit {
    size_t pos = std::string_view::npos;
    uint32_t needles = 0;  // bit i: needle i occurs at pos
  };

  // REQUIRES: 1 <= needles.size() <= kMaxNeedles, no needle empty,
  // path_available(path).
  explicit MultiFinder(std::span<const std::string_view> needles, FindPath path = chosen_multi_find_path());

  // The first start at or after `from` where one of the needles named by
  // bit i of `active` occurs, with all of those that occur there; npos and
  // no bits when there is none.
  Hit find(std::string_view text, size_t from, uint32_t active) const;

  size_t size() const { return needles_.size(); }
  std::string_view needle(size_t i) const { return needles_[i]; }
  // Every needle's bit.
  uint32_t all() const { return (1u << needles_.size()) - 1; }

  // Whether this build and this processor can run `path`, and the path a
  // finder takes by default.
  static bool path_available(FindPath path);
  static FindPath chosen_multi_find_path();

  // Each needle's two filter positions (finder.h), found once.
  struct Filters {
    std::array<size_t, kMaxNeedles> rare{};
    std::array<size_t, kMaxNeedles> other{};
  };

 private:
  std::vector<std::string_view> needles_;
  FindPath path_;
  std::array<uint8_t, 256> first_{};  // bit i when needle i starts with the byte
  Filters filters_;
};

}  // namespace v2uvad

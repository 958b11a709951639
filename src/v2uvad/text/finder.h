#pragma once
// Exact byte substring search for the scan, the ranking and the typo pass.
//
// Candidates are found 32 (AVX2) or 16 (SSE2) positions at a time by
// comparing two of the needle's bytes with the text at once; only positions
// where both agree are compared whole. The two are the needle's rarest bytes
// by a fixed table of how often each byte occurs in normalized text (prose,
// code, links), so that few positions agree by chance and most of the text
// is passed over at vector speed; `Needle` chooses them once for a search
// repeated over many texts. The widest path the processor offers is chosen
// once, at the first search; the portable path serves other processors and
// the tests.
//
// Pure functions and immutable values; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace v2uvad {

enum class FindPath { Portable, Sse2, Avx2 };

// Whether this build and this processor can run the path.
bool find_path_available(FindPath path);

// The path `find_bytes` uses.
FindPath chosen_find_path();

// How common the byte is in normalized text: larger is more common.
uint8_t byte_commonness(uint8_t byte);

// A needle with the two positions its search filters on.
class Needle {
 public:
  Needle() = default;
  // Borrows `bytes`, which must outlive the needle.
  explicit Needle(std::string_view bytes);

  std::string_view bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  // The two filter positions, distinct when the needle has two bytes or
  // more; `rare` holds the rarest byte.
  size_t rare() const { return rare_; }
  size_t other() const { return other_; }

  // Position of the first occurrence in `text` at or after `from`, or npos.
  size_t find(std::string_view text, size_t from = 0) const;
  size_t find_with(FindPath path, std::string_view text, size_t from = 0) const;

 private:
  std::string_view bytes_;
  size_t rare_ = 0;
  size_t other_ = 0;
};

// Position of the first occurrence of `needle` in `text` at or after
// `from`, or npos; an empty needle occurs at `from` (when from <= size), as
// std::string_view::find has it.
size_t find_bytes(std::string_view text, std::string_view needle, size_t from = 0);

// The same through one given path. REQUIRES: find_path_available(path).
size_t find_bytes_with(FindPath path, std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace v2uvad

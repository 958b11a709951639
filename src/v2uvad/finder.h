#pragma once
// Exact byte substring search for the scan, the ranking and the typo pass.
//
// Candidates are found 32 (AVX2) or 16 (SSE2) positions at a time by
// comparing the needle's first and last bytes with the text at once; only
// positions where both agree have their middle compared. A pair of bytes
// rarely agrees by chance in real text, so most of the text is passed over
// at vector speed. The widest path the processor offers is chosen once, at
// the first search; the portable path serves other processors and the tests.
//
// Pure functions; any thread.

#include <cstddef>
#include <string_view>

namespace v2uvad {

enum class FindPath { Portable, Sse2, Avx2 };

// Whether this build and this processor can run the path.
bool find_path_available(FindPath path);

// The path `find_bytes` uses.
FindPath chosen_find_path();

// Position of the first occurrence of `needle` in `text` at or after
// `from`, or npos; an empty needle occurs at `from` (when from <= size), as
// std::string_view::find has it.
size_t find_bytes(std::string_view text, std::string_view needle, size_t from = 0);

// The same through one given path. REQUIRES: find_path_available(path).
size_t find_bytes_with(FindPath path, std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace v2uvad

#pragma once
// Text normalization for matching.

#include <cstdint>

namespace v2uvad {

// Version of the normalization; the search index records the version its texts were written with.
inline constexpr uint32_t NORMALIZE_VERSION = 1;

}  // namespace v2uvad

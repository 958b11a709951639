#pragma once
// Pinboards: named, coloured groups that clips are pinned to. Pinned clips
// never expire and survive an erase of the history. The `pos` column orders
// the pinboards: a new one goes after the largest `pos` (1 in an empty
// table); nothing renumbers it, so a deleted pinboard leaves a gap.
//
// Threads: the ClipStore methods (store.h) from any thread, under the writer
// mutex. The colour helpers are pure.

#include <cstdint>

#include "v2uvad/clip/classify.h"

namespace v2uvad {

// The `color` column's form, 0xRRGGBB.
inline int64_t pack_color(Color color) {
  return (int64_t{color.red} << 16) | (int64_t{color.green} << 8) | int64_t{color.blue};
}

}  // namespace v2uvad

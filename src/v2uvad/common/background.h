#pragma once
// What the store's background threads (checkpoints, maintenance, the index
// check, the warm-up) share: the stack each is given.

#include <cstddef>

namespace v2uvad {

inline constexpr size_t kBackgroundStack = 2u << 20;

}  // namespace v2uvad

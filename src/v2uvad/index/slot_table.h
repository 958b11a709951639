#pragma once
// The slots of an open-addressing table whose entries live in a vector of
// their own, each keeping its 32-bit `hash`: a slot holds an entry number or
// kEmptySlot, the size is a power of two and collisions probe linearly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace v2uvad {

inline constexpr uint32_t kEmptySlot = UINT32_MAX;

// Doubles `slots` (1,024 at the least) and places every entry again.
template <typename Entry>
void grow_slots(std::vector<uint32_t>& slots, const std::vector<Entry>& entries) {
  const size_t size = std::max<size_t>(1024, slots.size() * 2);
  slots.assign(size, kEmptySlot);
  const size_t mask = size - 1;
  for (uint32_t e = 0; e < entries.size(); ++e) {
    size_t i = entries[e].hash & mask;
    while (slots[i] != kEmptySlot) i = (i + 1) & mask;
    slots[i] = e;
  }
}

}  // namespace v2uvad

/*
 * Hashes a buffer eight bytes at a time into one running word, then folds in any shorter tail.
 */
#include "fst/map_format.h"

namespace fst::format {
namespace {

uint64_t mix(uint64_t w) {
  w *= 0x9E3779B97F4A7C15ull;
  w ^= w >> 29;
  w *= 0xBF58476D1CE4E5B9ull;
  return w ^ (w >> 32);
}

}  // namespace

uint64_t checksum64(std::span<const unsigned char> bytes) {
  uint64_t h = 0x243F6A8885A308D3ull ^ (bytes.size() * 0x94D049BB133111EBull);
  const unsigned char* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) h = (h ^ mix(load_u64(p))) * 0x100000001B3ull + 0x9E37;
  if (n > 0) {
    uint64_t tail = 0;
    for (size_t i = 0; i < n; ++i) tail |= uint64_t(p[i]) << (8 * i);
    // A tail has at most 7 bytes, leaving the top byte for its length, so 01 and 01 00 give
    // different words.
    h = (h ^ mix(tail ^ (uint64_t(n) << 56))) * 0x100000001B3ull + 0x9E37;
  }
  return mix(h);
}

}  // namespace fst::format

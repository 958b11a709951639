#pragma once
// The byte layout of a serialised sorted map, shared by the builder and the
// reader. All integers are little-endian.
//
//   offset  size  field
//   0       8     magic "RZFSTMAP"
//   8       4     version (1)
//   12      4     restart interval k (1 ... kMaxRestartInterval)
//   16      8     key count n
//   24      8     entry area size d
//   32      d     entries, in strictly ascending key order
//   32+d    4*r   restart table: r = ceil(n / k) offsets (u32, relative to the
//                 entry area) of entries 0, k, 2k, ...
//   end-8   8     checksum64 of every byte before it
//
// An entry is three varints and a byte string: shared (bytes taken from the
// previous key), suffix length, the suffix bytes, value. Invariants the
// reader checks on load, so that lookups may rely on them afterwards:
//   (1) an entry at a restart point has shared 0 and holds its whole key;
//   (2) any other entry has shared <= the previous key's length, a non-empty
//       suffix, and shared is the exact common prefix with the previous key
//       (shared equals that length, or the suffix's first byte is greater);
//   (3) keys are strictly ascending, so (2) holds across restarts as well;
//   (4) the entries fill the entry area exactly.
//
// Thread-safe: pure functions.

#include <cstddef>
#include <cstdint>
#include <span>

namespace fst::format {

inline constexpr char kMagic[8] = {'R', 'Z', 'F', 'S', 'T', 'M', 'A', 'P'};
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kRestartInterval = 16;
inline constexpr uint32_t kMaxRestartInterval = 1024;
inline constexpr uint64_t kHeaderSize = 32;
inline constexpr uint64_t kChecksumSize = 8;
// The smallest entry: three one-byte varints and an empty suffix.
inline constexpr uint64_t kMinEntrySize = 3;
inline constexpr size_t kMaxVarint = 10;

inline uint32_t load_u32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load_u64(const unsigned char* p) {
  return uint64_t(load_u32(p)) | uint64_t(load_u32(p + 4)) << 32;
}

inline void store_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void store_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Decodes a varint at `p`, reading no byte at or past `end`. Returns the
// position after it, or nullptr when it runs past `end` or overflows 64 bits.
inline const unsigned char* read_varint(const unsigned char* p, const unsigned char* end, uint64_t& out) {
  uint64_t v = 0;
  for (unsigned shift = 0; shift < 64 && p < end; shift += 7) {
    unsigned char b = *p++;
    if (shift == 63 && b > 1) return nullptr;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      out = v;
      return p;
    }
  }
  return nullptr;
}

// The same over bytes already validated: no bounds to check.
inline const unsigned char* read_varint_unchecked(const unsigned char* p, uint64_t& out) {
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    unsigned char b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      out = v;
      return p;
    }
  }
}

// A 64-bit checksum that detects every change confined to one 8-byte word
// (each step is a bijection of the running value) and random damage with
// near certainty. Not cryptographic: it guards against accidents only.
uint64_t checksum64(std::span<const unsigned char> bytes);

}  // namespace fst::format

#pragma once
// BLAKE3 content hashes: the unkeyed 32-byte digest that names a clip's
// content and its blob files. A thin layer over the reference C library,
// which picks its SIMD code at run time.
//
// A `Blake3` hasher belongs to one thread at a time; the free functions are
// safe to call from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

namespace v2uvad {

using Hash32 = std::array<uint8_t, 32>;

// An incremental hasher: feed pieces with `update`, read the digest with
// `finalize` (which leaves the state as it was, so more input may follow).
class Blake3 {
 public:
  Blake3() { blake3_hasher_init(&state_); }

  Blake3& update(std::span<const std::byte> bytes) {
    blake3_hasher_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  Blake3& update(std::span<const uint8_t> bytes) {
    blake3_hasher_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  Blake3& update(std::string_view text) {
    blake3_hasher_update(&state_, text.data(), text.size());
    return *this;
  }

  Hash32 finalize() const {
    Hash32 out;
    blake3_hasher_finalize(&state_, out.data(), out.size());
    return out;
  }

 private:
  blake3_hasher state_;
};

// The digest of one whole byte string.
Hash32 blake3(std::span<const std::byte> bytes);
Hash32 blake3(std::span<const uint8_t> bytes);
Hash32 blake3(std::string_view text);

}  // namespace v2uvad

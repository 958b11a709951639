/*
 * Each overload runs its whole input through a fresh temporary hasher, so concurrent calls share
 * no state.
 */
#include "v2uvad/common/hash.h"

namespace v2uvad {

Hash32 blake3(std::span<const std::byte> bytes) { return Blake3().update(bytes).finalize(); }
Hash32 blake3(std::span<const uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
Hash32 blake3(std::string_view text) { return Blake3().update(text).finalize(); }

}  // namespace v2uvad

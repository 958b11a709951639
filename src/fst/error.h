#pragma once
// Errors of the sorted map, as `std::error_code` values of their own
// category, so that callers which report I/O errors can carry a map error
// unchanged (a vocabulary that cannot be loaded is an I/O failure to them).
//
// Thread-safe: the category is a constant singleton.

#include <system_error>

namespace fst {

enum class Errc {
  KeyOutOfOrder = 1,  // a key inserted after a greater one
  DuplicateKey,       // a key inserted twice in a row
  TooLarge,           // more data than the file layout can address
  NotAMap,            // wrong magic or a buffer too short for a header
  BadVersion,         // a layout version this code does not read
  BadSize,            // the header's sizes do not add up to the buffer's
  BadChecksum,        // the content does not match its checksum
  Corrupt,            // the checksum holds but the structure is invalid
};

const std::error_category& error_category();

inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), error_category()}; }

}  // namespace fst

template <>
struct std::is_error_code_enum<fst::Errc> : std::true_type {};

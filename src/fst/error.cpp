/*
 * Gives map error codes a name and message text through one `std::error_category` object.
 * `make_error_code` stores that object's address in each code, and `std::error_code` equality
 * compares the address as well as the number.
 */
#include "fst/error.h"

#include <string>

namespace fst {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "fst"; }
  std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::KeyOutOfOrder: return "map keys out of order";
      case Errc::DuplicateKey: return "duplicate map key";
      case Errc::TooLarge: return "map too large";
      case Errc::NotAMap: return "not a map file";
      case Errc::BadVersion: return "unsupported map version";
      case Errc::BadSize: return "map file has the wrong size";
      case Errc::BadChecksum: return "map checksum mismatch";
      case Errc::Corrupt: return "map file corrupt";
    }
    // Reached when the integer is no `Errc` enumerator, such as 0.
    return "unknown map error";
  }
};

}  // namespace

const std::error_category& error_category() {
  static const Category category;
  return category;
}

}  // namespace fst

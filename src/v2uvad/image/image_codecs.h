#pragma once
// The QOI and JPEG halves of the thumbnail code, shared by image.cpp and the
// codec files; not for use outside the image module. Same promises as
// image.h: pure, any thread, failures as `StoreError::Image`.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "v2uvad/common/error.h"
#include "v2uvad/image/image.h"

namespace v2uvad::image_detail {

// REQUIRES: invariant (1) of `RgbaImage` (checked again here; a mismatch fails).
StoreResult<std::vector<uint8_t>> encode_qoi(const RgbaImage& image);
StoreResult<RgbaImage> decode_qoi(std::span<const uint8_t> bytes);

// Baseline JPEG with the thumbnail settings; alpha is ignored.
StoreResult<std::vector<uint8_t>> encode_jpeg(const RgbaImage& image);
StoreResult<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes);

// Invariant (1): `pixels` holds exactly 4 × width × height bytes. The pixel
// count always fits 64 bits; only the byte count can overflow.
inline bool has_rgba_length(const RgbaImage& image) {
  uint64_t count = uint64_t{image.width} * image.height;
  return count <= UINT64_MAX / 4 && image.pixels.size() == count * 4;
}

inline std::unexpected<StoreError> image_error(std::string text) {
  return std::unexpected(StoreError::image(std::move(text)));
}

}  // namespace v2uvad::image_detail

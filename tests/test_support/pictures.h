#pragma once
// Reading a picture back from a PNG file, for tests and their helpers that
// inspect what the window wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/file.h"
#include "v2uvad/image/image.h"

namespace test_support {

// The picture in `path`; none when it cannot be read or decoded.
inline std::optional<v2uvad::RgbaImage> read_png(const std::filesystem::path& path) {
  auto bytes = base::read_file(path);
  if (!bytes) return std::nullopt;
  auto image = v2uvad::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace test_support

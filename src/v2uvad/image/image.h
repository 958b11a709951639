#pragma once
// image/, pictures in and out of the store: the in-memory image and its
// PNG, JPEG and QOI codecs, with sizes checked before any allocation, and
// the thumbnails (here). Pure functions, any thread.
//
// Images and card thumbnails: conversions between the byte formats the store
// keeps (PNG blobs and icons, QOI or JPEG thumbnails) and one in-memory image,
// `RgbaImage`, plus the box-filter reduction that fits an image into a size.
//
// Every function here is pure: no shared state, no files, no logging. Any
// thread may call any of them at any time; each call owns its buffers. Every
// failure is `StoreError::Image` with a text; no partial result is returned.
//
// Untrusted input: the decoders refuse an image of more than
// `MAX_IMAGE_PIXELS` pixels from its header alone, and one whose compressed
// data is too short to hold the image it declares, before any pixel buffer is
// allocated; memory then grows only with the data actually decoded. A failed
// allocation is reported as an error.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "v2uvad/common/error.h"

namespace v2uvad {

// Largest image, in pixels, that any decoder here accepts (1 GiB of RGBA).
inline constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t{1} << 28;

// Straight-alpha RGBA8, rows top to bottom, each row left to right.
// (1) `pixels` holds exactly 4 × width × height bytes.
// (2) Images from `decode_png` and from `decode_thumbnail` of a QOI have at
//     least one pixel.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The encoding of a stored thumbnail; the value is the `thumb_fmt` column.
enum class ThumbFormat : uint8_t { Qoi = 1, Jpeg = 2 };

// PNG of any colour type and depth to RGBA8: palettes expand (an index past
// the palette is opaque black), tRNS becomes alpha, low-depth grey scales up
// to 8 bits, 16-bit samples keep their high byte, interlacing is undone, and
// only the first frame is read.
StoreResult<RgbaImage> decode_png(std::span<const uint8_t> bytes);

// An 8-bit RGBA PNG holding only IHDR, IDAT and IEND, at the fastest
// compression. Refuses an empty image and a `pixels` of the wrong length.
StoreResult<std::vector<uint8_t>> encode_png(const RgbaImage& image);

// Fits `image` into max_width × max_height keeping its aspect ratio, never
// enlarging it; each output pixel is the alpha-weighted mean of its source
// box. An image that already fits comes back as a copy.
// REQUIRES: width ≥ 1, height ≥ 1 and invariant (1); an image outside these
// gives an empty (0 × 0) image.
RgbaImage downscale_rgba(const RgbaImage& image, uint32_t max_width, uint32_t max_height);

// The card thumbnail of an image already fitted into the thumbnail box: QOI
// unless the image is opaque, both sides fit in 16 bits, its QOI takes more
// than one byte per pixel and a baseline JPEG (quality 85, 4:2:0) is
// strictly smaller.
StoreResult<std::pair<std::vector<uint8_t>, ThumbFormat>> encode_thumbnail(const RgbaImage& image);

// Pixels of a stored thumbnail. Any format other than `Qoi` is read as JPEG.
StoreResult<RgbaImage> decode_thumbnail(ThumbFormat format, std::span<const uint8_t> bytes);

}  // namespace v2uvad

// QOI thumbnails through the reference codec. The reference decoder trusts
// its input: it never checks the end marker and, given a cut stream, repeats
// the last pixel to the end. So the stream is walked first, without
// allocating, and must describe every pixel and end in the marker.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "v2uvad/image/image_codecs.h"

#define QOI_NO_STDIO
#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace v2uvad::image_detail {

namespace {

constexpr size_t kHeaderSize = 14;
constexpr uint8_t kEndMarker[8] = {0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint64_t kMaxRun = 62;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Walks the chunks of a stream for `pixels` pixels; the chunks must lie
// before the last 8 bytes, which must be the end marker.
std::expected<void, StoreError> check_stream(std::span<const uint8_t> bytes, uint64_t pixels) {
  const size_t end = bytes.size() - sizeof kEndMarker;
  size_t p = kHeaderSize;
  uint64_t seen = 0;
  while (seen < pixels) {
    if (p >= end) return image_error("qoi data truncated");
    const uint8_t op = bytes[p];
    size_t len = 1;
    uint64_t count = 1;
    if (op == 0xfe) {
      len = 4;
    } else if (op == 0xff) {
      len = 5;
    } else if ((op & 0xc0) == 0x80) {
      len = 2;
    } else if ((op & 0xc0) == 0xc0) {
      count = (op & 0x3f) + 1u;
    }
    if (len > end - p) return image_error("qoi data truncated");
    p += len;
    seen += count;
  }
  if (p != end || std::memcmp(bytes.data() + end, kEndMarker, sizeof kEndMarker) != 0) {
    return image_error("qoi end marker missing");
  }
  return {};
}

}  // namespace

StoreResult<std::vector<uint8_t>> encode_qoi(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return image_error("qoi: empty image");
  if (!has_rgba_length(image)) return image_error("qoi: pixel buffer does not match the image size");
  qoi_desc desc{image.width, image.height, 4, QOI_SRGB};
  int length = 0;
  std::unique_ptr<void, FreeDeleter> out(qoi_encode(image.pixels.data(), &desc, &length));
  if (!out) return image_error("qoi: cannot encode image (too large or out of memory)");
  try {
    const auto* begin = static_cast<const uint8_t*>(out.get());
    return std::vector<uint8_t>(begin, begin + length);
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
}

StoreResult<RgbaImage> decode_qoi(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize + sizeof kEndMarker) return image_error("qoi data truncated");
  const uint8_t* h = bytes.data();
  if (std::memcmp(h, "qoif", 4) != 0) return image_error("not a qoi image");
  const uint32_t width = read_be32(h + 4);
  const uint32_t height = read_be32(h + 8);
  const uint8_t channels = h[12];
  const uint8_t colorspace = h[13];
  if (channels != 3 && channels != 4) return image_error("qoi: bad channel count");
  if (colorspace > 1) return image_error("qoi: bad colour space");
  if (width == 0 || height == 0) return image_error("qoi: empty image");
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels > MAX_IMAGE_PIXELS) return image_error("image too large");
  // One chunk byte covers at most 62 pixels (a run), so a short stream is
  // refused from its size before it is walked.
  if (pixels > kMaxRun * (bytes.size() - kHeaderSize - sizeof kEndMarker)) return image_error("qoi data truncated");
  // The reference decoder takes the length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return image_error("image too large");
  if (auto ok = check_stream(bytes, pixels); !ok) return std::unexpected(ok.error());

  qoi_desc desc{};
  std::unique_ptr<void, FreeDeleter> decoded(
      qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4));
  if (!decoded) return image_error("out of memory");
  RgbaImage out;
  out.width = width;
  out.height = height;
  try {
    const auto* begin = static_cast<const uint8_t*>(decoded.get());
    out.pixels.assign(begin, begin + pixels * 4);
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
  decoded.reset();
  // A 3-channel stream may still carry RGBA chunks; its pixels are opaque.
  if (channels == 3) {
    for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  }
  return out;
}

}  // namespace v2uvad::image_detail

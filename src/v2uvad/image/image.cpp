// Box-filter reduction and the choice between QOI and JPEG for a thumbnail.

#include "v2uvad/image/image.h"

#include <algorithm>
#include <cmath>

#include "v2uvad/image/image_codecs.h"

namespace v2uvad {

using image_detail::has_rgba_length;

namespace {

uint32_t scaled_side(uint32_t side, double s) {
  double v = std::round(static_cast<double>(side) * s);
  uint32_t out = v >= static_cast<double>(side) ? side : static_cast<uint32_t>(v);
  return std::max<uint32_t>(out, 1);
}

bool is_opaque(const RgbaImage& image) {
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

}  // namespace

RgbaImage downscale_rgba(const RgbaImage& image, uint32_t max_width, uint32_t max_height) {
  const uint32_t w = image.width;
  const uint32_t h = image.height;
  if (w == 0 || h == 0 || !has_rgba_length(image)) return {};

  double s = std::min(static_cast<double>(max_width) / w, static_cast<double>(max_height) / h);
  if (s > 1.0) s = 1.0;
  const uint32_t nw = scaled_side(w, s);
  const uint32_t nh = scaled_side(h, s);
  if (nw == w && nh == h) return image;

  RgbaImage out;
  out.width = nw;
  out.height = nh;
  out.pixels.assign(static_cast<size_t>(nw) * nh * 4, 0);

  // Box bounds come from exact integer ratios, so the last box of each row
  // and column ends exactly at the source's edge (a floating-point ratio can
  // land just short of it and drop the last row or column). Sums are 64-bit
  // so even a one-pixel-high strip of billions of pixels cannot overflow.
  const uint8_t* src = image.pixels.data();
  uint8_t* dst = out.pixels.data();
  for (uint32_t y = 0; y < nh; ++y) {
    const uint64_t y0 = uint64_t{y} * h / nh;
    const uint64_t y1 = std::clamp<uint64_t>(uint64_t{y + 1} * h / nh, y0 + 1, h);
    for (uint32_t x = 0; x < nw; ++x) {
      const uint64_t x0 = uint64_t{x} * w / nw;
      const uint64_t x1 = std::clamp<uint64_t>(uint64_t{x + 1} * w / nw, x0 + 1, w);
      uint64_t a = 0, r = 0, g = 0, b = 0;
      for (uint64_t row = y0; row < y1; ++row) {
        const uint8_t* p = src + (row * w + x0) * 4;
        for (uint64_t col = x0; col < x1; ++col, p += 4) {
          const uint64_t alpha = p[3];
          a += alpha;
          r += p[0] * alpha;
          g += p[1] * alpha;
          b += p[2] * alpha;
        }
      }
      uint8_t* q = dst + (uint64_t{y} * nw + x) * 4;
      if (a > 0) {
        q[0] = static_cast<uint8_t>(r / a);
        q[1] = static_cast<uint8_t>(g / a);
        q[2] = static_cast<uint8_t>(b / a);
      }
      q[3] = static_cast<uint8_t>(a / ((x1 - x0) * (y1 - y0)));
    }
  }
  return out;
}

StoreResult<std::pair<std::vector<uint8_t>, ThumbFormat>> encode_thumbnail(const RgbaImage& image) {
  auto qoi = image_detail::encode_qoi(image);
  if (!qoi) return std::unexpected(qoi.error());
  auto as_qoi = [&]() { return std::pair{std::move(*qoi), ThumbFormat::Qoi}; };

  if (!is_opaque(image)) return as_qoi();
  if (image.width > 65535 || image.height > 65535) return as_qoi();
  // At a byte per pixel or less QOI already beats what JPEG usually gives,
  // so the costly encoder is not run.
  if (qoi->size() <= uint64_t{image.width} * image.height) return as_qoi();

  auto jpeg = image_detail::encode_jpeg(image);
  if (!jpeg) return std::unexpected(jpeg.error());
  if (jpeg->size() < qoi->size()) return std::pair{std::move(*jpeg), ThumbFormat::Jpeg};
  return as_qoi();
}

StoreResult<RgbaImage> decode_thumbnail(ThumbFormat format, std::span<const uint8_t> bytes) {
  if (format == ThumbFormat::Qoi) return image_detail::decode_qoi(bytes);
  return image_detail::decode_jpeg(bytes);
}

}  // namespace v2uvad

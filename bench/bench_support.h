#pragma once
// What several benchmarks share: a screenshot-like test picture and the
// percentile of a set of samples.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "v2uvad/image/image.h"

namespace bench {

// A screenshot-like picture: smooth areas, some edges, a noisy band; `seed`
// changes a few pixels so every copy is new content.
inline v2uvad::RgbaImage picture(uint32_t w, uint32_t h, uint32_t seed) {
  v2uvad::RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{4} * w * h);
  uint32_t noise = 2463534242u;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = ((x / 64 + y / 64) % 2) ? 200 : 40;
      if (y > h / 2 && y < h / 2 + h / 8) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        p[2] = static_cast<uint8_t>(noise);
      }
      p[3] = 255;
    }
  }
  for (int i = 0; i < 4; ++i) img.pixels[i] = static_cast<uint8_t>(seed >> (8 * i));
  return img;
}

// The sample at quantile `q` (0 to 1) of `v`, rounded to the nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

}  // namespace bench

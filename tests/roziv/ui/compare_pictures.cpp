// Compares the pictures of two folders by name, for scripts/wine-snapshots:
// the snapshot tour's pictures of the Linux build against those of the
// Windows build.
//
//   compare_pictures EXPECTED_DIR ACTUAL_DIR DIFF_DIR MAX_SHARE MAX_MEAN MAX_TILE
//
// Both folders must hold the same names, and each pair the same size. Text
// hinted by another FreeType build differs in scattered edge pixels, while a
// wrong layout, theme, picture or colour differs in whole areas. Three
// measures per pair, each with its limit: the share of pixels whose largest
// channel difference exceeds 64; the mean channel difference (of 255) over
// the picture; and the mean channel difference of the worst 32 × 32 tile,
// which a wrong part of the picture fills while edge pixels spread over many
// tiles. Prints a line per pair and writes a picture of its differences
// (four times the largest channel's, in grey) into DIFF_DIR. Exit code 0
// when every pair passes, 1 otherwise, 2 for wrong arguments.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include <fmt/format.h>

#include "base/file.h"
#include "test_support/pictures.h"
#include "v2uvad/image/image.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t TILE = 32;

std::set<std::string> pictures_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: compare_pictures EXPECTED_DIR ACTUAL_DIR DIFF_DIR MAX_SHARE MAX_MEAN MAX_TILE\n");
    return 2;
  }
  const fs::path expected_dir = argv[1], actual_dir = argv[2], diff_dir = argv[3];
  const double max_share = std::atof(argv[4]), max_mean = std::atof(argv[5]), max_tile = std::atof(argv[6]);
  const std::set<std::string> expected = pictures_in(expected_dir), actual = pictures_in(actual_dir);
  bool ok = true;
  if (expected.empty() || expected != actual) {
    fmt::print(stderr, "the folders hold different pictures: {} in {}, {} in {}\n", expected.size(),
               expected_dir.string(), actual.size(), actual_dir.string());
    ok = false;
  }
  std::error_code ec;
  fs::create_directories(diff_dir, ec);
  fmt::print("{:<34} {:>10} {:>8} {:>6} {:>6}\n", "picture", "size", ">64", "mean", "tile");
  for (const std::string& name : expected) {
    if (!actual.contains(name)) continue;
    const auto want = test_support::read_png(expected_dir / name);
    const auto got = test_support::read_png(actual_dir / name);
    if (!want || !got) {
      fmt::print(stderr, "{}: not a readable PNG\n", name);
      ok = false;
      continue;
    }
    if (want->width != got->width || want->height != got->height) {
      fmt::print(stderr, "{}: {}x{}, expected {}x{}\n", name, got->width, got->height, want->width, want->height);
      ok = false;
      continue;
    }
    v2uvad::RgbaImage diff{std::vector<uint8_t>(want->pixels.size()), want->width, want->height};
    uint64_t differing = 0, total = 0;
    for (size_t i = 0; i < want->pixels.size(); i += 4) {
      int largest = 0;
      for (size_t k = 0; k < 4; ++k) {
        const int d = std::abs(int(want->pixels[i + k]) - int(got->pixels[i + k]));
        largest = std::max(largest, d);
        total += uint64_t(d);
      }
      if (largest > 64) ++differing;
      const auto grey = uint8_t(std::min(255, largest * 4));
      diff.pixels[i] = diff.pixels[i + 1] = diff.pixels[i + 2] = grey;
      diff.pixels[i + 3] = 255;
    }
    double worst_tile = 0;
    for (uint32_t ty = 0; ty < want->height; ty += TILE) {
      for (uint32_t tx = 0; tx < want->width; tx += TILE) {
        uint64_t sum = 0, count = 0;
        for (uint32_t y = ty; y < std::min(want->height, ty + TILE); ++y) {
          for (uint32_t x = tx; x < std::min(want->width, tx + TILE); ++x) {
            const size_t i = (size_t(y) * want->width + x) * 4;
            for (size_t k = 0; k < 4; ++k) sum += uint64_t(std::abs(int(want->pixels[i + k]) - int(got->pixels[i + k])));
            count += 4;
          }
        }
        worst_tile = std::max(worst_tile, double(sum) / double(count));
      }
    }
    const double share = double(differing) / (double(want->width) * want->height);
    const double mean = double(total) / double(want->pixels.size());
    const bool passes = share <= max_share && mean <= max_mean && worst_tile <= max_tile;
    fmt::print("{:<34} {:>10} {:>7.2f}% {:>6.2f} {:>6.2f}{}\n", name, fmt::format("{}x{}", want->width, want->height),
               share * 100, mean, worst_tile, passes ? "" : "  too different");
    ok = ok && passes;
    if (auto png = v2uvad::encode_png(diff)) {
      (void)base::replace_file_atomic(diff_dir / name, std::as_bytes(std::span(*png)));
    }
  }
  return ok ? 0 : 1;
}

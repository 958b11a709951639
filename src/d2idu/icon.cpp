/*
 * Converts icon handles to RGBA pixels and RGBA pixels back to icon handles, leaving the bitmap
 * format work to GDI. Reading goes from an executable to an icon handle, then to its colour and
 * mask bitmaps, which `bitmap_pixels` brings into one 32-bit layout; a last pass swaps blue and
 * red and settles alpha. Building checks the image, fills a colour bitmap and a one-bit mask, and
 * joins the two. Bitmaps and device contexts are freed by hand, so an early return must first
 * release what exists by then.
 */
#include "d2idu/icon.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "d2idu/formats.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

// The largest bitmap read: a monochrome icon's mask holds two icon heights.
constexpr uint64_t kMaxBitmapHeight = 2 * uint64_t{kMaxIconSide};

void delete_bitmap(HBITMAP bitmap) {
  if (bitmap) DeleteObject(bitmap);
}

// GDI reads a positive height as bottom-up rows. The negative height puts the top row first, so
// pixel (x, y) sits at byte (y * width + x) * 4 with no flipping.
BITMAPINFO top_down_32(uint32_t width, uint32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Fills the vector with `n` zeroed elements and turns a failed allocation into false, so a huge
// bitmap gives an absent result instead of an exception.
template <typename T>
bool try_assign(std::vector<T>& v, uint64_t n) {
  try {
    v.assign(static_cast<size_t>(n), T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

void IconDeleter::operator()(HICON__* icon) const {
  if (icon) DestroyIcon(icon);
}

std::optional<RgbaImage> extract_exe_icon(std::string_view exe_path, uint32_t size) {
  if (size == 0 || size > kMaxIconSide) return std::nullopt;
  std::vector<WCHAR> path = to_wide(exe_path);
  HICON large = nullptr;
  // The low word asks for the large icon's size; the high word, for the small icon, stays 0
  // because none is requested. A file without icons gives S_FALSE, which is a success code, hence
  // the exact test for S_OK.
  const HRESULT result = SHDefExtractIconW(path.data(), 0, 0, &large, nullptr, size & 0xFFFF);
  if (result != S_OK || !large) return std::nullopt;
  UniqueIcon owned(large);
  return icon_to_rgba(owned.get());
}

std::optional<BitmapPixels> bitmap_pixels(HBITMAP__* bitmap) {
  BITMAP bm{};
  if (!bitmap || GetObjectW(bitmap, sizeof(bm), &bm) == 0) return std::nullopt;
  const int64_t width = bm.bmWidth;
  // Widened before the sign is dropped, because the lowest 32-bit value has no positive 32-bit
  // counterpart.
  const int64_t height = std::llabs(static_cast<long long>(bm.bmHeight));
  if (width <= 0 || height == 0 || width > kMaxIconSide || static_cast<uint64_t>(height) > kMaxBitmapHeight) {
    return std::nullopt;
  }
  BitmapPixels out;
  out.width = static_cast<uint32_t>(width);
  out.height = static_cast<uint32_t>(height);
  // The limits above cap this at 4096 * 8192 * 4 = 134,217,728 bytes.
  if (!try_assign(out.bgra, uint64_t{out.width} * out.height * 4)) return std::nullopt;
  BITMAPINFO info = top_down_32(out.width, out.height);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return std::nullopt;
  const int lines = GetDIBits(dc, bitmap, 0, out.height, out.bgra.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  // A short count would leave the remaining rows zeroed, so a partial read counts as a failure.
  if (lines != static_cast<int>(out.height)) return std::nullopt;
  return out;
}

std::optional<RgbaImage> icon_to_rgba(HICON__* icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return std::nullopt;
  std::optional<BitmapPixels> color = info.hbmColor ? bitmap_pixels(info.hbmColor) : std::nullopt;
  std::optional<BitmapPixels> mask = info.hbmMask ? bitmap_pixels(info.hbmMask) : std::nullopt;
  // GetIconInfo hands over copies of both bitmaps for the caller to delete. Their pixels are in
  // vectors by now, and deleting here covers every return below.
  delete_bitmap(info.hbmColor);
  delete_bitmap(info.hbmMask);
  if (!color) return std::nullopt;

  const uint64_t count = uint64_t{color->width} * color->height;
  const std::vector<uint8_t>& bgra = color->bgra;
  bool has_alpha = false;
  // Alpha that is 0 throughout is taken as no alpha at all, and the mask decides instead. One
  // nonzero byte makes the alpha channel count for the whole image.
  for (uint64_t i = 0; i < count && !has_alpha; ++i) has_alpha = bgra[i * 4 + 3] != 0;

  RgbaImage out;
  out.width = color->width;
  out.height = color->height;
  if (!try_assign(out.pixels, count * 4)) return std::nullopt;
  for (uint32_t y = 0; y < color->height; ++y) {
    for (uint32_t x = 0; x < color->width; ++x) {
      const uint64_t i = uint64_t{y} * color->width + x;
      const uint8_t* src = &bgra[i * 4];
      uint8_t* dst = &out.pixels[i * 4];
      const uint8_t b = src[0], g = src[1], r = src[2];
      uint8_t a;
      if (has_alpha) {
        a = src[3];  // icons hold straight colour, as icon files do
      } else if (mask && x < mask->width && y < mask->height) {
        // AND mask: black keeps the icon's pixel, white lets the screen through.
        a = mask->bgra[(uint64_t{y} * mask->width + x) * 4] == 0 ? 255 : 0;
      } else {
        a = 255;
      }
      dst[0] = r;
      dst[1] = g;
      dst[2] = b;
      dst[3] = a;
    }
  }
  return out;
}

UniqueIcon rgba_to_hicon(const RgbaImage& image) {
  const uint64_t count = uint64_t{image.width} * image.height;
  // The sides are tested before the byte count, so `count * 4` is evaluated only for sides small
  // enough that it cannot overflow.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide ||
      image.pixels.size() != count * 4) {
    return nullptr;
  }
  BITMAPINFO info = top_down_32(image.width, image.height);
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color || !bits) {
    delete_bitmap(color);
    return nullptr;
  }
  // Straight colour: the system premultiplies when it draws the icon.
  auto* dst = static_cast<uint8_t*>(bits);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = &image.pixels[i * 4];
    dst[i * 4 + 0] = p[2];
    dst[i * 4 + 1] = p[1];
    dst[i * 4 + 2] = p[0];
    dst[i * 4 + 3] = p[3];
  }

  // The mask says where the icon is transparent: drawn without its alpha
  // (or read back as above), a fully transparent pixel stays transparent.
  // Monochrome rows are padded to 16 bits; a set bit is transparent.
  const uint64_t stride = (uint64_t{image.width} + 15) / 16 * 2;
  // Starts as all zeros, meaning opaque, so only transparent pixels are written. A row 17 pixels
  // wide takes (17 + 15) / 16 * 2 = 4 bytes.
  std::vector<uint8_t> mask_bits;
  if (!try_assign(mask_bits, stride * image.height)) {
    delete_bitmap(color);
    return nullptr;
  }
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.pixels[(uint64_t{y} * image.width + x) * 4 + 3] == 0) {
        // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with 0x80 >> 2 = 0x20.
        mask_bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, mask_bits.data());
  if (!mask) {
    delete_bitmap(color);
    return nullptr;
  }
  ICONINFO icon_info{};
  icon_info.fIcon = TRUE;
  icon_info.xHotspot = 0;
  icon_info.yHotspot = 0;
  icon_info.hbmMask = mask;
  icon_info.hbmColor = color;
  HICON icon = CreateIconIndirect(&icon_info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded.
  delete_bitmap(mask);
  delete_bitmap(color);
  return UniqueIcon(icon);
}

}  // namespace d2idu

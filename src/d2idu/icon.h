#pragma once
// Windows icons as pixels and back: the icon of an executable as RGBA, the
// pixels of an icon or bitmap handle, and an icon built from RGBA pixels (the
// tray icon). The capture worker and the demo seeder store applications'
// icons; the shell thread shows the tray icon.
//
// Stateless; any thread may call them. Failures give an absent result or a
// null icon. Every device context and bitmap made or received here is
// released on every path; icons passed in stay the caller's. Bitmaps come
// from other programs' files and are untrusted: sizes are checked in 64 bits
// and anything larger than `kMaxIconSide` on a side is refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "v2uvad/image/image.h"

// The system's icon and bitmap handle types, declared as the Windows headers
// declare them, so that this header needs none.
struct HICON__;
struct HBITMAP__;

namespace d2idu {

using v2uvad::RgbaImage;

inline constexpr uint32_t kMaxIconSide = 4096;

struct IconDeleter {
  void operator()(HICON__* icon) const;  // DestroyIcon
};
// An icon handle the holder owns and destroys.
using UniqueIcon = std::unique_ptr<HICON__, IconDeleter>;

// A bitmap as 32-bit top-down rows of blue, green, red, alpha, as GetDIBits
// delivers them: exactly 4 × width × height bytes.
struct BitmapPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

// The executable's first icon at `size` pixels (the capture worker asks for
// 64); none without one, or for a size of 0 or above `kMaxIconSide`.
std::optional<RgbaImage> extract_exe_icon(std::string_view exe_path, uint32_t size);

// The pixels of an icon. A 32-bit icon keeps its alpha, its colours straight
// (not premultiplied) as the system holds them; an icon without alpha takes
// its transparency from its mask; a monochrome icon gives none.
std::optional<RgbaImage> icon_to_rgba(HICON__* icon);

// The pixels of a bitmap; none when it cannot be read or is too large.
std::optional<BitmapPixels> bitmap_pixels(HBITMAP__* bitmap);

// An icon made from the pixels: 32-bit straight colour with alpha, and a mask
// that is transparent exactly where alpha is 0. Null when the image is malformed
// (pixels not 4 × width × height bytes), too large, or the system refuses.
UniqueIcon rgba_to_hicon(const RgbaImage& image);

}  // namespace d2idu

// Bitmaps, device contexts and icons of the stand-in, and the icons of the
// simulated executables.

#include <algorithm>
#include <cstring>
#include <new>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// The stand-in refuses bitmaps a desktop session could not give.
constexpr uint64_t kMaxBitmapBytes = uint64_t{1} << 28;

// A device-dependent row is padded to 16 bits and a DIB row to 32. At 1 bit per pixel, a width of
// 33 takes (33 + 15) / 16 * 2 = 6 bytes here and (33 + 31) / 32 * 4 = 8 bytes in dib_stride.
LONG ddb_stride(LONG width, WORD bpp) { return static_cast<LONG>(((static_cast<int64_t>(width) * bpp + 15) / 16) * 2); }
LONG dib_stride(LONG width, WORD bpp) { return static_cast<LONG>(((static_cast<int64_t>(width) * bpp + 31) / 32) * 4); }

// A bitmap with room for its bits, or none when it is too large.
std::optional<Bitmap> make_bitmap(LONG width, LONG height, WORD bpp, bool dib, bool top_down) {
  // Only the two depths that pixel() can read are let through.
  if (width <= 0 || height <= 0 || (bpp != 1 && bpp != 32)) return std::nullopt;
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bpp = bpp;
  b.dib = dib;
  b.top_down = top_down;
  b.stride = dib ? dib_stride(width, bpp) : ddb_stride(width, bpp);
  // The size is computed in 64 bits and checked against the limit before anything is allocated.
  const uint64_t bytes = static_cast<uint64_t>(b.stride) * static_cast<uint64_t>(height);
  if (bytes > kMaxBitmapBytes) return std::nullopt;
  try {
    b.bits.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return b;
}

// The pixel at (x, y), y counted from the top, as 32-bit blue, green, red,
// alpha; monochrome bits give black or white with alpha 0.
void pixel(const Bitmap& b, LONG x, LONG y, uint8_t out[4]) {
  // Turns the row as seen from the top into the row in memory. In a bottom-up bitmap of height 4,
  // y 0 is the last stored row, 3.
  const LONG row = b.top_down ? y : b.height - 1 - y;
  const uint8_t* line = b.bits.data() + static_cast<size_t>(row) * b.stride;
  if (b.bpp == 32) {
    std::memcpy(out, line + static_cast<size_t>(x) * 4, 4);
    return;
  }
  // The leftmost pixel is the highest bit of its byte: x 10 is in byte 1, at bit 7 - 2 = 5.
  const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
  out[0] = out[1] = out[2] = set ? 255 : 0;
  out[3] = 0;
}

// Removes a handle of one of the GDI tables; FALSE with `error` for one it
// does not hold.
template <typename Table>
BOOL release_handle(Table State::*table, const void* handle, DWORD error) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // The member pointer lets one body serve the set of device contexts and the maps of bitmaps and
  // icons. Erasing the entry also destroys the bits it holds, so a pointer handed out by
  // GetObjectW or CreateDIBSection is dead after DeleteObject.
  if ((s.*table).erase(key(handle)) == 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::vector<uint8_t> win32::detail::bitmap_bgra_of(const Bitmap& b) {
  // The result is top-down whatever the bitmap's own row order, with width * 4 bytes per row and
  // no padding.
  std::vector<uint8_t> out(static_cast<size_t>(b.width) * b.height * 4);
  for (LONG y = 0; y < b.height; ++y) {
    for (LONG x = 0; x < b.width; ++x) pixel(b, x, y, out.data() + (static_cast<size_t>(y) * b.width + x) * 4);
  }
  return out;
}

namespace {

// REQUIRES: s.mu held. The table takes over the bitmap, and the returned handle is its key.
HBITMAP add_bitmap_locked(State& s, Bitmap b) {
  uintptr_t h = new_handle(s);
  s.bitmaps.emplace(h, std::move(b));
  return reinterpret_cast<HBITMAP>(h);
}

HICON add_icon_locked(State& s, Icon icon) {
  uintptr_t h = new_handle(s);
  s.icons.emplace(h, std::move(icon));
  return reinterpret_cast<HICON>(h);
}

// An icon of an executable at `size` pixels (0: its own size), scaled by
// nearest neighbour.
std::optional<Icon> icon_from_image(const win32::testctl::IconImage& image, uint32_t size) {
  // REQUIRES: the image's sizes agree (testctl::add_executable checks them).
  const bool mono = image.bgra.empty();
  // One size serves both directions, so an image that is not square is stretched to a square
  // unless size is 0.
  const auto w = static_cast<LONG>(size ? size : image.width);
  const auto h = static_cast<LONG>(size ? size : image.height);
  Icon icon;
  // A monochrome icon has no colour bitmap; its mask is twice as high and holds two halves, one
  // above the other.
  std::optional<Bitmap> mask = make_bitmap(w, mono ? 2 * h : h, 1, false, true);
  if (!mask) return std::nullopt;
  const uint32_t mask_rows = mono ? 2 * image.height : image.height;
  for (LONG y = 0; y < mask->height; ++y) {
    // Rounds down to a source row: 32 rows scaled to 16 take row 10 for y 5. In a monochrome mask
    // both heights are doubled, so y = h lands exactly on row image.height and the halves do not
    // mix.
    const uint64_t sy = static_cast<uint64_t>(y) * mask_rows / mask->height;
    for (LONG x = 0; x < w; ++x) {
      const uint64_t sx = static_cast<uint64_t>(x) * image.width / w;
      if (!image.mask.empty() && image.mask[sy * image.width + sx]) {
        // The source mask has one byte per pixel, the target one bit. Setting bits is enough
        // because make_bitmap hands the buffer over zeroed.
        mask->bits[static_cast<size_t>(y) * mask->stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  icon.mask = std::move(*mask);
  if (!mono) {
    std::optional<Bitmap> color = make_bitmap(w, h, 32, false, true);
    if (!color) return std::nullopt;
    for (LONG y = 0; y < h; ++y) {
      const uint64_t sy = static_cast<uint64_t>(y) * image.height / h;
      for (LONG x = 0; x < w; ++x) {
        const uint64_t sx = static_cast<uint64_t>(x) * image.width / w;
        // Both sides hold four bytes per pixel in the same order, so a pixel is copied whole. The
        // source rows have no padding, hence the index by image.width.
        std::memcpy(color->bits.data() + static_cast<size_t>(y) * color->stride + static_cast<size_t>(x) * 4,
                    image.bgra.data() + (sy * image.width + sx) * 4, 4);
      }
    }
    icon.color = std::move(*color);
  }
  return icon;
}

}  // namespace

// The context to be compatible with is ignored. The new one carries no state: it is a handle in a
// set, which GetDIBits checks for and DeleteDC removes.
HDC WINAPI CreateCompatibleDC(HDC) {
  State& s = state();
  std::lock_guard lock(s.mu);
  uintptr_t h = new_handle(s);
  s.dcs.insert(h);
  return reinterpret_cast<HDC>(h);
}

BOOL WINAPI DeleteDC(HDC dc) { return release_handle(&State::dcs, dc, ERROR_INVALID_HANDLE); }

// Only bitmaps are looked up, so a handle of another kind fails. The lookup comes before the null
// check on the buffer, so asking for the size also needs a live bitmap.
int WINAPI GetObjectW(HANDLE object, int bytes, LPVOID out) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.bitmaps.find(key(object));
  if (it == s.bitmaps.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!out) return sizeof(BITMAP);
  if (bytes < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Bitmap& b = it->second;
  BITMAP bm{};
  bm.bmType = 0;
  bm.bmWidth = b.width;
  bm.bmHeight = b.height;
  bm.bmWidthBytes = b.stride;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = b.bpp;
  // A DIB section exposes its stored bits, so writes through this pointer change the bitmap. Other
  // bitmaps report null, and their pixels are read through GetDIBits.
  bm.bmBits = b.dib ? const_cast<uint8_t*>(b.bits.data()) : nullptr;
  std::memcpy(out, &bm, sizeof(bm));
  return sizeof(BITMAP);
}

int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.bitmaps.find(key(bitmap));
  if (!s.dcs.contains(key(dc)) || it == s.bitmaps.end() || !info || usage != DIB_RGB_COLORS ||
      info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const Bitmap& b = it->second;
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (!bits) {
    // Without a buffer the call is a query. A bit count of 0 asks for the header to be filled in;
    // with another bit count the header is left as it is and the call still succeeds.
    if (h.biBitCount == 0) {
      h.biWidth = b.width;
      h.biHeight = b.height;
      h.biPlanes = 1;
      h.biBitCount = b.bpp;
      h.biCompression = BI_RGB;
      h.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(b.stride) * b.height);
    }
    return 1;
  }
  // Only what the Windows layer asks for: 32-bit BI_RGB rows of the
  // bitmap's own width, from the first line.
  if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth != b.width || start != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool top_down = h.biHeight < 0;
  // Widened before the sign is turned, since the lowest 32-bit height has no positive counterpart
  // in 32 bits.
  const int64_t asked = top_down ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  // The smallest of the three limits counts, so neither the caller's buffer nor the bitmap is
  // overrun. Asking for 16 lines of a bitmap 32 high copies 16; into a bottom-up buffer those are
  // the lowest 16.
  const auto n = static_cast<LONG>(std::min<int64_t>({static_cast<int64_t>(lines), asked, b.height}));
  auto* out = static_cast<uint8_t*>(bits);
  for (LONG r = 0; r < n; ++r) {
    // A bottom-up buffer starts with the bottom line.
    const LONG y = top_down ? r : b.height - 1 - r;
    // pixel() expands monochrome bitmaps too, so a mask can be read as 32-bit rows. Such rows are
    // multiples of four bytes and need no padding.
    for (LONG x = 0; x < b.width; ++x) pixel(b, x, y, out + (static_cast<size_t>(r) * b.width + x) * 4);
  }
  return n;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section, DWORD) {
  // Cleared first so that each failure below leaves the caller with a null pointer.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
      info->bmiHeader.biPlanes != 1 || info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biHeight == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  // Reached only by the lowest 32-bit value, whose magnitude 2^31 does not fit a LONG.
  if (height > INT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A negative height means that the first row in memory is the top one. Only the sign carries
  // this, so it is kept in the bitmap's flag while the height is stored positive.
  std::optional<Bitmap> b = make_bitmap(h.biWidth, static_cast<LONG>(height), h.biBitCount, true, h.biHeight < 0);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  HBITMAP handle = add_bitmap_locked(s, std::move(*b));
  // What the caller draws through this pointer is what GetDIBits and CreateIconIndirect later
  // read. It lasts as long as the handle.
  if (bits) *bits = s.bitmaps.at(key(handle)).bits.data();
  return handle;
}

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const VOID* bits) {
  if (planes != 1 || (bits_per_pixel != 1 && bits_per_pixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Created top-down, because the caller's rows start with the top one.
  std::optional<Bitmap> b = make_bitmap(width, height, static_cast<WORD>(bits_per_pixel), false, true);
  if (!b) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bits) {
    // REQUIRES: the caller's buffer holds stride * height bytes, with rows padded to 16 bits. A 16
    // by 16 monochrome mask needs 2 * 16 = 32 bytes.
    std::memcpy(b->bits.data(), bits, b->bits.size());
  } else {
    // Undefined content on Windows; a pattern here, never all zero or all one.
    for (size_t i = 0; i < b->bits.size(); ++i) b->bits[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  return add_bitmap_locked(s, std::move(*b));
}

BOOL WINAPI DeleteObject(HGDIOBJ object) { return release_handle(&State::bitmaps, object, ERROR_INVALID_HANDLE); }

// The icon gets copies of the bitmaps, so the caller still owns both and can delete them
// afterwards. The kind and the hotspot in the structure are not read.
HICON WINAPI CreateIconIndirect(PICONINFO info) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto mask = info ? s.bitmaps.find(key(info->hbmMask)) : s.bitmaps.end();
  if (mask == s.bitmaps.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Icon icon;
  icon.mask = mask->second;
  if (info->hbmColor) {
    auto color = s.bitmaps.find(key(info->hbmColor));
    if (color == s.bitmaps.end() || color->second.width != mask->second.width ||
        color->second.height != mask->second.height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    icon.color = color->second;
  } else if (mask->second.height % 2 != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a monochrome icon's mask holds two halves
    return nullptr;
  }
  return add_icon_locked(s, std::move(icon));
}

// Each call puts fresh copies of the icon's bitmaps into the table. They belong to the caller, who
// must pass each to DeleteObject; destroying the icon does not remove them.
BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.icons.find(key(icon));
  if (it == s.icons.end() || !info) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  const Icon& i = it->second;
  info->fIcon = TRUE;
  info->xHotspot = static_cast<DWORD>(i.mask.width / 2);
  // Half the height of the visible icon. A colour icon with a 32-row mask gives 16, and so does a
  // monochrome one with a 64-row mask, since only half of those rows are one image.
  info->yHotspot = static_cast<DWORD>((i.color ? i.mask.height : i.mask.height / 2) / 2);
  info->hbmMask = add_bitmap_locked(s, i.mask);
  info->hbmColor = i.color ? add_bitmap_locked(s, *i.color) : nullptr;
  return TRUE;
}

BOOL WINAPI DestroyIcon(HICON icon) { return release_handle(&State::icons, icon, ERROR_INVALID_CURSOR_HANDLE); }

HRESULT WINAPI SHDefExtractIconW(LPCWSTR icon_file, int index, UINT, HICON* large, HICON* small, UINT size) {
  if (large) *large = nullptr;
  if (small) *small = nullptr;
  if (!large && !small) return E_INVALIDARG;
  State& s = state();
  std::lock_guard lock(s.mu);
  // The path is matched without regard to ASCII case, and a null path folds to an empty name.
  auto exe = s.executables.find(fold(icon_file));
  if (exe == s.executables.end() || index < 0 || static_cast<size_t>(index) >= exe->second.icons.size()) {
    return E_FAIL;
  }
  const win32::testctl::IconImage& image = exe->second.icons[static_cast<size_t>(index)];
  // The low word is the large size and the high word the small one: 0x00100030 asks for 48 and 16.
  // A zero low word means the image's own size, a zero high word means 16.
  const UINT large_size = size & 0xFFFF;
  const UINT small_size = size >> 16;
  std::optional<Icon> big = large ? icon_from_image(image, large_size) : std::nullopt;
  std::optional<Icon> little = small ? icon_from_image(image, small_size ? small_size : 16) : std::nullopt;
  // Both icons are built before either gets a handle, so a failure leaves no icon in the table and
  // both outputs null.
  if ((large && !big) || (small && !little)) return E_FAIL;
  if (big) *large = add_icon_locked(s, std::move(*big));
  if (little) *small = add_icon_locked(s, std::move(*little));
  return S_OK;
}

namespace win32::testctl {

// The pixels are copied under the lock, so the result stays valid after the bitmap is deleted.
std::optional<std::vector<uint8_t>> bitmap_bgra(HBITMAP bitmap) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.bitmaps.find(key(bitmap));
  if (it == s.bitmaps.end()) return std::nullopt;
  return bitmap_bgra_of(it->second);
}

}  // namespace win32::testctl

#pragma once
// Part of the stand-in's declarations (included by win32/api.h only):
// bitmaps, device contexts and icons (gdi32, user32, shell32).
//
// Bitmaps are 1-bit (monochrome) or 32-bit, device-dependent (CreateBitmap,
// rows WORD-aligned, top row first) or DIB sections (CreateDIBSection, rows
// DWORD-aligned in the orientation the header asked for). GetDIBits converts
// either to 32-bit BI_RGB rows, top-down or bottom-up; a monochrome bit 0
// becomes black and 1 white, both with alpha 0. CreateBitmap without initial
// bits leaves the content undefined, as the real call does; here it is a
// fixed junk pattern, so code that relies on it shows.
//
// An icon keeps copies of the bitmaps it was made from: CreateIconIndirect
// and GetIconInfo copy, and the caller keeps owning (and must delete) the
// bitmaps it passed or received. Every bitmap, device context and icon is
// counted while it lives, so tests can show that nothing leaks.

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};
using PICONINFO = ICONINFO*;

static_assert(sizeof(BITMAP) == 32);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(ICONINFO) == 32);

// gdi32
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
int WINAPI GetObjectW(HANDLE object, int bytes, LPVOID out);
int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, VOID** bits, HANDLE section,
                                DWORD offset);
HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const VOID* bits);
BOOL WINAPI DeleteObject(HGDIOBJ object);

// user32: icons
HICON WINAPI CreateIconIndirect(PICONINFO info);
BOOL WINAPI GetIconInfo(HICON icon, PICONINFO info);
BOOL WINAPI DestroyIcon(HICON icon);

// shell32: the icon of an executable of the simulated file system
// (win32/testctl.h), scaled to the size asked for in the low word of `size`.
// S_OK with the icon; E_FAIL for an unknown file or icon index.

HRESULT WINAPI SHDefExtractIconW(LPCWSTR icon_file, int index, UINT flags, HICON* large, HICON* small,
                                 UINT size);

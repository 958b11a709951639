// Icons to pixels and back, through the stand-in's bitmaps and icons, with
// its live-handle counts showing that nothing leaks.

#include "d2idu/icon.h"

#include <gtest/gtest.h>


#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;

class Icon : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    before_ = ctl::live_handles();
  }
  void TearDown() override {
    EXPECT_EQ(ctl::live_handles(), before_) << "a bitmap, icon or device context leaked";
    StandInTest::TearDown();
  }
  ctl::LiveHandles before_;
};

RgbaImage image(uint32_t w, uint32_t h, std::vector<uint8_t> pixels) { return RgbaImage{std::move(pixels), w, h}; }

TEST_F(Icon, RoundTripKeepsEveryPixelWithItsAlpha) {
  const RgbaImage in = image(3, 2, {
                                       255, 0, 0, 255,     0, 128, 255, 255,  10, 20, 30, 255,   // opaque
                                       200, 100, 50, 128,  255, 255, 255, 1,  7, 9, 11, 0,       // partly, barely, not
                                   });
  UniqueIcon icon = rgba_to_hicon(in);
  ASSERT_TRUE(icon);
  std::optional<RgbaImage> out = icon_to_rgba(icon.get());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 3u);
  ASSERT_EQ(out->height, 2u);
  EXPECT_EQ(out->pixels, in.pixels) << "straight colour, unchanged at any alpha";
}

TEST_F(Icon, FullyTransparentIconStaysTransparent) {
  // Without alpha anywhere the reader falls back on the mask, which must say
  // "transparent" rather than whatever memory the system handed out.
  const RgbaImage in = image(17, 3, std::vector<uint8_t>(17 * 3 * 4, 0));
  UniqueIcon icon = rgba_to_hicon(in);
  ASSERT_TRUE(icon);
  std::optional<RgbaImage> out = icon_to_rgba(icon.get());
  ASSERT_TRUE(out);
  for (size_t i = 3; i < out->pixels.size(); i += 4) ASSERT_EQ(out->pixels[i], 0) << "pixel " << i / 4;
}

TEST_F(Icon, MalformedOrOversizedImagesMakeNoIcon) {
  EXPECT_FALSE(rgba_to_hicon(image(0, 0, {})));
  EXPECT_FALSE(rgba_to_hicon(image(2, 2, std::vector<uint8_t>(15, 0))));
  EXPECT_FALSE(rgba_to_hicon(image(kMaxIconSide + 1, 1, std::vector<uint8_t>((kMaxIconSide + 1) * 4, 0))));
  // 2^31 × 2^31 × 4 bytes wraps to 0 in 64 bits, which would match the empty
  // pixels; the side limit refuses it first.
  EXPECT_FALSE(rgba_to_hicon(image(0x80000000u, 0x80000000u, {})));
}

// An icon as old programs ship it: colour without alpha and a mask.
ctl::IconImage old_icon() {
  ctl::IconImage i{2, 2, {}, {0, 1, 1, 0}};
  i.bgra = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 1, 2, 3, 0};
  return i;
}

TEST_F(Icon, ExecutableIconsBecomeRgbaAtTheRequestedSize) {
  ctl::IconImage alpha{1, 1, {0x10, 0x20, 0x30, 0x80}, {}};
  ctl::IconImage mono{1, 1, {}, {0, 1}};
  ctl::add_executable(u"C:\\Apps\\alpha.exe", {.version = std::nullopt, .icons = {alpha}});
  ctl::add_executable(u"C:\\Apps\\old.exe", {.version = std::nullopt, .icons = {old_icon()}});
  ctl::add_executable(u"C:\\Apps\\mono.exe", {.version = std::nullopt, .icons = {mono}});
  ctl::add_executable(u"C:\\Apps\\none.exe", {.version = std::nullopt, .icons = {}});

  std::optional<RgbaImage> a = extract_exe_icon("c:\\apps\\ALPHA.exe", 64);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 64u);
  EXPECT_EQ(a->height, 64u);
  // Icons hold straight colour: half-transparent pixels keep theirs.
  const std::vector<uint8_t> first(a->pixels.begin(), a->pixels.begin() + 4);
  EXPECT_EQ(first, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x80}));

  std::optional<RgbaImage> o = extract_exe_icon("C:\\Apps\\old.exe", 2);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->pixels, (std::vector<uint8_t>{30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 0, 3, 2, 1, 255}));

  EXPECT_FALSE(extract_exe_icon("C:\\Apps\\mono.exe", 32)) << "a monochrome icon has no colour";
  EXPECT_FALSE(extract_exe_icon("C:\\Apps\\none.exe", 32));
  EXPECT_FALSE(extract_exe_icon("C:\\Apps\\missing.exe", 32));
  EXPECT_FALSE(extract_exe_icon("C:\\Apps\\alpha.exe", 0));
  EXPECT_FALSE(extract_exe_icon("C:\\Apps\\alpha.exe", kMaxIconSide + 1));
}

TEST_F(Icon, BitmapsReadAsTopDownRowsAndAbsurdOnesAreRefused) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 1;
  info.bmiHeader.biHeight = 2;  // bottom-up: the first row in memory is the bottom one
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bottom_up = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(bottom_up);
  const uint8_t rows[8] = {1, 1, 1, 1, 2, 2, 2, 2};
  std::memcpy(bits, rows, 8);
  std::optional<BitmapPixels> p = bitmap_pixels(bottom_up);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bgra, (std::vector<uint8_t>{2, 2, 2, 2, 1, 1, 1, 1}));
  DeleteObject(bottom_up);

  HBITMAP wide = CreateBitmap(static_cast<int>(kMaxIconSide) + 1, 1, 1, 32, nullptr);
  ASSERT_TRUE(wide);
  EXPECT_FALSE(bitmap_pixels(wide));
  DeleteObject(wide);
  EXPECT_FALSE(bitmap_pixels(nullptr));
}

TEST_F(Icon, MonochromeIconGivesNoPixelsAndLeaksNothing) {
  const uint8_t bits[4] = {0x00, 0x00, 0x80, 0x00};  // 1 × 2: AND row over XOR row, 16-bit rows
  HBITMAP mask = CreateBitmap(1, 2, 1, 1, bits);
  ICONINFO info{TRUE, 0, 0, mask, nullptr};
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(mask);
  ASSERT_TRUE(icon);
  EXPECT_FALSE(icon_to_rgba(icon));
  DestroyIcon(icon);
}

}  // namespace
}  // namespace d2idu

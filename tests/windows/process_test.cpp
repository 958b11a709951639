// What the system tells about real processes and executables: the image
// path and elevation of running processes (one started with a manifest that
// asks to run as administrator), the display name from a version resource,
// and an executable's icon as RGBA, with icons made from pixels drawn and
// read back as the system does. Windows only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "d2idu/formats.h"
#include "d2idu/icon.h"
#include "d2idu/process.h"
#include "win32/windows.h"
#include "windows/peer.h"

namespace d2idu {
namespace {

using windows_tests::ChildProcess;
using windows_tests::next_line;

// The tests ask the process and icon functions about executables beside the test program and
// compare the answers with facts known beforehand or read straight from Win32. Peers are started
// with "hold" and looked at only after they print "held", so their process ids name running
// processes. For icons, at() reads single pixels and NearRgba compares them with a small
// tolerance; the expected picture is four coloured quadrants, both in the peer's 32 px icon and in
// the one that quadrants() builds.
std::string exe_path(const char* name) {
  const std::wstring wide = test_support::beside_this_program(name).wstring();
  // std::wstring holds wchar_t while text_from_wide takes WCHAR; on Windows both are 16-bit units,
  // so the cast changes only the type.
  return text_from_wide(std::span<const WCHAR>(reinterpret_cast<const WCHAR*>(wide.data()), wide.size()));
}

bool same_path(const std::string& a, const std::string& b) {
  // Compares the files themselves, not the spelling, so a difference in case or a short name does
  // no harm. Both files must exist, as this overload throws otherwise.
  return std::filesystem::equivalent(std::filesystem::u8path(a), std::filesystem::u8path(b));
}

// Reads this process's own token directly, so that is_elevated can be checked against a result it
// did not produce. Any failure counts as not elevated.
bool self_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  const BOOL ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &length);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated;
}

// Starts the peer without elevation. A process of an administrator runs
// elevated where the system asks no consent (so under Wine): its child is then
// started with the limited token linked to its own.
std::optional<ChildProcess> limited_peer(const std::vector<std::string>& args) {
  const auto program = test_support::beside_this_program("d2idu_peer.exe");
  if (!self_elevated()) return ChildProcess::spawn(program, args);
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  TOKEN_LINKED_TOKEN linked{};
  DWORD length = 0;
  // A successful query opens a new handle in linked.LinkedToken, which is closed below whether or
  // not the duplication works.
  const BOOL ok = GetTokenInformation(token, TokenLinkedToken, &linked, sizeof(linked), &length);
  CloseHandle(token);
  if (!ok) return std::nullopt;
  HANDLE primary = nullptr;
  // Starting a process needs a primary token, and the linked one may be given out as an
  // impersonation token only, hence the copy.
  const BOOL duplicated =
      DuplicateTokenEx(linked.LinkedToken, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  if (!duplicated) return std::nullopt;
  std::optional<ChildProcess> child = ChildProcess::spawn_as(primary, program, args);
  // The token is needed only for the start; the child goes on with its own reference to it.
  CloseHandle(primary);
  return child;
}

TEST(RealProcess, ImagePathsAndElevationOfRunningProcesses) {
  std::optional<std::string> self = process_image_path(GetCurrentProcessId());
  ASSERT_TRUE(self);
  EXPECT_TRUE(same_path(*self, exe_path("roziv_windows_tests.exe"))) << *self;

  auto plain = limited_peer({"hold", "roziv-real-process"});
  ASSERT_TRUE(plain);
  // Once this line arrives the peer is running and stays so while its path and elevation are read.
  ASSERT_EQ(next_line(*plain), "held");
  std::optional<std::string> path = process_image_path(plain->pid());
  ASSERT_TRUE(path);
  EXPECT_TRUE(same_path(*path, exe_path("d2idu_peer.exe"))) << *path;
  EXPECT_EQ(is_elevated(plain->pid()), std::optional<bool>(false));

  auto admin = windows_tests::start("d2idu_peer_admin.exe", {"hold", "roziv-real-process-admin"});
  // 740: ERROR_ELEVATION_REQUIRED, which MinGW-w64's headers lack.
  if (!admin && GetLastError() == 740) GTEST_SKIP() << "elevation needs a consent prompt here";
  ASSERT_TRUE(admin);
  ASSERT_EQ(next_line(*admin), "held");
  EXPECT_EQ(is_elevated(admin->pid()), std::optional<bool>(true));
  EXPECT_EQ(is_elevated(GetCurrentProcessId()), std::optional<bool>(self_elevated()));

  // Process ids are multiples of 4: this one names no process.
  EXPECT_FALSE(process_image_path(0xFFFFFFF1u));
  EXPECT_FALSE(is_elevated(0xFFFFFFF1u));
}

TEST(RealProcess, DisplayNamesComeFromTheVersionResourceElseTheFileName) {
  EXPECT_EQ(app_display_name(exe_path("d2idu_peer.exe")), "Roziv test peer")
      << "the description in the resource's own language, trimmed";
  EXPECT_EQ(app_display_name(exe_path("d2idu_peer_admin.exe")), "d2idu_peer_admin") << "no version resource";
  // The file does not exist, so the name can come only from the path: folder and extension
  // dropped, "gone.exe" gives "gone".
  EXPECT_EQ(app_display_name("C:\\no such folder\\gone.exe"), "gone");
}

// RGBA of pixel (x, y).
std::vector<int> at(const RgbaImage& image, uint32_t x, uint32_t y) {
  // Rows are stored top to bottom with four bytes a pixel: (31, 16) in an image 32 wide starts at
  // (16 × 32 + 31) × 4 = 2172. The 64-bit factor keeps the product from wrapping at 32 bits.
  const uint8_t* p = &image.pixels[(uint64_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

MATCHER_P(NearRgba, want, "") {
  for (size_t i = 0; i < 4; ++i) {
    // One step of tolerance covers the rounding of premultiplied alpha: 100 at alpha 128 is stored
    // as about 50, and 50 × 255 / 128 is 99.6, which may come back as 99. The values are int, so a
    // negative difference is kept.
    if (std::abs(arg[i] - want[i]) > 1) return false;
  }
  return true;
}

TEST(RealIcon, TheIconOfAnExecutableAtTheSizesAsked) {
  std::optional<RgbaImage> icon = extract_exe_icon(exe_path("d2idu_peer.exe"), 32);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  const std::vector<int> red{255, 0, 0, 255}, half_blue{0, 0, 100, 128}, clear{0, 0, 0, 0}, green{0, 255, 0, 255};
  // Rows 0 and 15 are the first and last of the upper half, and y + 16 gives 16 and 31 for the
  // lower half, so the edges between the quadrants are checked too.
  for (uint32_t y : {0u, 15u}) {
    EXPECT_EQ(at(*icon, 0, y), red) << y;
    EXPECT_THAT(at(*icon, 31, y), NearRgba(half_blue)) << "straight alpha, as the file holds it; row " << y;
    // Only alpha is compared, since a fully transparent pixel has no visible colour.
    EXPECT_EQ(at(*icon, 0, y + 16)[3], 0) << y;
    EXPECT_EQ(at(*icon, 31, y + 16), green) << y;
  }

  std::optional<RgbaImage> small = extract_exe_icon(exe_path("d2idu_peer.exe"), 16);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 16u);
  // Yellow tells the two images apart: in the 32 px image scaled down, (8, 8) would fall in the
  // lower right quadrant and be green.
  EXPECT_EQ(at(*small, 8, 8), (std::vector<int>{255, 255, 0, 255})) << "the icon's own 16 px image";

  std::optional<RgbaImage> large = extract_exe_icon(exe_path("d2idu_peer.exe"), 64);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 64u);
  EXPECT_EQ(large->height, 64u);
  // At double size (8, 8) comes from about (4, 4) and (56, 56) from about (28, 28), far enough
  // from the quadrant edges that smoothing cannot mix colours in.
  EXPECT_EQ(at(*large, 8, 8), red) << "the 32 px image, scaled";
  EXPECT_EQ(at(*large, 56, 56), green);

  EXPECT_FALSE(extract_exe_icon(exe_path("d2idu_peer_admin.exe"), 32)) << "no icon";
  EXPECT_FALSE(extract_exe_icon("C:\\no such folder\\gone.exe", 32));
}

// Builds a square image with red at the upper left, half-transparent blue at the upper right,
// clear at the lower left and green at the lower right. Pixels are appended row by row, the order
// at() expects; side should be even for equal quadrants.
RgbaImage quadrants(uint32_t side) {
  RgbaImage image;
  image.width = image.height = side;
  for (uint32_t y = 0; y < side; ++y) {
    for (uint32_t x = 0; x < side; ++x) {
      const bool top = y < side / 2, left = x < side / 2;
      std::vector<uint8_t> p = top ? (left ? std::vector<uint8_t>{255, 0, 0, 255} : std::vector<uint8_t>{0, 0, 100, 128})
                                   : (left ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{0, 255, 0, 255});
      image.pixels.insert(image.pixels.end(), p.begin(), p.end());
    }
  }
  return image;
}

TEST(RealIcon, AnIconMadeFromPixelsIsDrawnAndReadBackWithTheirAlpha) {
  const RgbaImage image = quadrants(8);
  UniqueIcon icon = rgba_to_hicon(image);
  ASSERT_TRUE(icon);
  std::optional<RgbaImage> back = icon_to_rgba(icon.get());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 8u);
  for (uint32_t y = 0; y < 8; ++y) {
    // All 64 pixels are compared, so a flipped or mirrored picture fails as well as a lost alpha.
    for (uint32_t x = 0; x < 8; ++x) EXPECT_THAT(at(*back, x, y), NearRgba(at(image, x, y))) << x << "," << y;
  }

  // Drawn over white, as the tray draws it.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 8;
  // A negative height makes the bitmap top-down, so row 0 in memory is the top row, as drawn()
  // assumes.
  info.bmiHeader.biHeight = -8;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(target && bits);
  // Fills the bitmap with white. Rows of 32-bit pixels need no padding, so 8 × 8 × 4 = 256 bytes
  // cover it all.
  std::memset(bits, 0xFF, 8 * 8 * 4);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon.get(), 8, 8, 0, nullptr, DI_NORMAL));
  // A bitmap should not be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  auto drawn = [&](uint32_t x, uint32_t y) {
    // The bitmap stores blue, green, red and an unused byte. The order is turned round here, and
    // alpha is set to 255 so that only the colours count.
    const uint8_t* p = static_cast<const uint8_t*>(bits) + (y * 8 + x) * 4;
    return std::vector<int>{p[2], p[1], p[0], 255};
  };
  EXPECT_THAT(drawn(0, 0), NearRgba(std::vector<int>{255, 0, 0, 255}));
  EXPECT_THAT(drawn(0, 7), NearRgba(std::vector<int>{255, 255, 255, 255})) << "transparent shows the white";
  // Blue 100 at alpha 128 over white: 127 + 100 × 128 / 255.
  EXPECT_THAT(drawn(7, 0), NearRgba(std::vector<int>{127, 127, 177, 255}));
  // Frees the memory behind bits as well, so it must follow the last call of drawn().
  DeleteObject(target);
}

}  // namespace
}  // namespace d2idu

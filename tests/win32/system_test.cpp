// The stand-in's processes, version resources and GDI objects behave as the
// documented API does in the ways the Windows layer relies on.

#include <gtest/gtest.h>

#include <cstring>

#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;

using System = test_support::StandInTest;

// The size argument works both ways: it goes in as the buffer's capacity, NUL included, and comes
// out as the length without it. The 8-unit path therefore fails with 8, and succeeds with 9 while
// reporting 8.
TEST_F(System, ProcessImageNameNeedsRoomForItsNulAndReportsUnitsWithoutIt) {
  ctl::add_process(77, {.image_path = u"C:\\a.exe"});
  const size_t before = ctl::live_handles().kernel;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 77);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ctl::live_handles().kernel, before + 1);
  WCHAR buffer[16];
  DWORD size = 8;  // exactly the path's length: no room for the NUL
  EXPECT_FALSE(QueryFullProcessImageNameW(p, 0, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  size = 9;
  ASSERT_TRUE(QueryFullProcessImageNameW(p, 0, buffer, &size));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\a.exe");
  // A handle outlives the process's exit, as a real one does.
  ctl::exit_process(77);
  // The last call left 8 in size, which would be too small again.
  size = 16;
  EXPECT_TRUE(QueryFullProcessImageNameW(p, 0, buffer, &size));
  EXPECT_TRUE(CloseHandle(p));
  EXPECT_FALSE(CloseHandle(p));
  EXPECT_EQ(ctl::live_handles().kernel, before);

  // The open handle kept working after the exit, but the id alone no longer leads to a process.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 77), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Asking for no access rights still yields a handle; the refusal comes when it is used for a
  // query.
  HANDLE none = OpenProcess(0, FALSE, GetCurrentProcessId());
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(QueryFullProcessImageNameW(none, 0, buffer, &size)) << "the handle lacks query access";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(none);
}

TEST_F(System, TokenElevationNeedsRoomAndQueryAccess) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  // The 7 makes the later check for 0 meaningful: it passes only if the call really wrote the
  // structure.
  TOKEN_ELEVATION e{7};
  DWORD length = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &e, 2, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The failed call still reports how many bytes it needs, so a caller can retry with the right
  // size.
  EXPECT_EQ(length, 4u);
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &e, sizeof(e), &length));
  EXPECT_EQ(e.TokenIsElevated, 0u);
  CloseHandle(token);
}

TEST_F(System, VersionValuesAreFoundIgnoringCaseWithTheirDeclaredLengths) {
  // The table name is the language 0409 and code page 04b0 in hex, the same pair that the
  // translation list declares as numbers.
  std::vector<uint8_t> block =
      ctl::version_block({{u"040904b0", {{u"FileDescription", u"Tool"}}}}, std::vector<std::pair<WORD, WORD>>{{0x409, 0x4b0}});
  ctl::add_executable(u"C:\\t.exe", {.version = block, .icons = {}});
  ctl::add_executable(u"C:\\plain.exe", {});
  // Starts at a nonzero value so that the check for 0 shows the call wrote it.
  DWORD handle = 5;
  EXPECT_EQ(GetFileVersionInfoSizeW(u"c:\\T.EXE", &handle), block.size());
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\plain.exe", &handle), 0u);
  // A file without version data and a file that does not exist both give size 0, so only the last
  // error tells them apart.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\missing.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  std::vector<uint8_t> copy(block.size());
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\t.exe", 0, static_cast<DWORD>(copy.size()), copy.data()));
  void* value = nullptr;
  UINT length = 0;
  // The root path gives the fixed file information, 52 bytes starting with its signature. The
  // returned pointers lead into the queried block, so copy has to outlive each use of value.
  ASSERT_TRUE(VerQueryValueW(copy.data(), u"\\", &value, &length));
  EXPECT_EQ(length, 52u);
  uint32_t signature;
  std::memcpy(&signature, value, 4);
  EXPECT_EQ(signature, 0xFEEF04BDu);
  ASSERT_TRUE(VerQueryValueW(copy.data(), u"\\stringfileinfo\\040904B0\\filedescription", &value, &length));
  // "Tool" is 4 units plus the NUL. The translation query further down counts bytes instead: one
  // pair of 16-bit words is 4.
  EXPECT_EQ(length, 5u) << "units, the NUL included";
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value)), u"Tool");
  ASSERT_TRUE(VerQueryValueW(copy.data(), u"\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(length, 4u) << "bytes";
  // The block has a table for 0409 but none for 0407, and the lookup must not fall back to the one
  // that exists.
  EXPECT_FALSE(VerQueryValueW(copy.data(), u"\\StringFileInfo\\040704b0\\FileDescription", &value, &length));
}

TEST_F(System, BitmapsConvertToTopDownOrBottomUpRowsAndCountWhileTheyLive) {
  const ctl::LiveHandles before = ctl::live_handles();
  // Monochrome rows are 16-bit aligned: 0b10 on top, 0b01 below.
  const uint8_t mono_bits[4] = {0x80, 0x00, 0x40, 0x00};
  HBITMAP mono = CreateBitmap(2, 2, 1, 1, mono_bits);
  ASSERT_TRUE(mono);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 2;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Two rows of two pixels at 4 bytes each; 32-bit rows need no padding.
  std::vector<uint8_t> out(16);
  ASSERT_EQ(GetDIBits(dc, mono, 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
  // Bottom row first: black, white; then the top row: white, black.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0}));
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(mono, sizeof(bm), &bm), static_cast<int>(sizeof(BITMAP)));
  // Two pixels need only 2 bits, but the row is rounded up to 16 bits.
  EXPECT_EQ(bm.bmWidthBytes, 2);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmBits, nullptr);

  // Without initial bits the content is undefined: never a clean mask.
  HBITMAP junk = CreateBitmap(16, 1, 1, 1, nullptr);
  std::optional<std::vector<uint8_t>> junk_pixels = ctl::bitmap_bgra(junk);
  ASSERT_TRUE(junk_pixels);
  // 16 pixels at 4 bytes each make 64; all zeros would mean a bitmap that is black throughout.
  EXPECT_NE(*junk_pixels, std::vector<uint8_t>(64, 0));

  // An icon keeps copies: the bitmaps it was made from and those GetIconInfo
  // hands out are the caller's to delete.
  ICONINFO made{TRUE, 0, 0, mono, nullptr};
  HICON icon = CreateIconIndirect(&made);
  ASSERT_TRUE(icon);
  // The two are mono and junk: the icon's private copy is not counted as a bitmap.
  EXPECT_EQ(ctl::live_handles().bitmaps, before.bitmaps + 2);
  ICONINFO got{};
  ASSERT_TRUE(GetIconInfo(icon, &got));
  EXPECT_EQ(got.hbmColor, nullptr);
  EXPECT_NE(got.hbmMask, mono);
  // The third is the mask GetIconInfo just made, which the test has to delete like the other two.
  EXPECT_EQ(ctl::live_handles().bitmaps, before.bitmaps + 3);
  EXPECT_TRUE(DeleteObject(got.hbmMask));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_TRUE(DeleteObject(mono));
  EXPECT_TRUE(DeleteObject(junk));
  EXPECT_TRUE(DeleteDC(dc));
  // Compares all the counters at once, so a leaked icon or device context would show as well as a
  // bitmap.
  EXPECT_EQ(ctl::live_handles(), before);
}

}  // namespace

namespace {

using Registry = test_support::StandInSessionTest;

TEST_F(Registry, KeysKeepTheirAccessAndValuesFollowTheDocumentedSizes) {
  HKEY created = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\A\\B", 0, nullptr, 0, KEY_READ, nullptr, &created,
                            &disposition), 0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // "hi" and its NUL as UTF-16, 6 bytes in all; registry sizes are in bytes, not characters.
  const BYTE data[] = {'h', 0, 'i', 0, 0, 0};
  EXPECT_EQ(RegSetValueExW(created, u"v", 0, REG_SZ, data, sizeof(data)), static_cast<LSTATUS>(ERROR_ACCESS_DENIED))
      << "a key opened for reading takes no value";
  RegCloseKey(created);

  HKEY key = nullptr;
  // Same path in other casing, now with the right to set values. Access belongs to the handle, not
  // the key, so this one can write where the first could not.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"software\\a\\b", 0, nullptr, 0, KEY_READ | KEY_SET_VALUE, nullptr,
                            &key, &disposition), 0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY) << "paths compare ignoring case";
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, data, sizeof(data)), 0);
  // Two bytes are too few for the value, so the query fails but replaces size with the 6 it needs.
  DWORD type = 0, size = 2;
  BYTE small[2];
  EXPECT_EQ(RegQueryValueExW(key, u"NAME", nullptr, &type, small, &size), static_cast<LSTATUS>(ERROR_MORE_DATA));
  EXPECT_EQ(size, sizeof(data));
  BYTE out[16];
  size = sizeof(out);
  ASSERT_EQ(RegQueryValueExW(key, u"name", nullptr, &type, out, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, sizeof(data));
  DWORD dword = 0;
  size = sizeof(dword);
  // The value exists but is a string, and the flag admits REG_DWORD alone, so the type is refused
  // rather than converted.
  EXPECT_EQ(RegGetValueW(key, nullptr, u"Name", RRF_RT_REG_DWORD, nullptr, &dword, &size),
            static_cast<LSTATUS>(ERROR_UNSUPPORTED_TYPE));
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), 0);
  EXPECT_EQ(RegDeleteValueW(key, u"Name"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(RegCloseKey(key), 0);

  // A non-null start shows that a failed open clears the handle.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Nope", 0, KEY_READ, &missing),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing, nullptr);
  // Both opened keys were closed above and the failed open must not count as one.
  EXPECT_EQ(ctl::live_handles().registry_keys, 0u);
}

}  // namespace

// The autostart entry and the theme setting over the stand-in's registry,
// which a fresh session folder starts empty (no Run key at all).

#include "d2idu/registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "d2idu/formats.h"
#include "peer_support.h"
#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

class Registry : public test_support::StandInSessionTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(ctl::live_handles().registry_keys, 0u) << "a key handle leaked";
    StandInSessionTest::TearDown();
  }
};

struct Stored {
  DWORD type = 0;
  std::vector<uint8_t> bytes;
};

std::optional<Stored> read_value(std::string_view key, std::string_view name) {
  std::vector<WCHAR> k = to_wide(key), n = to_wide(name);
  Stored s;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, k.data(), n.data(), RRF_RT_ANY, &s.type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  s.bytes.resize(size);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, k.data(), n.data(), RRF_RT_ANY, &s.type, s.bytes.data(), &size), 0);
  return s;
}

bool key_exists(std::string_view key) {
  std::vector<WCHAR> k = to_wide(key);
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, k.data(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

void write_value(std::string_view key, std::string_view name, DWORD type, std::vector<uint8_t> bytes) {
  std::vector<WCHAR> k = to_wide(key), n = to_wide(name);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k.data(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
  ASSERT_EQ(RegSetValueExW(h, n.data(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), 0);
  RegCloseKey(h);
}

TEST_F(Registry, AutostartIsWrittenReadBackAndRemovedEvenWithoutARunKey) {
  const std::string command = "\"C:\\Program Files\\Roziv\\roziv.exe\" --background";
  // Removing from a profile without a Run key has nothing to do and succeeds.
  EXPECT_TRUE(set_autostart("Roziv", std::nullopt));
  EXPECT_FALSE(key_exists(kRun));

  ASSERT_TRUE(set_autostart("Roziv", command)) << "the missing Run key is created";
  std::optional<Stored> stored = read_value(kRun, "roziv");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, REG_SZ);
  std::vector<uint8_t> expected = unicode_text_payload(command);  // UTF-16LE with its NUL
  EXPECT_EQ(stored->bytes, expected);

  // Another process of the session sees the same value.
  test_support::Peer peer({"read-run", "Roziv"});
  EXPECT_EQ(peer.line(), command);

  write_value(kRun, "Other", REG_SZ, unicode_text_payload("x"));
  EXPECT_TRUE(set_autostart("Roziv", std::nullopt));
  EXPECT_FALSE(read_value(kRun, "Roziv"));
  EXPECT_TRUE(read_value(kRun, "Other")) << "other programs' entries stay";
  EXPECT_TRUE(set_autostart("Roziv", std::nullopt)) << "removing twice succeeds";
}

TEST_F(Registry, AutostartReportsTheRegistrysStatusUnchanged) {
  // A session whose registry cannot be reached (its folder is a file) denies
  // access, and the code reaches the caller as it is.
  const std::filesystem::path file = session_.path() / "not-a-folder";
  std::ofstream(file).put('x');
  ctl::set_session_dir(file);
  EXPECT_EQ(set_autostart("Roziv", "x"), std::unexpected(uint32_t{ERROR_ACCESS_DENIED}));
  EXPECT_EQ(set_autostart("Roziv", std::nullopt), std::unexpected(uint32_t{ERROR_ACCESS_DENIED}));
  EXPECT_FALSE(is_dark_theme());
}

// Both of the user's switches the window reads turn only on a DWORD 0: the
// dark app theme and transparency effects switched off. Anything else, a
// missing key or value included, keeps the default (light, transparent).
TEST_F(Registry, ThemeAndTransparencyChangeOnlyForADwordZero) {
  struct Reader {
    std::string_view value;
    bool (*changed)();
  };
  const Reader readers[] = {{"AppsUseLightTheme", [] { return is_dark_theme(); }},
                            {"EnableTransparency", [] { return !transparency_effects_on(); }}};
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.value);
    // A registry of its own for each.
    const std::filesystem::path session = session_.path() / r.value;
    std::filesystem::create_directories(session);
    ctl::set_session_dir(session);
    EXPECT_FALSE(r.changed()) << "no Personalize key";
    write_value(kPersonalize, "SystemUsesLightTheme", REG_DWORD, {0, 0, 0, 0});
    EXPECT_FALSE(r.changed()) << "no value of its own";
    const std::pair<DWORD, std::vector<uint8_t>> unchanged[] = {
        {REG_DWORD, {1, 0, 0, 0}}, {REG_DWORD, {2, 0, 0, 0}}, {REG_SZ, {'0', 0}}, {REG_BINARY, {0, 0, 0, 0}}};
    for (const auto& [type, bytes] : unchanged) {
      write_value(kPersonalize, r.value, type, bytes);
      EXPECT_FALSE(r.changed()) << "type " << type << " first byte " << int(bytes[0]);
    }
    write_value(kPersonalize, r.value, REG_DWORD, {0, 0, 0, 0});
    EXPECT_TRUE(r.changed());
  }
}

}  // namespace
}  // namespace d2idu

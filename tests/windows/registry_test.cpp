// The autostart value and the theme value in the real registry: written,
// read back (also by another process) and removed. Values these tests change
// are put back as they were, so a run on a real Windows leaves the user's
// settings alone. Windows only.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "d2idu/formats.h"
#include "d2idu/registry.h"
#include "win32/windows.h"
#include "windows/peer.h"

namespace d2idu {
namespace {

// The tests read and write values under HKEY_CURRENT_USER with small helpers that call the
// registry API directly, so set_autostart and is_dark_theme are checked against bytes they did not
// handle themselves. A SavedValue at the top of a test takes its snapshot before anything is
// changed, and its destructor restores it even when a failed ASSERT leaves the test early.
// Expected strings are built as raw bytes, so type, encoding and terminator are compared too.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kPersonalize = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct Value {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// Asks for the size with a null buffer, then for the data. RRF_RT_ANY accepts every type and
// RRF_NOEXPAND leaves environment references as stored, so a saved value is not put back expanded.
// A missing value gives nullopt.
std::optional<Value> read_value(const char* key, const char* name) {
  std::vector<WCHAR> k = to_wide(key);
  std::vector<WCHAR> n = to_wide(name);
  Value v;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, k.data(), n.data(), RRF_RT_ANY | RRF_NOEXPAND, &v.type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  v.bytes.resize(size);
  if (RegGetValueW(HKEY_CURRENT_USER, k.data(), n.data(), RRF_RT_ANY | RRF_NOEXPAND, &v.type, v.bytes.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size query may count room for a terminator the data does not need, so the buffer is cut to
  // what the second call delivered.
  v.bytes.resize(size);
  return v;
}

// Creates the key when it does not exist yet. A failed ASSERT_EQ leaves only this function; the
// calling test goes on.
void write_value(const char* key, const char* name, const Value& v) {
  std::vector<WCHAR> k = to_wide(key);
  std::vector<WCHAR> n = to_wide(name);
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, k.data(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr), 0);
  EXPECT_EQ(RegSetValueExW(h, n.data(), 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size())), 0);
  RegCloseKey(h);
}

// The result is ignored because the value may already be absent.
void delete_value(const char* key, const char* name) {
  std::vector<WCHAR> k = to_wide(key);
  std::vector<WCHAR> n = to_wide(name);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, k.data(), n.data());
}

// Puts a value back as it was when the test began.
class SavedValue {
 public:
  SavedValue(const char* key, const char* name) : key_(key), name_(name), saved_(read_value(key, name)) {}
  ~SavedValue() {
    if (saved_) {
      write_value(key_, name_, *saved_);
    } else {
      delete_value(key_, name_);
    }
  }

 private:
  const char* key_;
  const char* name_;
  // Empty when the value did not exist at the start; the destructor then deletes it.
  std::optional<Value> saved_;
};

// The terminating NUL is part of the data: "other.exe" becomes 10 units, 20 bytes.
Value text_value(const std::string& text) {
  std::vector<WCHAR> wide = to_wide(text);
  Value v{REG_SZ, std::vector<BYTE>(wide.size() * sizeof(WCHAR))};
  std::memcpy(v.bytes.data(), wide.data(), v.bytes.size());
  return v;
}

TEST(RealRegistry, AutostartIsWrittenReadByAnotherProcessAndRemoved) {
  SavedValue ours(kRun, "RozivRealTest");
  SavedValue other(kRun, "RozivRealTestOther");
  EXPECT_TRUE(set_autostart("RozivRealTest", std::nullopt)) << "removing a value that is not there";
  write_value(kRun, "RozivRealTestOther", text_value("other.exe"));

  // The last character is a UTF-8 u-umlaut, so the conversion to UTF-16 and back is tested as
  // well.
  const std::string command = "\"C:\\Program Files\\Roziv\\roziv.exe\" --background \xC3\xBC";
  ASSERT_TRUE(set_autostart("RozivRealTest", "first"));
  ASSERT_TRUE(set_autostart("RozivRealTest", command)) << "a second write replaces the first";
  std::optional<Value> stored = read_value(kRun, "RozivRealTest");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored->bytes, text_value(command).bytes) << "UTF-16 with its NUL";
  auto reader = windows_tests::peer({"read-run", "RozivRealTest"});
  ASSERT_TRUE(reader);
  EXPECT_EQ(windows_tests::next_line(*reader), command);

  EXPECT_TRUE(set_autostart("RozivRealTest", std::nullopt));
  EXPECT_FALSE(read_value(kRun, "RozivRealTest"));
  EXPECT_TRUE(read_value(kRun, "RozivRealTestOther")) << "other programs' entries stay";
  EXPECT_TRUE(set_autostart("RozivRealTest", std::nullopt)) << "removing twice succeeds";
}

TEST(RealRegistry, DarkOnlyWhenTheThemeValueIsADwordZero) {
  SavedValue theme(kPersonalize, "AppsUseLightTheme");
  delete_value(kPersonalize, "AppsUseLightTheme");
  EXPECT_FALSE(is_dark_theme()) << "no value";
  struct Case {
    DWORD type;
    std::vector<BYTE> bytes;
    bool dark;
  };
  // DWORD bytes are little-endian: {0, 1, 0, 0} is 256, which a check of the first byte alone
  // would take for dark. The last three cases hold a zero under another type.
  const Case cases[] = {
      {REG_DWORD, {0, 0, 0, 0}, true},
      {REG_DWORD, {1, 0, 0, 0}, false},
      {REG_DWORD, {0, 1, 0, 0}, false},
      {REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, false},
      {REG_SZ, {'0', 0, 0, 0}, false},
      {REG_BINARY, {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    write_value(kPersonalize, "AppsUseLightTheme", Value{c.type, c.bytes});
    EXPECT_EQ(is_dark_theme(), c.dark) << "type " << c.type << ", bytes " << c.bytes.size();
  }
}

}  // namespace
}  // namespace d2idu

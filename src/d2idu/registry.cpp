/*
 * Reads and writes a few values under the current user's registry hive. Writing the autostart
 * entry may create its key, while removing it only opens the key. The theme questions share one
 * DWORD reader, and each comparison decides what an unreadable value means.
 */
#include "d2idu/registry.h"

#include <vector>

#include "d2idu/formats.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kPersonalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::expected<void, uint32_t> result_of(LSTATUS status) {
  if (status == ERROR_SUCCESS) return {};
  return std::unexpected(static_cast<uint32_t>(status));
}

// A DWORD of the Personalize key; none when it cannot be read as one.
std::optional<DWORD> personalize_dword(std::string_view value_name) {
  const std::vector<WCHAR> key_path = to_wide(kPersonalizeKey);
  const std::vector<WCHAR> name = to_wide(value_name);
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, key_path.data(), name.data(), RRF_RT_REG_DWORD, nullptr, &value, &size);
  // The type filter makes RegGetValueW fail on anything but a DWORD, so a value of another type
  // ends up here too.
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

}  // namespace

std::expected<void, uint32_t> set_autostart(std::string_view value_name, std::optional<std::string_view> command) {
  const std::vector<WCHAR> key_path = to_wide(kRunKey);
  const std::vector<WCHAR> name = to_wide(value_name);
  HKEY key = nullptr;
  if (command) {
    // A profile can lack the Run key; writing creates it.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.data(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return result_of(status);
    const std::vector<WCHAR> data = to_wide(*command);  // with its NUL
    // The size is in bytes and includes the NUL: a two-character command is 3 units, 6 bytes.
    status = RegSetValueExW(key, name.data(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size() * sizeof(WCHAR)));
    RegCloseKey(key);
    return result_of(status);
  }
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, key_path.data(), 0, KEY_READ | KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return {};  // no key, so no value to remove
  if (status != ERROR_SUCCESS) return result_of(status);
  status = RegDeleteValueW(key, name.data());
  RegCloseKey(key);
  // The value was already absent, which is the state the caller asked for.
  if (status == ERROR_FILE_NOT_FOUND) return {};
  return result_of(status);
}

// An empty optional never equals 0, so an unreadable value gives false.
bool is_dark_theme() { return personalize_dword("AppsUseLightTheme") == DWORD{0}; }

// An empty optional differs from 0, so an unreadable value gives true, the opposite default from
// the theme test.
bool transparency_effects_on() { return personalize_dword("EnableTransparency") != DWORD{0}; }

}  // namespace d2idu

#pragma once
// The registry values the program touches: its own autostart entry under the
// current user's Run key, and the user's light or dark app theme and
// transparency effects, which it only reads.
//
// Any thread may call these functions; each call opens and closes its key.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace d2idu {

// With a command, writes it as the REG_SZ value `value_name` under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, creating
// the key when it is missing; without one, deletes the value. Deleting a
// value, or from a key, that is not there is success. The error is the
// registry's status code, unchanged.
std::expected<void, uint32_t> set_autostart(std::string_view value_name, std::optional<std::string_view> command);

// True only when the user's "AppsUseLightTheme" DWORD could be read and is
// 0; a missing key or value, or another type, reads as light.
bool is_dark_theme();

// False only when the user's "EnableTransparency" DWORD (Settings, Colors,
// Transparency effects) could be read and is 0; missing reads as on.
bool transparency_effects_on();

}  // namespace d2idu

#pragma once
// The global hotkey as the settings file writes it ("Ctrl+Shift+V") and as
// RegisterHotKey takes it (modifier bits and a virtual-key code). Parsing is
// strict: any piece it does not know makes the whole text invalid, so a typo
// never registers some other key. Formatting puts the modifiers in one fixed
// order, whatever order the user wrote them in.
//
// Pure functions of their arguments; any thread may call them.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace d2idu {

// Windows hotkey modifier bits and the virtual-key codes the text names, with
// their documented values, so this module needs no Windows header. The names
// differ from the Windows macros so that a file including both still compiles.
inline constexpr uint32_t kModAlt = 0x1;
inline constexpr uint32_t kModControl = 0x2;
inline constexpr uint32_t kModShift = 0x4;
inline constexpr uint32_t kModWin = 0x8;

inline constexpr uint32_t kVkSpace = 0x20;
inline constexpr uint32_t kVkInsert = 0x2D;
inline constexpr uint32_t kVkF1 = 0x70;
inline constexpr uint32_t kVkF24 = 0x87;

struct Hotkey {
  uint32_t modifiers = 0;  // MOD_* bits (kMod* here)
  uint32_t vk = 0;         // virtual-key code

  bool operator==(const Hotkey&) const = default;
};

// Pieces between "+" signs, trimmed of white space, each a modifier name or a
// key name (case does not matter); the last key named wins. Nullopt for an
// empty piece, an unknown name or a text without a key.
std::optional<Hotkey> parse_hotkey(std::string_view text);

// "Ctrl+", "Shift+", "Alt+", "Win+" for the bits set, in that order, then the
// key: "F1".."F24", "Space", "Insert", or the character whose code point is
// the key code ("?" when that is no character).
std::string hotkey_text(const Hotkey& hotkey);

// Diagnostic form for log lines: "Hotkey { modifiers: 6, vk: 86 }".
std::string debug_text(const Hotkey& hotkey);

inline void PrintTo(const Hotkey& hotkey, std::ostream* os) { *os << debug_text(hotkey); }

}  // namespace d2idu

template <>
struct fmt::formatter<d2idu::Hotkey> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const d2idu::Hotkey& hotkey, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d2idu::debug_text(hotkey), ctx);
  }
};

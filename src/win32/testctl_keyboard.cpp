// Test controls of the user at the keyboard: chords and typed text, posted
// as Windows posts keyboard input to the window with the keyboard focus.

#include <optional>
#include <stdexcept>

#include "win32/state.h"
#include "win32/testctl.h"

namespace win32::testctl {

using namespace win32::detail;

namespace {

constexpr uint32_t kExtendedBit = 1u << 24;
constexpr uint32_t kAltBit = 1u << 29;
constexpr uint32_t kWasDownBit = 1u << 30;
constexpr uint32_t kReleaseBit = 1u << 31;

bool extended_key(int vk) {
  switch (vk) {
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_APPS: return true;
    default: return false;
  }
}

bool alt_key(int vk) { return vk == VK_LMENU || vk == VK_RMENU; }

// Key messages name Shift, Ctrl and Alt by their generic keys.
int generic_key(int vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

uint32_t key_lparam(int vk, bool extended, bool alt, bool was_down, bool release) {
  uint32_t lparam = 1 | (MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC) & 0xFF) << 16;
  if (extended) lparam |= kExtendedBit;
  if (alt) lparam |= kAltBit;
  if (was_down) lparam |= kWasDownBit;
  if (release) lparam |= kReleaseBit;
  return lparam;
}

// What TranslateMessage makes of a press on a US keyboard; none for a key
// that types nothing with these modifiers.
std::optional<char16_t> typed_unit(int vk, bool shift, bool control, bool alt) {
  // Ctrl with Alt is AltGr, which types nothing on this layout.
  if (control && alt) return std::nullopt;
  if (vk >= 'A' && vk <= 'Z') {
    if (control) return static_cast<char16_t>(vk - 'A' + 1);
    return static_cast<char16_t>(shift ? vk : vk - 'A' + 'a');
  }
  if (vk >= '0' && vk <= '9') {
    if (control) return std::nullopt;
    static constexpr char16_t kShifted[] = u")!@#$%^&*(";
    return shift ? kShifted[vk - '0'] : static_cast<char16_t>(vk);
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    if (control) return std::nullopt;
    return static_cast<char16_t>('0' + vk - VK_NUMPAD0);
  }
  switch (vk) {
    case VK_SPACE: return u' ';
    case VK_RETURN: return control ? u'\n' : u'\r';
    case VK_ESCAPE: return char16_t{0x1B};
    case VK_BACK: return control ? char16_t{0x7F} : u'\b';
    case VK_TAB:
      if (control) return std::nullopt;
      return u'\t';
    default: return std::nullopt;
  }
}

// Where keyboard input goes now. REQUIRES: s.mu held.
HWND keyboard_target_locked(const State& s) {
  if (!s.foreground) return nullptr;
  const auto focus = s.focus.find(input_thread_locked(s, s.foreground));
  if (focus != s.focus.end() && s.windows.contains(key(focus->second))) return focus->second;
  return s.foreground;
}

void post_key_locked(State& s, HWND target, UINT msg, WPARAM wparam, uint32_t lparam) {
  if (target) post_locked(s, target, msg, wparam, static_cast<LPARAM>(lparam));
}

}  // namespace

HWND press_chord(const std::vector<Key>& chord) {
  for (const Key& k : chord) {
    if (k.vk < 1 || k.vk > 254 || k.vk == VK_PACKET) throw std::invalid_argument("press_chord: not a key");
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  const HWND target = keyboard_target_locked(s);
  std::vector<std::pair<int, bool>> pressed;  // specific key, extended
  for (const Key& k : chord) {
    const int vk = specific_key(k.vk, k.extended);
    const bool extended = k.extended || extended_key(vk);
    const bool was_down = key_down_locked(s, vk);
    s.keys_down_until[vk] = SteadyTime::max();
    pressed.emplace_back(vk, extended);
    const bool alt = key_down_locked(s, VK_MENU);
    const bool system = alt || vk == VK_F10;
    const uint32_t lparam = key_lparam(vk, extended, alt, was_down, false);
    post_key_locked(s, target, system ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(generic_key(vk)), lparam);
    if (const auto unit = typed_unit(vk, key_down_locked(s, VK_SHIFT), key_down_locked(s, VK_CONTROL), alt)) {
      post_key_locked(s, target, system ? WM_SYSCHAR : WM_CHAR, *unit, lparam);
    }
  }
  for (size_t i = pressed.size(); i-- > 0;) {
    const auto [vk, extended] = pressed[i];
    s.keys_down_until.erase(vk);
    const bool alt = key_down_locked(s, VK_MENU);
    // Alt released alone is a system key, which activates a menu bar; after
    // another key it is not.
    const bool system = alt_key(vk) ? i + 1 == pressed.size() : alt || vk == VK_F10;
    post_key_locked(s, target, system ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(generic_key(vk)),
                    key_lparam(vk, extended, alt, true, true));
  }
  return target;
}

HWND type_text(std::u16string_view text) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const HWND target = keyboard_target_locked(s);
  const uint32_t down = key_lparam(VK_PACKET, false, false, false, false);
  const uint32_t up = key_lparam(VK_PACKET, false, false, true, true);
  for (char16_t unit : text) {
    post_key_locked(s, target, WM_KEYDOWN, VK_PACKET, down);
    post_key_locked(s, target, WM_CHAR, unit, down);
    post_key_locked(s, target, WM_KEYUP, VK_PACKET, up);
  }
  return target;
}

}  // namespace win32::testctl

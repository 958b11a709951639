// Key state, injected input and the performance counter of the stand-in.

#include <algorithm>
#include <functional>
#include <utility>

#include "win32/state.h"

namespace win32::detail {

namespace {

// A key is stored with the moment until which it counts as down. An absent key and one whose
// moment has passed are both up, and expired entries can stay in the map.
bool held(const State& s, int vk) {
  auto it = s.keys_down_until.find(vk);
  return it != s.keys_down_until.end() && std::chrono::steady_clock::now() < it->second;
}

// Whether `vk` is down by `down_of` of its specific keys: the generic Shift,
// Ctrl and Alt keys are down through either hand's key.
template <typename DownOf>
bool either_hand(int vk, DownOf down_of) {
  // A generic code is not asked about itself, so state stored under a generic code would not be
  // found here. Writers go through specific_key first.
  switch (vk) {
    case VK_SHIFT: return down_of(VK_LSHIFT) || down_of(VK_RSHIFT);
    case VK_CONTROL: return down_of(VK_LCONTROL) || down_of(VK_RCONTROL);
    case VK_MENU: return down_of(VK_LMENU) || down_of(VK_RMENU);
    default: return down_of(vk);
  }
}

bool is_key_message(UINT msg) {
  return msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

// The specific key a key message is about: its generic Shift is told by the
// scan code, its Ctrl and Alt by the extended-key flag.
int message_key(const MSG& m) {
  const int vk = static_cast<int>(m.wParam);
  if (vk == VK_SHIFT) {
    // Bits 16 to 23 of lParam hold the scan code. Only the right Shift's code, 0x36, selects the
    // right key; any other value counts as left.
    const UINT scan = static_cast<UINT>(m.lParam >> 16) & 0xFF;
    return scan == MapVirtualKeyW(VK_RSHIFT, MAPVK_VK_TO_VSC) ? VK_RSHIFT : VK_LSHIFT;
  }
  // Bit 24 of lParam is the extended-key flag.
  return specific_key(vk, ((m.lParam >> 24) & 1) != 0);
}

}  // namespace

int specific_key(int vk, bool extended) {
  switch (vk) {
    // The extended flag does not tell the Shift keys apart, so a generic Shift becomes the left
    // one.
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU: return extended ? VK_RMENU : VK_LMENU;
    default: return vk;
  }
}

bool key_down_locked(const State& s, int vk) {
  return either_hand(vk, [&](int specific) { return held(s, specific); });
}

// Gives the key state as the thread has seen it, which lags behind the real one while key messages
// wait in its queue.
bool read_key_down_locked(const State& s, DWORD thread, int vk) {
  const auto q = s.queues.find(thread);
  return either_hand(vk, [&](int specific) {
    if (q != s.queues.end()) {
      for (const MSG& m : q->second->posted) {
        // The first waiting message about the key decides, and its bit 30 says whether the key was
        // down before it. A fresh WM_KEYDOWN not yet read has 0 there, so the key still reads as
        // up although held() says down.
        if (is_key_message(m.message) && message_key(m) == specific) return ((m.lParam >> 30) & 1) != 0;
      }
    }
    return held(s, specific);
  });
}

}  // namespace win32::detail

using namespace win32::detail;

SHORT WINAPI GetAsyncKeyState(int vk) {
  State& s = state();
  std::function<void()> action;
  {
    std::lock_guard lock(s.mu);
    // Taken out and cleared under the lock, so the action runs for one read only. It is called
    // with the lock released because it may itself call functions that take s.mu, and the key is
    // read afterwards to see what it changed.
    action = std::exchange(s.on_next_async_key_read, nullptr);
  }
  if (action) action();
  std::lock_guard lock(s.mu);
  // Only the high bit is reported; the low bit, for a press since the last read, stays 0.
  return key_down_locked(s, vk) ? static_cast<SHORT>(0x8000) : SHORT{0};
}

SHORT WINAPI GetKeyState(int vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return read_key_down_locked(s, GetCurrentThreadId(), vk) ? static_cast<SHORT>(0x8000) : SHORT{0};
}

UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
  if (size != static_cast<int>(sizeof(INPUT)) || !inputs || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  win32::testctl::SentInput record;
  record.inputs.assign(inputs, inputs + count);
  // The foreground window and clipboard sequence are noted in the same locked step as the input,
  // so the record shows what was current when it was sent.
  record.foreground = s.foreground;
  record.clipboard_seq = s.clipboard.seq;
  s.sent_inputs.push_back(std::move(record));
  for (UINT i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    // Unicode events carry a character instead of a virtual key, so they are recorded but leave
    // the key state alone.
    if (in.type != INPUT_KEYBOARD || (in.ki.dwFlags & KEYEVENTF_UNICODE)) continue;
    // Stored under the specific key, as either_hand expects: a sent VK_SHIFT is kept as VK_LSHIFT
    // and then reads as down for both codes.
    const int vk = specific_key(in.ki.wVk);
    if (in.ki.dwFlags & KEYEVENTF_KEYUP) {
      s.keys_down_until.erase(vk);
    } else {
      // No time limit: the key stays down until a key-up event removes it.
      s.keys_down_until[vk] = SteadyTime::max();
    }
  }
  return count;
}

UINT WINAPI MapVirtualKeyW(UINT code, UINT map_type) {
  if (map_type != MAPVK_VK_TO_VSC) return 0;
  // Set 1 scan codes of a US keyboard; left and right keys share a code
  // except Shift (the extended-key flag tells right Ctrl and Alt apart).
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // The keypad's digits, 0 to 9; the navigation keys share their codes.
  static constexpr uint8_t kKeypad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  if (code >= 'A' && code <= 'Z') return kLetters[code - 'A'];
  // The digits 1 to 9 have consecutive codes, so '5' gives 0x02 + 4 = 0x06. Zero follows nine on
  // the keyboard and is handled in the switch.
  if (code >= '1' && code <= '9') return 0x02 + (code - '1');
  if (code >= VK_NUMPAD0 && code <= VK_NUMPAD9) return kKeypad[code - VK_NUMPAD0];
  // F11 and F12 lie outside this consecutive run.
  if (code >= VK_F1 && code <= VK_F10) return 0x3B + (code - VK_F1);
  switch (static_cast<int>(code)) {
    case '0': return 0x0B;
    case VK_BACK: return 0x0E;
    case VK_TAB: return 0x0F;
    case VK_RETURN: return 0x1C;
    case VK_ESCAPE: return 0x01;
    case VK_SPACE: return 0x39;
    case VK_F11: return 0x57;
    case VK_F12: return 0x58;
    case VK_HOME: return kKeypad[7];
    case VK_UP: return kKeypad[8];
    case VK_LEFT: return kKeypad[4];
    case VK_RIGHT: return kKeypad[6];
    case VK_END: return kKeypad[1];
    case VK_DOWN: return kKeypad[2];
    case VK_INSERT: return kKeypad[0];
    case VK_DELETE: return 0x53;
    case VK_APPS: return 0x5D;
    case VK_SHIFT:
    case VK_LSHIFT: return 0x2A;
    case VK_RSHIFT: return 0x36;
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return 0x1D;
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return 0x38;
    default: return 0;
  }
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  State& s = state();
  std::lock_guard lock(s.mu);
  frequency->QuadPart = s.qpc_frequency;
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  // Fixed at the first call, so the count starts near zero. The initialisation is thread-safe, and
  // all threads share the one base.
  static const SteadyTime base = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - base).count();
  State& s = state();
  std::lock_guard lock(s.mu);
  // The product needs 128 bits: at 10 MHz it would pass the signed 64-bit range after about 922
  // seconds. At that frequency, 2 seconds give a count of 20,000,000.
  count->QuadPart = static_cast<LONGLONG>(static_cast<__int128>(ns) * s.qpc_frequency / 1'000'000'000);
  return TRUE;
}

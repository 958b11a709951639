// Key state, injected input and the performance counter of the stand-in.

#include <algorithm>

#include "win32/state.h"

namespace win32::detail {

namespace {

// The left-hand key a generic Shift, Ctrl or Alt key stands for; the key
// itself otherwise.
int specific(int vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return vk;
  }
}

bool held(const State& s, int vk) {
  auto it = s.keys_down_until.find(vk);
  return it != s.keys_down_until.end() && std::chrono::steady_clock::now() < it->second;
}

}  // namespace

bool key_down_locked(const State& s, int vk) {
  switch (vk) {
    case VK_SHIFT: return held(s, VK_LSHIFT) || held(s, VK_RSHIFT);
    case VK_CONTROL: return held(s, VK_LCONTROL) || held(s, VK_RCONTROL);
    case VK_MENU: return held(s, VK_LMENU) || held(s, VK_RMENU);
    default: return held(s, vk);
  }
}

}  // namespace win32::detail

using namespace win32::detail;

SHORT WINAPI GetAsyncKeyState(int vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  return key_down_locked(s, vk) ? static_cast<SHORT>(0x8000) : SHORT{0};
}

SHORT WINAPI GetKeyState(int vk) { return GetAsyncKeyState(vk); }

UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
  if (size != static_cast<int>(sizeof(INPUT)) || !inputs || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  win32::testctl::SentInput record;
  record.inputs.assign(inputs, inputs + count);
  record.foreground = s.foreground;
  record.clipboard_seq = s.clipboard.seq;
  s.sent_inputs.push_back(std::move(record));
  for (UINT i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    if (in.type != INPUT_KEYBOARD || (in.ki.dwFlags & KEYEVENTF_UNICODE)) continue;
    const int vk = specific(in.ki.wVk);
    if (in.ki.dwFlags & KEYEVENTF_KEYUP) {
      s.keys_down_until.erase(vk);
    } else {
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
  if (code >= 'A' && code <= 'Z') return kLetters[code - 'A'];
  if (code >= '1' && code <= '9') return 0x02 + (code - '1');
  switch (static_cast<int>(code)) {
    case '0': return 0x0B;
    case VK_RETURN: return 0x1C;
    case VK_ESCAPE: return 0x01;
    case VK_SPACE: return 0x39;
    case VK_INSERT: return 0x52;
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
  static const SteadyTime base = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - base).count();
  State& s = state();
  std::lock_guard lock(s.mu);
  count->QuadPart = static_cast<LONGLONG>(static_cast<__int128>(ns) * s.qpc_frequency / 1'000'000'000);
  return TRUE;
}

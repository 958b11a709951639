/*
 * Prepares the desktop for an injected keystroke by polling global window and key state against a
 * steady-clock deadline.
 */
#include "d2idu/paste_input.h"

#include <vector>

#include "base/log.h"
#include "d2idu/window.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

constexpr std::string_view kTarget = "d2idu::paste";
using Clock = std::chrono::steady_clock;

// The high bit says the key is down now; the other bits are ignored.
bool down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }

}  // namespace

bool focus_target(HWND__* hwnd, std::chrono::milliseconds timeout) {
  if (!hwnd || !IsWindow(hwnd)) return false;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  if (GetForegroundWindow() == hwnd) return true;
  if (!SetForegroundWindow(hwnd)) detail::raise_with_attached_input(hwnd, false);
  // Windows may report the change a little later than the call returns.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (GetForegroundWindow() == hwnd) return true;
    Sleep(2);
  }
  // One last look, so a change during the final sleep, or a zero timeout, still gets a true
  // answer.
  return GetForegroundWindow() == hwnd;
}

void release_modifiers(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while ((down(VK_SHIFT) || down(VK_CONTROL) || down(VK_MENU)) && Clock::now() < deadline) Sleep(3);

  std::vector<INPUT> inputs;
  // The wait above uses codes that cover either side, but a key-up has to name the side. Each key
  // is tested again, so only those still held are lifted, and after a wait that ended early the
  // list is normally empty.
  for (int vk : {VK_LSHIFT, VK_RSHIFT, VK_LCONTROL, VK_RCONTROL}) {
    if (!down(vk)) continue;
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(vk);
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
    // Right Ctrl is an extended key; without the flag the key-up lifts left Ctrl.
    in.ki.dwFlags = KEYEVENTF_KEYUP | (vk == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
    in.ki.time = 0;
    in.ki.dwExtraInfo = 0;
    inputs.push_back(in);
  }
  if (inputs.empty()) return;
  base::log_debug(kTarget, "force-releasing {} modifier(s) before paste", inputs.size());
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));  // a failure goes unnoticed
}

}  // namespace d2idu

#pragma once
// What the paste worker does just before it types the paste keystroke:
// bring the window that was in front back to the foreground and wait until
// Windows reports it there, and wait for the user to let go of Shift, Ctrl
// and Alt (the hotkey or Enter may still be held), then lift the Shift and
// Ctrl keys still down, so the injected Ctrl+V or Shift+Insert is not
// combined with them. Log target "d2idu::paste".
//
// Stateless; they read and change the global foreground and input state.
// Each blocks its thread for at most its timeout plus one poll.

#include <chrono>

struct HWND__;

namespace d2idu {

// True when the window is the foreground window at the end. A closed window
// gives false at once; a minimised one is restored first.
bool focus_target(HWND__* hwnd, std::chrono::milliseconds timeout);

// Waits until Shift, Ctrl and Alt are all up or the timeout passes, then
// injects key-ups for the left and right Shift and Ctrl keys still down, in
// one SendInput call. Alt is waited for but never lifted: a lone Alt key-up
// would open the target's menu.
void release_modifiers(std::chrono::milliseconds timeout);

}  // namespace d2idu

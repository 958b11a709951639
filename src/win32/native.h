#pragma once
// How a window library of its own (the UI toolkit, on a system without
// Win32) joins the stand-in: its windows are top-level windows of the
// stand-in like any other, created with CreateWindowExW on the library's UI
// thread, and this header lets the library's bridge keep both sides in step.
// Not a Win32 API: only such a bridge includes it, and it does not exist on
// Windows, where the library's windows are Win32 windows already.
//
//   - A listener registered for a window is told after the stand-in changed
//     something the library must follow: the window's rectangle or
//     visibility (SetWindowPos, ShowWindow, a style change), or which window
//     is in front (SetForegroundWindow, the controls of win32/testctl.h, a
//     window that hides or goes). It runs on the thread that made the
//     change, with no lock held, and reads the new state through the usual
//     calls (GetWindowRect, IsWindowVisible, GetForegroundWindow).
//   - The library's event loop, not GetMessageW, runs its UI thread, so the
//     messages posted and sent to that thread's windows wait in its queue
//     until the bridge pumps it; a waker tells the bridge that one arrived.
//   - The library reports what its window system decided on its own: a
//     window the user activated comes to the front whatever the foreground
//     rule, and the displays it sees become the stand-in's monitors.
//
// Thread-safe.

#include <functional>
#include <string>
#include <vector>

#include "win32/api.h"

namespace win32::native {

// Registers (or with an empty function removes) the listener of `hwnd`. A
// window that goes is removed by itself.
void set_listener(HWND hwnd, std::function<void()> changed);

// Called, on any thread and with a lock of the stand-in held (so it must not
// call the stand-in), whenever a message is posted or sent to the calling
// thread's queue; an empty function removes it. The bridge answers by
// calling pump_messages on that thread soon.
void set_thread_waker(std::function<void()> wake);

// Handles every message sent to the calling thread and dispatches every
// message posted to it, including those that arrive meanwhile; never blocks,
// and leaves WM_QUIT and timers alone.
void pump_messages();

// The window system made `hwnd` the active window (the user clicked it): it
// comes to the front of its band, is the foreground window and has the
// keyboard focus, whatever the foreground rule says.
void set_foreground(HWND hwnd);

// Registers (or with an empty function removes) how a picture of `hwnd` is
// taken: the function writes a PNG of what the window shows to the path it
// is given and returns whether it did. It is called on any thread, with no
// lock held (the test controls' picture command). A window that goes is
// removed by itself.
void set_picture_writer(HWND hwnd, std::function<bool(const std::string& path)> write);

// One display as the window library sees it, in physical pixels.
struct Display {
  RECT area{};
  RECT work{};  // the area without the taskbar
  UINT dpi = 96;
};

// Replaces the monitor table without telling any window (the library's
// displays at start-up); the first display is the primary one. An empty list
// is ignored.
void set_displays(const std::vector<Display>& displays);
std::vector<Display> displays();

// Whether the system draws a backdrop behind translucent windows (asking for
// one with DwmSetWindowAttribute succeeds, as on Windows 11). A library
// whose windows nothing composes over the desktop turns it off, so that
// programs draw them opaque. On until the stand-in is reset.
void set_system_backdrop(bool available);

}  // namespace win32::native

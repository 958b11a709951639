#pragma once
// The seam between a Qt top-level window and the native window library the
// controller commands through Win32 calls (placement, show and hide, the
// foreground, focus loss, the monitor and its DPI). On Windows the Qt window
// is a Win32 window already and its handle is the HWND; elsewhere a bridge
// registers the window with the Win32 stand-in as a top-level window so the
// same calls act on it, and the key messages the stand-in posts to it reach
// the Qt window as the key events Qt on Windows makes of them, sent to the
// window (so through its event filters) before the hooks of its procedure
// see the message.
//
// UI thread only.

#include <QWindow>

#include <cstdint>
#include <memory>

namespace roziv::ui::qt {

class WindowBridge {
 public:
  virtual ~WindowBridge() = default;
  // Called once, when the window's native window exists (its first show);
  // returns the handle the controller uses for it. `owner` is the handle of
  // the window that owns it (0: none), which the bridge gives the window
  // where Qt does not.
  virtual uintptr_t attach(QWindow& window, uintptr_t owner) = 0;
  // Called before the window is destroyed, if it was attached.
  virtual void detach(QWindow& window) = 0;
};

// The bridge of this platform: the window system's own handle (the HWND on
// Windows).
std::unique_ptr<WindowBridge> make_window_bridge();

}  // namespace roziv::ui::qt

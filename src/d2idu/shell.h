#pragma once
// The shell thread: one thread, "q2-shell", that owns the program's hidden
// top-level tool window. Through that window the program shows its tray icon
// and the icon's menu, owns the global hotkey, receives the show and quit
// requests of a second instance (which finds the window by its class), and
// notices the end of the Windows session. What it notices reaches the owner
// as a `ShellEvent` through the callback given at spawn; the owner changes
// the hotkey, the tooltip and the menu's check marks, or stops the thread,
// with `ShellCommand`s.
//
// Promises:
//   (1) The window, the tray icon and the hotkey live until `Quit` (or the
//       handle's release). WM_CLOSE, posted by any process, is reported as
//       `QuitRequested` and destroys nothing.
//   (2) Should the message loop end any other way, the tray icon is removed
//       and `QuitRequested` is delivered before the thread ends; commands
//       sent afterwards are dropped.
//   (3) The hotkey registered is the last one given (the configuration, then
//       each `SetHotkey`); a registration that fails leaves none and reports
//       `HotkeyUnavailable` with that hotkey.
//   (4) Session end handshake. Windows may end the process as soon as
//       WM_ENDSESSION returns. So on WM_ENDSESSION with TRUE the thread
//       delivers `SessionEnding` and then waits, at most
//       `ShellConfig::session_end_timeout`, until the owner acknowledges by
//       calling `ShellHandle::session_end_done()`. The owner, on
//       `SessionEnding`: stops the clipboard watcher, lets the capture
//       worker store what is queued and end, releases the store (the search
//       index closes cleanly), and only then calls `session_end_done()`,
//       from any thread. Keep the handle alive until then: stopping or
//       releasing it also ends the wait, so release it after the store.
//       Only an acknowledgement given after `SessionEnding` was delivered
//       counts. WM_ENDSESSION with FALSE (the session goes on) delivers
//       nothing and does not wait.
//
// Threads: the callback runs on "q2-shell" and must return soon (the tray
// and the hotkey do not respond meanwhile); it must not call `stop` or
// release the handle. `send`, `session_end_done` and `window` may be called
// from any thread at any time; `stop`, moving and releasing the handle
// belong to the one owner.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/thread.h"
#include "d2idu/hotkey.h"
#include "v2uvad/image/image.h"

// The system's window handle type, declared as the Windows headers declare
// it, so that this header needs none.
struct HWND__;

namespace d2idu {

// A tray menu command; the value is the item's menu id.
enum class TrayAction : uint8_t {
  Open = 100,
  TogglePause = 101,
  ToggleAutostart = 102,
  Settings = 103,
  Quit = 104,
  About = 105,
};

// "Open", "TogglePause", ...: the diagnostic form.
std::string_view action_name(TrayAction action);
// The action of a menu id; none for any other id.
std::optional<TrayAction> tray_action_from_id(uint32_t id);

struct ShellEvent {
  // The hotkey was pressed, with `foreground` the window in front at that
  // moment and `micros` the time on the process clock (base/process_clock.h).
  struct Hotkey {
    HWND__* foreground = nullptr;
    uint64_t micros = 0;
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
  };
  // A click on the tray icon.
  struct TrayActivated {
    friend bool operator==(const TrayActivated&, const TrayActivated&) = default;
  };
  // An item of the tray menu was chosen.
  struct Menu {
    TrayAction action = TrayAction::Open;
    friend bool operator==(const Menu&, const Menu&) = default;
  };
  // A second instance asked to show the history window.
  struct ShowRequested {
    friend bool operator==(const ShowRequested&, const ShowRequested&) = default;
  };
  // A second instance asked to quit, something closed the window, or the
  // loop ended without `Quit` (promises 1 and 2).
  struct QuitRequested {
    friend bool operator==(const QuitRequested&, const QuitRequested&) = default;
  };
  // Registering this hotkey failed (another program holds it).
  struct HotkeyUnavailable {
    ::d2idu::Hotkey hotkey;
    friend bool operator==(const HotkeyUnavailable&, const HotkeyUnavailable&) = default;
  };
  // The Windows session is ending: acknowledge with
  // `ShellHandle::session_end_done()` (promise 4).
  struct SessionEnding {
    friend bool operator==(const SessionEnding&, const SessionEnding&) = default;
  };

  // In this order; the index is the event's tag.
  std::variant<Hotkey, TrayActivated, Menu, ShowRequested, QuitRequested, HotkeyUnavailable, SessionEnding> value;

  friend bool operator==(const ShellEvent&, const ShellEvent&) = default;
};

// Diagnostic form for log lines: the variant name, "Hotkey { foreground: H,
// micros: M }" with both in decimal, "Menu(About)",
// "HotkeyUnavailable(Hotkey { modifiers: 6, vk: 86 })".
std::string debug_text(const ShellEvent& event);

inline void PrintTo(const ShellEvent& event, std::ostream* os) { *os << debug_text(event); }

struct ShellCommand {
  // Unregisters the current hotkey and registers this one; none leaves no
  // hotkey.
  struct SetHotkey {
    std::optional<Hotkey> hotkey;
  };
  // The tray tooltip and the check marks of "Pause capturing" and "Start
  // with Windows".
  struct UpdateTray {
    std::string tooltip;
    bool paused = false;
    bool autostart = false;
  };
  // Removes the hotkey and the tray icon and ends the thread.
  struct Quit {};

  std::variant<SetHotkey, UpdateTray, Quit> value;
};

struct ShellConfig {
  std::string window_class;  // what a second instance looks the window up by
  std::string tooltip;       // UTF-8; the tray shows its first 127 UTF-16 units
  std::optional<Hotkey> hotkey;
  std::optional<v2uvad::RgbaImage> icon;  // without it the tray icon has no image
  bool paused = false;                    // check mark of "Pause capturing"
  bool autostart = false;                 // check mark of "Start with Windows"
  // Why "Start with Windows" can do nothing in this run: the item is then
  // greyed, without its check mark, and says why in brackets after its text.
  std::optional<std::string> autostart_unavailable;
  // The longest WM_ENDSESSION waits for the owner's acknowledgement; kept
  // below the few seconds after which Windows offers to end the program.
  std::chrono::milliseconds session_end_timeout{4000};
};

using ShellCallback = std::function<void(ShellEvent)>;

class ShellHandle {
 public:
  // Starts "q2-shell" and waits for its window and tray icon. Errors: the
  // system error code of a failed window creation or thread creation, or
  // "shell thread died during start-up". A hotkey that cannot be registered
  // is no error: the callback receives `HotkeyUnavailable` once the thread
  // runs.
  static std::expected<ShellHandle, std::error_code> spawn(ShellConfig config, ShellCallback on_event);

  ShellHandle(ShellHandle&&) noexcept;
  ShellHandle& operator=(ShellHandle&&) noexcept;
  ShellHandle(const ShellHandle&) = delete;
  ShellHandle& operator=(const ShellHandle&) = delete;
  // `stop()`.
  ~ShellHandle();

  // Queues a command and wakes the thread; dropped once the thread has
  // ended. Never blocks.
  void send(ShellCommand command) const;

  // The owner's acknowledgement of `SessionEnding` (promise 4): the pending
  // WM_ENDSESSION returns. Harmless at any other time.
  void session_end_done() const;

  // The hidden window; null after a move.
  HWND__* window() const;

  // Sends `Quit` and waits for the thread to end; ends a pending session-end
  // wait. Does nothing the second time or after a move.
  void stop();

  struct Shared;

 private:
  ShellHandle(std::shared_ptr<Shared> shared, base::Thread thread);
  std::shared_ptr<Shared> shared_;
  base::Thread thread_;
};

}  // namespace d2idu

template <>
struct fmt::formatter<d2idu::ShellEvent> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const d2idu::ShellEvent& event, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d2idu::debug_text(event), ctx);
  }
};

template <>
struct fmt::formatter<d2idu::TrayAction> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(d2idu::TrayAction action, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d2idu::action_name(action), ctx);
  }
};

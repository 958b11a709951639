#pragma once
// Helpers around top-level windows for the history window's controller:
// which window counts as a paste target and how to find one, bringing a
// window to the foreground and timing it, subclassing a window of the UI
// toolkit to force its styles and watch its messages, converting a time on
// the process clock to a performance-counter value, and opening a file or an
// address with the shell.
//
// Threads: `subclass_window` and the procedure it installs belong to the
// thread that owns the window (the UI thread), which must do the
// subclassing; its table is per thread and is borrowed only for lookups and
// updates, never while the previous procedure or the hook runs, so both may
// subclass or send messages again. The other helpers may be called from any
// thread.

#include <cstdint>
#include <optional>
#include <string_view>

// The system's window handle type, declared as the Windows headers declare
// it, so that this header needs none.
struct HWND__;

namespace d2idu {

// A window that may receive a paste: visible (a minimised window is), not
// cloaked (on another virtual desktop, for one), no tool window, no owner,
// and not the desktop, a taskbar or the tray overflow (class names matched
// exactly, case included).
bool is_eligible_window(HWND__* hwnd);

// The front-most eligible top-level window of another process; null when
// there is none.
HWND__* find_fallback_target();

// The outcome of `force_foreground`. `method` is "plain" (the window came
// forward at once), "attach" (after attaching to the foreground thread's
// input) or "failed".
struct ForegroundResult {
  std::string_view method;
  uint64_t show_us = 0;  // time spent in ShowWindow
  uint64_t sfw_us = 0;   // time spent in the first SetForegroundWindow
  bool ok = false;       // the window is the foreground window at the end
};

// Shows the window and makes it the foreground window; when Windows refuses
// and `allow_attach` is set, tries again with this thread's input attached to
// the foreground window's thread, detaching afterwards.
ForegroundResult force_foreground(HWND__* hwnd, bool allow_attach);

// What a window hook receives after each message was handled, with the
// performance counter just before and just after the previous procedure ran.
struct HookedMessage {
  HWND__* hwnd = nullptr;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  int64_t qpc_before = 0;
  int64_t qpc_after = 0;
  uint32_t msg = 0;
};
using WindowHook = void (*)(const HookedMessage&);

// Installs (or, for a window already subclassed, updates: the hook and the
// three masks) a window procedure that keeps the extended styles `ex_add` set
// and `ex_remove` cleared and the styles `style_remove` cleared, even against
// the toolkit's own style changes, and calls `hook` after every message. The
// masks take effect at once. The subclass ends with the window.
// REQUIRES: called on the thread that owns the window.
void subclass_window(HWND__* hwnd, uint32_t ex_add, uint32_t ex_remove, uint32_t style_remove, WindowHook hook);

// The performance counter now, and its frequency (read once per process, at
// least 1).
int64_t qpc_now();
int64_t qpc_frequency();

// The performance-counter value at the moment the process clock read
// `micros`: the counter now plus the difference of the two clocks, scaled.
int64_t micros_to_qpc(uint64_t micros);

// The arithmetic of `micros_to_qpc` for given readings: qpc + (micros −
// now_micros) × frequency / 1,000,000, truncated toward zero, computed in 128
// bits and held to the range of the result.
int64_t micros_to_qpc_at(uint64_t micros, int64_t qpc, uint64_t now_micros, int64_t frequency);

namespace detail {
// The second try of bringing a window forward: with this thread's input
// attached to the foreground window's thread (when that is another, known
// thread), BringWindowToTop and SetForegroundWindow, and SetFocus when
// `with_focus`; detached again afterwards.
void raise_with_attached_input(HWND__* hwnd, bool with_focus);
}  // namespace detail

// Opens a file (with its default program) or runs a program with optional
// parameters through the shell. True when the shell accepted the request.
bool shell_open(std::string_view file, std::optional<std::string_view> parameters);

// Opens a web address that came from another program (the source address of
// a copy): only "http://" and "https://" addresses with a host, of at most
// 8 KiB, without control characters or blanks reach the shell; anything else is refused with a log
// line, so a copied page cannot make the program run a file or a handler.
bool shell_open_url(std::string_view address);

// Why `shell_open_url` would refuse `address`; none when it would open it.
std::optional<std::string_view> web_address_refusal(std::string_view address);

// Whether `text` holds a C0 control, DEL or a C1 control (U+0080 to U+009F).
bool has_control_character(std::string_view text);

}  // namespace d2idu

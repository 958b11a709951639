#pragma once
// The stand-in's test controls for a running program: a process started with
// the environment variable ROZIV_WIN32_CONTROL set to a socket path serves
// them on that Unix socket, so an end-to-end test or a person (through the
// roziv-ctl tool) can play the other programs and the user of that process's
// simulated desktop: copy as a named application, bring an application's
// window to the front, press the registered hotkey, press keys and type,
// click the tray icon and answer its menu, end the session, post WM_CLOSE,
// and read the tray, the message boxes, the injected input and the
// clipboard's text. Like win32/testctl.h this header exists only with the
// stand-in.
//
// The server starts with the process's first call into the stand-in and
// stops when the process ends. A socket that another live process serves is
// left to it (a second start of the program inherits the variable), and a
// stale one is replaced.
//
// Wire format, one request and one reply per connection, integers 32-bit
// little-endian: the request is a field count, then each field as a length
// and its bytes (the command name first); the reply is an exit code (0 for
// success), a length and a UTF-8 text. Commands run one at a time on the
// server's thread; see `run_control_command` for the list.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "win32/testctl.h"

namespace win32::remote {

inline constexpr const char* kControlEnv = "ROZIV_WIN32_CONTROL";

struct Reply {
  int code = 0;
  std::string text;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// Runs one command in this process, as the server does for each request.
// Commands (fields after the name):
//   copy EXE NAME [FORMAT BYTES]...  another program copies: the formats in
//       order, each a decimal id or a name to register, owned by a window of
//       the process running EXE (none when EXE is empty), whose version
//       resource describes it as NAME (none when NAME is empty)
//   front EXE NAME     a window of that program comes to the front
//   hotkey             the user presses the hotkey this process registered
//   key CHORD...       the user presses each chord in turn (parse_chord);
//                      a line per chord names the window that had the focus
//   type TEXT          the user types TEXT (UTF-8), as one chord presses
//   inputs             what the program injected with SendInput: a line per
//                      call, "N: KEY down|up, ...; in front: WINDOW;
//                      clipboard sequence S"
//   clipboard          the text on the clipboard (code 1 when it holds none)
//   tray-click         a left click on the tray icon
//   tray-right-click   a right click on the tray icon
//   menu [MS]          the open menu's items, waiting up to MS (default 5000)
//   menu-answer ID     chooses the open menu's item ID, or "escape"
//   end-session        the user logs off; the windows' answers
//   close [CLASS]      WM_CLOSE posted to this process's top-level windows
//                      (those of CLASS only, when given)
//   tray               the tray icons with their tooltips
//   message-boxes      the message boxes shown so far
//   picture PATH       a PNG of this process's frontmost visible window that
//                      a window library can picture (win32/native.h)
// An unknown command or bad arguments give code 2, a failed action code 1.
// Every argument is checked before anything is done: a bad chord among good
// ones presses none of them.
Reply run_control_command(std::span<const std::string> fields);

// The keys of a chord named like "ctrl+shift+enter", "esc", "ctrl+3",
// "shift+f10": modifiers (ctrl, shift, alt) joined by '+' before one key, in
// any case, pressed in that order. The keys are the letters, the digits,
// f1 to f12, enter, esc, tab, space, backspace, delete, insert, left, right,
// up, down, home, end, menu (the context-menu key) and the modifiers
// themselves. None for anything else, a modifier named twice included.
std::optional<std::vector<testctl::Key>> parse_chord(std::string_view name);

// The server of one socket; dropping it stops and joins its thread and
// removes the socket file.
class ControlServer {
 public:
  // Errors: address_in_use when another live process serves `path`, or the
  // system error of the socket or thread.
  static std::expected<ControlServer, std::error_code> start(const std::string& path);

  ControlServer(ControlServer&&) noexcept;
  ControlServer& operator=(ControlServer&&) noexcept;
  ~ControlServer();

  struct State;

 private:
  explicit ControlServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends one request to the server at `path` and waits up to `timeout` for
// its reply. Errors: a text saying why no reply came.
std::expected<Reply, std::string> send_control_request(const std::string& path,
                                                       std::span<const std::string> fields,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace win32::remote

namespace win32::detail {
// Starts the process's server when ROZIV_WIN32_CONTROL names a socket; called
// once, by the stand-in's first use. Must not call back into the stand-in.
void start_remote_controls_from_environment();
}  // namespace win32::detail

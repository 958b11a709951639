#pragma once
// What the threads of the Windows layer that own a hidden window share: the
// start-up handshake (the spawner waits until the thread reports its window
// or why it has none) and the command channel whose sends wake the window
// with `kWmCommands`. The window, its procedure and what the commands mean
// stay with each thread.
//
// Threads: `spawn_window_thread` and `post_command` may be called from any
// thread; the `StartupReport` belongs to the spawned thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/channel.h"
#include "base/thread.h"
#include "win32/windows.h"

namespace d2idu {

// Posted to the thread's window after a command was queued.
inline constexpr UINT kWmCommands = WM_APP + 1;

// The spawned thread's side of the handshake. However the body ends, the
// spawner stops waiting: a body that returns without reporting counts as a
// thread that died during start-up.
class StartupReport {
 public:
  using Result = std::expected<HWND, uint32_t>;

  explicit StartupReport(std::shared_ptr<base::Channel<Result>> channel) : channel_(std::move(channel)) {}
  StartupReport(const StartupReport&) = delete;
  StartupReport& operator=(const StartupReport&) = delete;
  ~StartupReport() { channel_->close(); }

  // The window exists: the spawner returns it.
  void ready(HWND window) { channel_->send(window); }
  // Start-up failed with this system error code.
  void failed(uint32_t code) { channel_->send(std::unexpected(code)); }

 private:
  std::shared_ptr<base::Channel<Result>> channel_;
};

// The category of a thread that ended without reporting; its one message
// names the thread ("shell thread died during start-up").
class StartupCategory final : public std::error_category {
 public:
  StartupCategory(const char* name, const char* message) : name_(name), message_(message) {}
  const char* name() const noexcept override { return name_; }
  std::string message(int) const override { return message_; }

 private:
  const char* name_;
  const char* message_;
};

struct WindowThread {
  base::Thread thread;
  HWND window = nullptr;
};

// Starts `body` on a thread named `name` and waits until it reports. Errors:
// the code of a failed thread creation, the system error code the body
// reported, or code 1 of `died` when the body ended without a report; the
// thread has ended by then.
std::expected<WindowThread, std::error_code> spawn_window_thread(std::string name, size_t stack_size,
                                                                 const std::error_category& died,
                                                                 std::function<void(StartupReport&)> body);

// Queues `command` and wakes the window's thread; dropped once the channel
// is closed.
template <typename Command>
void post_command(base::Channel<Command>& commands, HWND window, Command command) {
  if (commands.send(std::move(command))) PostMessageW(window, kWmCommands, 0, 0);
}

// The thread's end: no command can arrive any more, and the ones still
// queued are dropped.
template <typename Command>
void drop_commands(base::Channel<Command>& commands) {
  commands.close();
  while (commands.try_receive()) {
  }
}

// Registers the window class `class_name` of this program's module, which
// it returns. Registering fails harmlessly when an earlier thread of the
// same kind registered the class.
HINSTANCE register_window_class(const WCHAR* class_name, WNDPROC procedure);

// Dispatches the thread's messages until WM_QUIT, or until GetMessageW
// fails.
void run_message_loop();

}  // namespace d2idu

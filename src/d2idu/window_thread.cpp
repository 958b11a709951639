/*
 * Starts a window-owning thread, registers its window class and pumps its messages.
 * spawn_window_thread blocks on a channel until the body reports or ends; a body that reports
 * ready can keep running afterwards.
 */
#include "d2idu/window_thread.h"

namespace d2idu {

std::expected<WindowThread, std::error_code> spawn_window_thread(std::string name, size_t stack_size,
                                                                 const std::error_category& died,
                                                                 std::function<void(StartupReport&)> body) {
  auto startup = std::make_shared<base::Channel<StartupReport::Result>>();
  auto thread = base::Thread::spawn(std::move(name), stack_size, [body = std::move(body), startup]() mutable {
    // Lives on the new thread's stack, so its destructor closes the channel when the body returns
    // and releases the waiting spawner.
    StartupReport report(startup);
    body(report);
  });
  if (!thread) return std::unexpected(thread.error());
  std::optional<StartupReport::Result> report = startup->receive();
  // Empty means the channel was closed without a report.
  if (!report) {
    thread->join();
    return std::unexpected(std::error_code(1, died));
  }
  if (!*report) {
    thread->join();
    return std::unexpected(std::error_code(static_cast<int>(report->error()), std::system_category()));
  }
  return WindowThread{std::move(*thread), **report};
}

HINSTANCE register_window_class(const WCHAR* class_name, WNDPROC procedure) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name;
  RegisterClassExW(&wc);
  return wc.hInstance;
}

void run_message_loop() {
  MSG msg;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns -1 on failure, which a plain truth test would take for a message.
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace d2idu

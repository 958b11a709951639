// What the system and other programs send the program's windows, played by
// tests: the end of the session, and WM_CLOSE from another process.

#include "win32/state.h"

using namespace win32::detail;

namespace win32::testctl {

SessionEnd end_session(bool another_program_objects) {
  using Clock = std::chrono::steady_clock;
  SessionEnd out;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    for (HWND h : s.zorder) {
      const Window& w = s.windows.at(key(h));
      if (w.thread != 0) out.windows.push_back(SessionEndAnswer{h, w.class_name, 0, {}, {}});
    }
  }
  bool agreed = !another_program_objects;
  for (SessionEndAnswer& a : out.windows) {
    // A window that went away meanwhile objects to nothing.
    if (!IsWindow(a.hwnd)) {
      a.query = TRUE;
      continue;
    }
    a.query = SendMessageW(a.hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    if (a.query == FALSE) agreed = false;
  }
  out.ending = agreed;
  for (SessionEndAnswer& a : out.windows) {
    a.sent = Clock::now();
    SendMessageW(a.hwnd, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_LOGOFF);
    a.returned = Clock::now();
  }
  return out;
}

bool post_close(std::u16string_view class_name) {
  const std::string path = find_remote_endpoint(fold(class_name));
  return !path.empty() && post_remote(path, WM_CLOSE, 0, 0);
}

}  // namespace win32::testctl

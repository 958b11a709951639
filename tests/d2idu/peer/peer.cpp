// A second process of the same session, for the tests that need two real
// processes: it holds an instance mutex or a hotkey, owns an instance window,
// posts an instance request or WM_CLOSE, or reads the autostart value, and
// reports on standard output, one line per event.
//
//   d2idu_peer hold NAME           "held" or "busy"; keeps it until stdin closes
//   d2idu_peer hotkey MODS VK      RegisterHotKey without a window: "held" or
//                                  "busy"; keeps it until stdin closes
//   d2idu_peer window CLASS        "ready", then "show" or "quit" per request;
//                                  ends after "quit"
//   d2idu_peer post CLASS show|quit  "posted" or "none"
//   d2idu_peer read-run NAME       the Run value as text, or "none"
//   d2idu_peer close CLASS         posts WM_CLOSE to the window: "posted" or "none"
//
// The session folder comes from the environment (ROZIV_WIN32_SESSION). The
// Windows build also serves the tests run under Wine, which give it no
// standard input: there it holds until it is ended.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "d2idu/formats.h"
#include "d2idu/instance.h"
#include "win32/windows.h"

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void wait_for_end_of_input() {
#ifdef _WIN32
  if (!GetStdHandle(STD_INPUT_HANDLE)) {
    for (;;) Sleep(INFINITE);
  }
#endif
  while (std::fgetc(stdin) != EOF) {
  }
}

int hold(std::string_view name) {
  std::optional<d2idu::InstanceLock> lock = d2idu::acquire_single_instance(name);
  say(lock ? "held" : "busy");
  wait_for_end_of_input();
  return 0;
}

int hotkey(const char* modifiers, const char* vk) {
  const bool held = RegisterHotKey(nullptr, 1, static_cast<UINT>(std::strtoul(modifiers, nullptr, 0)),
                                   static_cast<UINT>(std::strtoul(vk, nullptr, 0)));
  say(held ? "held" : "busy");
  wait_for_end_of_input();
  return 0;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == static_cast<UINT>(d2idu::InstanceRequest::Show)) {
    say("show");
    return 0;
  }
  if (msg == static_cast<UINT>(d2idu::InstanceRequest::Quit)) {
    say("quit");
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int window(std::string_view class_name) {
  std::vector<WCHAR> name = d2idu::to_wide(class_name);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name.data();
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, name.data(), name.data(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!hwnd) return 2;
  say("ready");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

int post(std::string_view class_name, std::string_view what) {
  const auto request = what == "quit" ? d2idu::InstanceRequest::Quit : d2idu::InstanceRequest::Show;
  const bool posted = d2idu::post_instance_request(class_name, request);
  say(posted ? "posted" : "none");
  return posted ? 0 : 1;
}

int read_run(std::string_view name) {
  std::vector<WCHAR> key = d2idu::to_wide("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  std::vector<WCHAR> value = d2idu::to_wide(name);
  WCHAR data[512] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, key.data(), value.data(), RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    say("none");
    return 1;
  }
  say(d2idu::text_from_wide(data).c_str());
  return 0;
}

int close_window(std::string_view class_name) {
  std::vector<WCHAR> name = d2idu::to_wide(class_name);
  HWND window = FindWindowW(name.data(), nullptr);
  const bool posted = window && PostMessageW(window, WM_CLOSE, 0, 0);
  say(posted ? "posted" : "none");
  return posted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string_view command = argv[1];
  if (command == "hold") return hold(argv[2]);
  if (command == "window") return window(argv[2]);
  if (command == "post" && argc >= 4) return post(argv[2], argv[3]);
  if (command == "read-run") return read_run(argv[2]);
  if (command == "hotkey" && argc >= 4) return hotkey(argv[2], argv[3]);
  if (command == "close") return close_window(argv[2]);
  return 2;
}

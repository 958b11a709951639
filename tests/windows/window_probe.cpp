// Looks at the desktop as another program sees it, for the end-to-end test of
// the window (scripts/wine-e2e-window), with the plain Win32 API and nothing
// of ours. One command, one report on standard output, then it ends:
//
//   window_probe qt            one line per visible top-level window of Qt (its class
//                              begins with "Qt"; the program is the only Qt program):
//                              window <handle> <class> owner <handle> <owner's class> same-process <0|1>
//                              (owner 0 and class "-" for a window with no owner)
//   window_probe taskbar       buttons <N>: the taskbar's visible buttons (Wine's
//                              taskbar, Shell_TrayWnd, shows one for each window it
//                              lists, beside its Start button)
//   window_probe menu          one line per visible popup menu: menu <left> <top> <right> <bottom>
//
// Exit code 0, or 2 for a wrong command line.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cstdint>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

BOOL CALLBACK report_qt_window(HWND hwnd, LPARAM) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  if (!::IsWindowVisible(hwnd) || std::wcsncmp(name, L"Qt", 2) != 0) return TRUE;
  const HWND owner = ::GetWindow(hwnd, GW_OWNER);
  wchar_t owner_class[64] = L"-";
  DWORD pid = 0;
  DWORD owner_pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (owner) {
    ::GetClassNameW(owner, owner_class, 64);
    ::GetWindowThreadProcessId(owner, &owner_pid);
  }
  std::printf("window %llu %s owner %llu %s same-process %d\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)), utf8(name).c_str(),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(owner)), utf8(owner_class).c_str(),
              owner && owner_pid == pid ? 1 : 0);
  return TRUE;
}

BOOL CALLBACK count_button(HWND hwnd, LPARAM param) {
  wchar_t name[64] = {};
  ::GetClassNameW(hwnd, name, 64);
  if (::IsWindowVisible(hwnd) && _wcsicmp(name, L"Button") == 0) ++*reinterpret_cast<int*>(param);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  if (command == "qt" && argc == 2) {
    ::EnumWindows(report_qt_window, 0);
    return 0;
  }
  if (command == "taskbar" && argc == 2) {
    int buttons = 0;
    if (const HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr)) {
      ::EnumChildWindows(taskbar, count_button, reinterpret_cast<LPARAM>(&buttons));
    }
    std::printf("buttons %d\n", buttons);
    return 0;
  }
  if (command == "menu" && argc == 2) {
    HWND menu = nullptr;
    while ((menu = ::FindWindowExW(nullptr, menu, L"#32768", nullptr)) != nullptr) {
      RECT r{};
      if (::IsWindowVisible(menu) && ::GetWindowRect(menu, &r)) {
        std::printf("menu %ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
      }
    }
    return 0;
  }
  std::fprintf(stderr, "usage: window_probe qt | taskbar | menu\n");
  return 2;
}

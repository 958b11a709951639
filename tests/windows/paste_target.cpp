// A Windows program that receives pastes, for the end-to-end test of the
// window: a top-level window with one edit control, written with the plain
// Win32 API and nothing of ours.
//
//   paste_target <log file>
//
// It brings itself to the foreground and appends one line to the log file
// (UTF-8, each line ended by "\n" alone, flushed at once) for each of:
//   ready <window handle>                 the window is shown, the edit has the focus
//   paste <clipboard text>                a WM_PASTE reached the edit, with the
//                                         clipboard's CF_UNICODETEXT at that moment
//   foreground 1|0                        the window came to the foreground with the
//                                         keyboard focus in its edit, or lost either
//   text <edit text>                      after every change of the edit's text
// Control characters in a text are written as \n, \r, \t and \xNN, and a
// backslash as \\, so each record stays on its line. The foreground is
// polled every 20 ms: Wine does not always tell a window that another
// process's window took the activation. It runs until its window is closed
// or the process is ended.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT_PTR kPollTimer = 1;

HANDLE g_log = INVALID_HANDLE_VALUE;
HWND g_edit = nullptr;
WNDPROC g_edit_proc = nullptr;
int g_foreground = -1;  // as last recorded; -1 before the first poll

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

void record(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  ::WriteFile(g_log, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  ::FlushFileBuffers(g_log);
}

// What the clipboard holds as text right now; "<none>" when it holds no text
// or cannot be opened.
std::string clipboard_text(HWND window) {
  bool open = false;
  for (int i = 0; i < 100 && !open; ++i) {
    open = ::OpenClipboard(window) != 0;
    if (!open) ::Sleep(5);
  }
  if (!open) return "<clipboard busy>";
  std::string out = "<none>";
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data))) {
      out = escaped(utf8(text, static_cast<int>(::wcsnlen(text, ::GlobalSize(data) / sizeof(wchar_t)))));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return out;
}

LRESULT CALLBACK edit_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PASTE) record("paste " + clipboard_text(window));
  return ::CallWindowProcW(g_edit_proc, window, msg, wparam, lparam);
}

void poll_foreground(HWND window) {
  const int now = ::GetForegroundWindow() == window && ::GetFocus() == g_edit ? 1 : 0;
  if (now == g_foreground) return;
  g_foreground = now;
  record(now ? "foreground 1" : "foreground 0");
}

LRESULT CALLBACK main_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_ACTIVATE:
      // The edit keeps the keyboard focus whenever the window is active.
      if (LOWORD(wparam) != WA_INACTIVE && g_edit) ::SetFocus(g_edit);
      return 0;
    case WM_TIMER:
      if (wparam == kPollTimer) poll_foreground(window);
      return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lparam) == g_edit && HIWORD(wparam) == EN_CHANGE) {
        const int length = ::GetWindowTextLengthW(g_edit);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(g_edit, text.data(), length + 1);
        record("text " + escaped(utf8(text.c_str(), got)));
      }
      return 0;
    case WM_SIZE:
      if (g_edit) ::MoveWindow(g_edit, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, msg, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_log = ::CreateFileA(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_log == INVALID_HANDLE_VALUE) return 3;

  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = main_proc;
  wc.hInstance = module;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"roziv.paste_target";
  if (!::RegisterClassExW(&wc)) return 4;
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"paste target", WS_OVERLAPPEDWINDOW, 40, 40, 480, 240,
                                  nullptr, nullptr, module, nullptr);
  if (!window) return 4;
  g_edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 0, 0, 0, 0, window,
                             nullptr, module, nullptr);
  if (!g_edit) return 4;
  g_edit_proc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(g_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_proc)));

  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  ::SetForegroundWindow(window);
  ::SetFocus(g_edit);
  record("ready " + std::to_string(reinterpret_cast<uintptr_t>(window)));
  poll_foreground(window);
  ::SetTimer(window, kPollTimer, 20, nullptr);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}

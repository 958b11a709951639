#pragma once
// Test controls of the Win32 stand-in: they let a test play the other
// programs on the desktop (one that copies with chosen formats and owner
// process, one that holds the clipboard open, a system that refuses a format
// registration, a SetClipboardData or the foreground, other programs'
// processes, executables and windows, the user at the keyboard) and inspect
// what the code under test left behind (the clipboard, injected input, shell
// requests, message boxes, live handles). Only tests include this header; it
// does not exist on Windows.
//
// Thread-safe: any thread may call these functions, also while the code
// under test runs on its own threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/api.h"

namespace win32::testctl {

struct Format {
  UINT id = 0;
  std::vector<uint8_t> bytes;
};

// RegisterClipboardFormatW of a UTF-8 name, as another program would.
UINT format_id(std::string_view name);

// Another program copies: waits until no thread has the clipboard open, then
// empties it, puts `formats` in order and closes it, so the listeners are
// told. The owner is a window of process `owner_pid`, or no window when
// absent. Returns the new sequence number.
DWORD copy(const std::vector<Format>& formats, std::optional<DWORD> owner_pid = std::nullopt);

// Another program holds the clipboard open: every OpenClipboard fails until
// `duration` has passed.
void hold_open_for(std::chrono::milliseconds duration);
// Another program holds the clipboard open for exactly the next `attempts`
// calls of OpenClipboard, which fail.
void refuse_next_opens(int attempts);
// Number of OpenClipboard calls since the last reset, failed ones included.
int open_attempts();

// Every later RegisterClipboardFormatW of `name` (any case) fails with 0.
void fail_registration(std::string_view name);
// The next SetClipboardData of `format` fails with `error`.
void fail_next_set_data(UINT format, DWORD error);

// The formats on the clipboard in the order they were put.
std::vector<UINT> formats();
// A copy of the bytes of `format`, or none when it is not on the clipboard.
std::optional<std::vector<uint8_t>> data(UINT format);
// Global memory blocks allocated and not yet freed (the clipboard's included).
size_t live_global_blocks();

// ---- the session folder ------------------------------------------------------------

// Points the stand-in (and, through the environment variable
// ROZIV_WIN32_SESSION, every child process started afterwards) at `dir` for
// named mutexes, the registry and the window sockets. Each test that uses
// them sets a folder of its own, so tests that run at once stay apart.
void set_session_dir(const std::filesystem::path& dir);

// ---- processes and executables --------------------------------------------------------

// A process of another program. The calling process is always known, with
// the path of its own executable, not elevated.
struct Process {
  std::u16string image_path;
  bool elevated = false;
  bool open_denied = false;   // OpenProcess fails with ERROR_ACCESS_DENIED
  bool token_denied = false;  // OpenProcessToken fails with ERROR_ACCESS_DENIED
};

// Adds or replaces a process; `exit_process` removes it, after which
// OpenProcess fails with ERROR_INVALID_PARAMETER.
void add_process(DWORD pid, Process process);
void exit_process(DWORD pid);

// One image of an executable's icon: rows top first, 4 bytes a pixel in the
// order blue, green, red, alpha (an old icon has alpha 0 everywhere), and the
// AND mask, one byte a pixel, non-zero where the pixel is transparent (empty:
// opaque everywhere). Empty `bgra` makes a monochrome icon, whose mask is
// then twice as high (the AND mask over the XOR mask).
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
  std::vector<uint8_t> mask;
};

// An executable of the simulated file system, found by path ignoring case.
struct Executable {
  std::optional<std::vector<uint8_t>> version;  // the VS_VERSIONINFO block
  std::vector<IconImage> icons;                 // by icon index
};

void add_executable(std::u16string_view path, Executable executable);

// A VS_VERSIONINFO block with a fixed-file-info record, a string table per
// entry of `tables` (key such as "040904b0", then name and value pairs) and,
// when `translations` is present, a VarFileInfo\Translation value holding
// those language and code-page pairs.
struct StringTable {
  std::u16string key;
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};
std::vector<uint8_t> version_block(const std::vector<StringTable>& tables,
                                   const std::optional<std::vector<std::pair<WORD, WORD>>>& translations);

// ---- handles ------------------------------------------------------------------------------

struct LiveHandles {
  size_t bitmaps = 0;
  size_t icons = 0;
  size_t dcs = 0;
  size_t kernel = 0;  // processes, tokens and mutexes
  size_t registry_keys = 0;
  size_t menus = 0;

  friend bool operator==(const LiveHandles&, const LiveHandles&) = default;
};
LiveHandles live_handles();

// The pixels of a bitmap as 32-bit top-down rows (blue, green, red, alpha;
// monochrome bits as black or white with alpha 0); none for an unknown one.
std::optional<std::vector<uint8_t>> bitmap_bgra(HBITMAP bitmap);

// ---- windows of other programs, foreground, input --------------------------------------

struct ForeignWindow {
  DWORD pid = 0;
  std::u16string class_name;
  std::u16string title;
  DWORD style = WS_VISIBLE | WS_OVERLAPPEDWINDOW;
  DWORD ex_style = 0;
  HWND owner = nullptr;
  DWORD cloaked = 0;  // what DwmGetWindowAttribute(DWMWA_CLOAKED) reads
};

// Opens a top-level window of another program at the front of the Z order.
HWND add_window(const ForeignWindow& window);
// Another program closes its window.
void close_window(HWND hwnd);
void set_cloaked(HWND hwnd, DWORD cloaked);

struct WindowInfo {
  std::u16string class_name;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND owner = nullptr;
  RECT rect{};
  int frame_changes = 0;  // SetWindowPos calls with SWP_FRAMECHANGED
  std::vector<MSG> received;  // what a simulated other program's window was sent or posted
};
std::optional<WindowInfo> window_info(HWND hwnd);

// The top-level windows, front first.
std::vector<HWND> z_order();

// The window in front belongs to process `pid`; none when absent.
void set_foreground_process(std::optional<DWORD> pid);
// The user brings a window to the front (or leaves none in front).
void set_foreground_window(HWND hwnd);

// When the system lets a program take the foreground.
enum class ForegroundRule {
  Grant,                // always
  RefuseUnlessAttached, // only with its input attached to the foreground thread, as Windows mostly does
  RefuseAlways,         // never
};
void set_foreground_rule(ForegroundRule rule);
// SetForegroundWindow and ShowWindow take this long.
void set_foreground_delay(std::chrono::microseconds delay);
void set_show_delay(std::chrono::microseconds delay);

struct AttachCall {
  DWORD attach = 0;
  DWORD attach_to = 0;
  bool do_attach = false;
  bool ok = false;
};
// Every AttachThreadInput call since the last reset.
std::vector<AttachCall> attach_calls();
// Pairs of threads whose input is attached now.
size_t attached_pairs();

// The user holds a key down, for `duration` or until released. Only the
// key state changes: no window is sent a key message.
void press_key(int vk, std::optional<std::chrono::milliseconds> duration = std::nullopt);
void release_key(int vk);
// Runs `action` once, on the thread that next calls GetAsyncKeyState, just
// before that call reads the keys: another program acting at the very moment
// the program looks at the keyboard.
void on_next_async_key_read(std::function<void()> action);

// One SendInput call with what it sent and the moment's foreground window
// and clipboard sequence number.
struct SentInput {
  std::vector<INPUT> inputs;
  HWND foreground = nullptr;
  DWORD clipboard_seq = 0;
};
std::vector<SentInput> sent_inputs();

// ---- the user at the keyboard --------------------------------------------------------

// A key of the keyboard by its virtual key. A generic Shift, Ctrl or Alt is
// the left one; `extended` picks the right Ctrl or Alt, or the keypad's Enter
// for VK_RETURN (the keys of the navigation block, Apps and the right Ctrl
// and Alt are extended keys by themselves).
struct Key {
  // Implicit, so that a chord reads {VK_CONTROL, '3'}.
  Key(int vk, bool extended = false) : vk(vk), extended(extended) {}
  int vk;
  bool extended;
};
inline const Key kKeypadEnter{VK_RETURN, true};

// The user presses the keys of `chord` in order and releases them in reverse
// order ({VK_CONTROL, '3'}, {VK_SHIFT, VK_RETURN}, {VK_ESCAPE}), as Windows
// turns keyboard input into messages: each is posted to the window with the
// keyboard focus (the foreground window's thread's focus, else the
// foreground window itself; a simulated other program's window records
// them), and with no window in front only the key state changes.
//   - A press is WM_KEYDOWN, or WM_SYSKEYDOWN while Alt is down and for F10;
//     a release WM_KEYUP or WM_SYSKEYUP alike, except that Alt released
//     after another key was pressed during its press is WM_KEYUP. The
//     wParam of Shift, Ctrl and Alt is the generic key.
//   - lParam: repeat count 1, the scan code of MapVirtualKeyW, bit 24 for
//     an extended key, bit 29 while Alt is down, bit 30 when the key was
//     down already (always on a release), bit 31 on a release.
//   - A press that types a character on a US keyboard with the keys held is
//     followed by the WM_CHAR (WM_SYSCHAR after WM_SYSKEYDOWN) that
//     TranslateMessage would post, with the press's lParam: letters (upper
//     case with Shift), digits and their shifted signs, space, Return '\r',
//     Escape 0x1B, Backspace 8, Tab 9, the keypad's digits; with Ctrl a letter
//     is its control character 1 to 26, Return 0x0A, Backspace 0x7F, and a
//     digit or Tab types nothing; with Ctrl and Alt nothing is typed.
// Each key is down in GetAsyncKeyState from its press to its release, which
// both happen in the call; the window's thread sees it down in GetKeyState
// while it reads the messages between them. Returns the window the messages
// went to; null when none was in front.
// REQUIRES: virtual keys from 1 to 254, VK_PACKET excluded (else
// std::invalid_argument).
HWND press_chord(const std::vector<Key>& chord);

// The user types `text` as SendInput with KEYEVENTF_UNICODE delivers it: for
// each UTF-16 unit, a WM_KEYDOWN of VK_PACKET, the WM_CHAR of the unit and a
// WM_KEYUP of VK_PACKET (lParam 1 and 0xC0000001), to the window chord
// presses go to. The key state does not change. Returns that window.
HWND type_text(std::u16string_view text);

// QueryPerformanceFrequency reports this (at least 1) from now on.
void set_qpc_frequency(LONGLONG frequency);

// ---- shell and message boxes ---------------------------------------------------------------

struct ShellExecution {
  std::u16string operation;
  std::u16string file;
  std::optional<std::u16string> parameters;
  INT show_cmd = 0;
};
std::vector<ShellExecution> shell_executions();

struct ShownMessageBox {
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
};
// The message boxes shown, answered at once with IDOK. With a session folder
// set through ROZIV_WIN32_SESSION each is also written there, as
// "message-boxes/<pid>-<n>.txt": "caption: <caption>", "type: 0x<8 hex
// digits>", a blank line and the text, so a test can read what a program it
// started showed.
std::vector<ShownMessageBox> message_boxes();

// ---- tray, menus, hotkeys, session end -------------------------------------------------

// A tray icon as the simulated taskbar shows it.
struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;             // the NIF_* flags given so far
  UINT callback_message = 0;  // 0 without NIF_MESSAGE
  UINT version = 0;
  std::u16string tip;        // up to its first NUL
  uint32_t icon_width = 0;   // 0 without an image
  uint32_t icon_height = 0;
  std::vector<uint8_t> icon_bgra;  // the image's colour pixels, rows top first
  bool window_alive = false;       // false for a ghost left by a destroyed window
};
// The icons in the order they were added.
std::vector<TrayIcon> tray_icons();

// The user clicks the tray icon (the first one, or the one of `hwnd`) with
// the left or the right button: the cursor moves to the icon and its window
// is posted the messages of its version (win32/api_shell.h). False when
// there is no such icon, or its window is gone (the taskbar then drops it).
bool click_tray(HWND hwnd = nullptr);
bool right_click_tray(HWND hwnd = nullptr);

// The taskbar restarts (Explorer crashed or was restarted): every icon is
// forgotten and "TaskbarCreated" is posted to every top-level window.
void restart_shell();

// One item of a popup menu.
struct MenuItem {
  UINT flags = 0;  // MF_* as appended
  UINT_PTR id = 0;
  std::u16string text;

  bool separator() const { return (flags & MF_SEPARATOR) != 0; }
  bool checked() const { return (flags & MF_CHECKED) != 0; }
  bool enabled() const { return (flags & (MF_GRAYED | MF_DISABLED)) == 0; }
};

// A menu that TrackPopupMenu shows.
struct OpenMenu {
  HWND owner = nullptr;
  UINT flags = 0;  // TPM_*
  POINT at{};
  std::vector<MenuItem> items;
};

// Escape instead of an item.
inline constexpr UINT kMenuEscape = 0;

// Waits until a menu is open and not yet answered; none when none opened
// within `timeout`.
std::optional<OpenMenu> wait_for_menu(std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Waits like `wait_for_menu`, then the user chooses the item `id` (an
// enabled item that is no separator) or presses Escape (`kMenuEscape`).
// Returns the menu answered, without waiting for TrackPopupMenu to return;
// none when no menu opened in time or `id` names no item one can choose
// (the menu then stays open).
std::optional<OpenMenu> answer_menu(UINT id, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Another program holds a hotkey (modifiers without MOD_NOREPEAT, and the
// virtual key) until `release_hotkey` or `reset`. Hotkeys are shared by every
// process of the session folder, so tests that register one set a session
// folder of their own. False when someone holds it already.
bool hold_hotkey(UINT modifiers, UINT vk);
void release_hotkey(UINT modifiers, UINT vk);
// The user presses a hotkey: WM_HOTKEY is posted to this process's
// registration of it. False when this process holds no such registration
// (another process may).
bool press_hotkey(UINT modifiers, UINT vk);

// What one top-level window answered when the session ended.
struct SessionEndAnswer {
  HWND hwnd = nullptr;
  std::u16string class_name;
  LRESULT query = 0;  // its answer to WM_QUERYENDSESSION
  std::chrono::steady_clock::time_point sent{};      // WM_ENDSESSION was sent
  std::chrono::steady_clock::time_point returned{};  // and returned
};
struct SessionEnd {
  bool ending = false;  // WM_ENDSESSION carried TRUE
  std::vector<SessionEndAnswer> windows;
};
// The user logs off: every top-level window of the process is sent
// WM_QUERYENDSESSION, then WM_ENDSESSION with TRUE, or with FALSE when a
// window answered FALSE or `another_program_objects`; both with lParam
// ENDSESSION_LOGOFF. Sent from the calling thread one window after the
// other; returns when every WM_ENDSESSION has returned.
SessionEnd end_session(bool another_program_objects = false);

// Another program posts WM_CLOSE (both parameters 0) to the top-level window
// of `class_name` through the session folder, as a message from another
// process arrives. False when no process of the session has such a window.
bool post_close(std::u16string_view class_name);

// GetCursorPos and GetDpiForSystem report these from now on.
void set_cursor_pos(POINT point);
void set_system_dpi(UINT dpi);

// Clears the clipboard and every control above: other programs' windows,
// processes and hotkeys, executables, key state, records, foreground, the
// tray's ghost icons, cursor and DPI. Registered formats, the sequence
// number, the program's own windows, tray icons, hotkeys and open handles
// stay, as they would in a real session.
void reset();

}  // namespace win32::testctl

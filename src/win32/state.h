#pragma once
// Internal state of the Win32 stand-in, shared by its source files. One
// process-wide mutex guards all of it; it is never held while a window
// procedure or a callback runs, nor while a thread is joined.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32/api.h"
#include "win32/testctl.h"
#include "win32/testctl_display.h"

namespace win32::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Block {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

struct WindowClass {
  WNDPROC proc = nullptr;
  std::u16string name;  // as registered
};

struct RemoteEndpoint;  // remote.cpp

struct Window {
  DWORD thread = 0;  // 0 for the windows of simulated other programs and of other processes
  DWORD pid = 0;
  DWORD foreign_thread = 0;  // the thread a simulated other program's window shows
  WNDPROC proc = nullptr;
  std::u16string class_name;  // as the class was registered
  std::u16string title;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND owner = nullptr;  // the owner of a top-level window, the parent of a child
  bool message_only = false;
  bool child = false;
  DWORD cloaked = 0;
  LONG_PTR user_data = 0;
  RECT rect{};
  int frame_changes = 0;
  bool destroying = false;
  std::string remote_path;  // a window of another process: the socket of its class
  std::vector<MSG> received;  // posted or sent to a simulated other program's window

  bool simulated() const { return thread == 0 && remote_path.empty(); }
  bool remote() const { return !remote_path.empty(); }
  bool top_level() const { return !message_only && !child && remote_path.empty(); }
};

struct Sent;

struct Queue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<Sent>> sent;  // sent by other threads, waiting to be handled
  bool quit = false;
  bool ended = false;  // the thread has exited
  int exit_code = 0;
  std::condition_variable wake;
  std::function<void()> waker;  // a window library's loop runs the thread (win32/native.h)
};

// A message sent from one thread to a window of another.
struct Sent {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> sender;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  std::chrono::milliseconds elapse{0};
  SteadyTime due;
};

struct ClipItem {
  UINT format = 0;
  HANDLE data = nullptr;
};

struct Clipboard {
  std::vector<ClipItem> items;  // in the order they were put
  HWND owner = nullptr;
  DWORD open_thread = 0;  // 0 while closed
  HWND open_window = nullptr;
  bool changed = false;
  DWORD seq = 1;
  std::vector<HWND> listeners;
  // Controls of the simulated other programs.
  int refused_opens = 0;
  SteadyTime held_until{};
  int open_attempts = 0;
  std::map<UINT, DWORD> failing_sets;
  std::set<std::u16string> failing_names;  // folded
};

// ---- processes, kernel handles, executables ------------------------------------

struct KernelObject {
  enum class Kind { Process, Token, Mutex };
  Kind kind = Kind::Process;
  DWORD pid = 0;
  DWORD access = 0;
  std::u16string image_path;  // a process: taken when it was opened
  bool elevated = false;      // a process or a token
  bool token_denied = false;  // a process
  int fd = -1;                // a named mutex: its lock file
};

// ---- GDI ----------------------------------------------------------------------------

struct Bitmap {
  LONG width = 0;
  LONG height = 0;  // positive
  WORD bpp = 0;     // 1 or 32
  bool dib = false;
  bool top_down = true;  // row 0 of `bits` is the top row
  LONG stride = 0;
  std::vector<uint8_t> bits;
};

struct Icon {
  std::optional<Bitmap> color;
  Bitmap mask;  // twice the colour's height for a monochrome icon
};

// ---- tray, menus, hotkeys ------------------------------------------------------------

struct TrayEntry {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callback_message = 0;
  UINT version = 0;
  std::u16string tip;
  std::optional<Icon> icon;  // the taskbar's own copy
};

struct MenuRecord {
  std::vector<testctl::MenuItem> items;
};

// The menu TrackPopupMenu shows, one at a time per process.
struct Tracking {
  DWORD thread = 0;
  testctl::OpenMenu shown;
  bool answered = false;
  UINT answer = 0;
};

struct HotkeyRecord {
  HWND hwnd = nullptr;  // null: the thread's, or a simulated other program's
  DWORD thread = 0;     // 0: a simulated other program
  int id = 0;
  UINT modifiers = 0;  // MOD_* as registered, MOD_NOREPEAT included
  UINT vk = 0;
  int fd = -1;  // the session's lock file of the combination, -1 without a session folder
};

// ---- the whole state -------------------------------------------------------------

struct State {
  std::mutex mu;
  uintptr_t next_handle = 0x1000;
  std::map<uintptr_t, Block> blocks;
  std::map<std::u16string, WindowClass> classes;  // folded names
  std::map<uintptr_t, Window> windows;
  std::vector<HWND> zorder;  // top-level windows, front first
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::vector<Timer> timers;
  std::map<std::u16string, UINT> formats;  // folded names
  UINT next_format = 0xC000;
  Clipboard clipboard;

  // Foreground, focus and input.
  HWND foreground = nullptr;
  std::map<DWORD, HWND> focus;  // per thread; attached threads share one
  std::set<std::pair<DWORD, DWORD>> attached;  // ordered pairs (lower id first)
  std::vector<testctl::AttachCall> attach_calls;
  testctl::ForegroundRule foreground_rule = testctl::ForegroundRule::Grant;
  std::chrono::microseconds foreground_delay{0};
  std::chrono::microseconds show_delay{0};
  DWORD next_foreign_thread = 50000;
  std::map<int, SteadyTime> keys_down_until;  // virtual key → release time
  std::function<void()> on_next_async_key_read;  // testctl::on_next_async_key_read
  std::vector<testctl::SentInput> sent_inputs;
  LONGLONG qpc_frequency = 10'000'000;

  // Processes, executables, kernel handles.
  std::map<DWORD, testctl::Process> processes;
  std::map<std::u16string, testctl::Executable> executables;  // folded paths
  std::map<uintptr_t, KernelObject> kernel;
  // Buffers GetFileVersionInfoW filled (start → bytes), so VerQueryValueW
  // never reads past one even when its block claims to be longer.
  std::map<uintptr_t, size_t> version_buffers;

  // GDI.
  std::map<uintptr_t, Bitmap> bitmaps;
  std::map<uintptr_t, Icon> icons;
  std::set<uintptr_t> dcs;

  // Registry handles: the canonical key path each was opened on, and its access.
  std::map<uintptr_t, std::pair<std::u16string, REGSAM>> reg_keys;

  // Sockets that make this process's top-level windows reachable by class.
  std::map<std::u16string, std::shared_ptr<RemoteEndpoint>> endpoints;  // folded class names

  // Tray, menus, hotkeys, cursor and DPI.
  std::vector<TrayEntry> tray;
  std::map<uintptr_t, MenuRecord> menus;
  std::optional<Tracking> tracking;
  std::condition_variable menu_changed;  // a menu opened or was answered
  std::vector<HotkeyRecord> hotkeys;
  POINT cursor{960, 540};
  UINT system_dpi = 96;

  // Monitors, and what programs asked of the DWM and the memory manager.
  std::vector<native::Display> displays = testctl::default_displays();
  bool system_backdrop = true;
  bool composition = true;
  std::map<uintptr_t, testctl::DwmRecord> dwm;
  std::map<DWORD, HRESULT> failing_dwm_attributes;
  size_t working_set_trims = 0;

  // What the code under test asked of the shell and of the user.
  std::vector<testctl::ShellExecution> shell_executions;
  std::vector<testctl::ShownMessageBox> message_boxes;
};

State& state();

// A fresh handle value; never reused within the process.
uintptr_t new_handle(State& s);

// The calling thread's queue, created on first use. REQUIRES: s.mu held.
std::shared_ptr<Queue> queue_of(State& s, DWORD thread);

// Posts to a window's thread. False for an unknown window. REQUIRES: s.mu held.
bool post_locked(State& s, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// A hidden window of a simulated other program, outside the Z order.
// REQUIRES: s.mu held.
HWND foreign_window_locked(State& s, DWORD pid);

// Removes a window from the tables (no messages) and completes the messages
// sent to it with 0. REQUIRES: s.mu held.
void forget_window_locked(State& s, HWND hwnd);

// The thread a window's input belongs to: its own thread, or the thread a
// simulated other program's window shows; 0 for an unknown window.
// REQUIRES: s.mu held.
DWORD input_thread_locked(const State& s, HWND hwnd);

// Puts a top-level window at the front of its band of the Z order, or moves
// it there. REQUIRES: s.mu held.
void bring_to_front_locked(State& s, HWND hwnd);

// Allocates a global block holding `bytes`. REQUIRES: s.mu held.
HGLOBAL alloc_block_locked(State& s, const std::vector<uint8_t>& bytes);
void free_block_locked(State& s, HANDLE mem);

// Empties the clipboard's items, freeing their memory. REQUIRES: s.mu held.
void clear_items_locked(State& s);
void bump_seq_locked(State& s);

// The threads whose input is attached to `thread`'s, `thread` included.
// REQUIRES: s.mu held.
std::set<DWORD> input_group_locked(const State& s, DWORD thread);
// Wakes the window library's loop that runs `q`'s thread, if one does.
// REQUIRES: s.mu held.
inline void wake_locked(Queue& q) {
  q.wake.notify_all();
  if (q.waker) q.waker();
}

// Tells the listeners of win32/native.h that windows changed. Called
// without s.mu held.
void native_windows_changed();
// Writes a PNG of the frontmost visible window that has a picture writer
// (win32/native.h) to `path`. Called without s.mu held.
enum class PictureResult { Written, NoWindow, Failed };
PictureResult write_front_picture(const std::string& path);
// Declared before a function's lock, it tells them as the function returns,
// after the lock is released.
struct NotifyNativeOnReturn {
  NotifyNativeOnReturn() = default;
  NotifyNativeOnReturn(const NotifyNativeOnReturn&) = delete;
  NotifyNativeOnReturn& operator=(const NotifyNativeOnReturn&) = delete;
  ~NotifyNativeOnReturn() { native_windows_changed(); }
};

// Gives the keyboard focus to `hwnd` in its thread's input group.
// REQUIRES: s.mu held.
void set_focus_locked(State& s, HWND hwnd);

// The key a Shift, Ctrl or Alt key stands for: the generic key is the left
// one, as on a real keyboard, or with `extended` the right Ctrl or Alt. Any
// other key is itself.
int specific_key(int vk, bool extended = false);

// Whether a virtual key is down now, the generic Shift, Ctrl and Alt keys
// also through their left and right keys. REQUIRES: s.mu held.
bool key_down_locked(const State& s, int vk);
// Whether it is down as `thread` has read its key messages (GetKeyState).
// REQUIRES: s.mu held.
bool read_key_down_locked(const State& s, DWORD thread, int vk);

// Case-insensitive key for class and format names (ASCII letters folded,
// as the atom table does for the names this program uses).
std::u16string fold(const WCHAR* name);
std::u16string fold(std::u16string_view name);
std::u16string fold_utf8(const char* data, size_t size);

std::u16string from_wide(const WCHAR* text);  // empty for null
std::string utf8(std::u16string_view text);   // unpaired surrogates as U+FFFD
std::u16string from_utf8(std::string_view text);  // invalid sequences as U+FFFD

// The session folder (created on first use) and the socket of a class in it.
std::string session_dir();
std::string endpoint_path(std::u16string_view folded_class);

// Binds or releases this process's socket for the class of a new or
// destroyed top-level window. Called without s.mu held.
void endpoint_window_created(const std::u16string& folded_class);
void endpoint_window_destroyed(const std::u16string& folded_class);
// Connects to another process's socket for the class; empty when there is
// no live one. Called without s.mu held.
std::string find_remote_endpoint(const std::u16string& folded_class);
// Sends one posted message through a socket. Called without s.mu held.
bool post_remote(const std::string& path, UINT msg, WPARAM wparam, LPARAM lparam);

// How next_message_locked takes a message: waiting for one, or only when
// one is there already, removing it or leaving it where it is.
enum class Take { Wait, Remove, Peek };

// The calling thread's next message, as GetMessageW takes it: messages sent
// by other threads are handled meanwhile (whatever the filter), then the
// first posted message that passes the filter, WM_QUIT, or a due timer.
// Returns false, leaving the queue as it is, once `stop` (tested under s.mu
// before each wait) holds, or when nothing is there and `take` does not
// wait. REQUIRES: `lock` holds s.mu; it is released while a sent message is
// handled and while waiting.
bool next_message_locked(std::unique_lock<std::mutex>& lock, HWND hwnd, UINT filter_min, UINT filter_max, MSG& out,
                         const std::function<bool()>& stop = {}, Take take = Take::Wait);

// Ends the hotkey registrations that match, releasing their lock files.
// REQUIRES: s.mu held.
void drop_hotkeys_locked(State& s, const std::function<bool(const HotkeyRecord&)>& match);

// The colour pixels of a bitmap as 32-bit top-down rows (blue, green, red,
// alpha; monochrome bits as black or white with alpha 0).
std::vector<uint8_t> bitmap_bgra_of(const Bitmap& bitmap);

// What testctl::reset clears beyond the clipboard: other programs' windows
// and processes, executables, input, records, foreground. REQUIRES: s.mu held.
void reset_desktop_locked(State& s);

inline uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace win32::detail

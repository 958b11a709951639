#pragma once
// Internal state of the Win32 stand-in, shared by its source files. One
// process-wide mutex guards all of it; it is never held while a window
// procedure runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "win32/api.h"

namespace win32::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Block {
  std::vector<uint8_t> bytes;
  int locks = 0;
};

struct WindowClass {
  WNDPROC proc = nullptr;
};

struct Window {
  DWORD thread = 0;  // 0 for the windows of simulated other programs
  DWORD pid = 0;
  WNDPROC proc = nullptr;
  bool destroying = false;
};

struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int exit_code = 0;
  std::condition_variable wake;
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

struct State {
  std::mutex mu;
  uintptr_t next_handle = 0x1000;
  std::map<uintptr_t, Block> blocks;
  std::map<std::u16string, WindowClass> classes;  // folded names
  std::map<uintptr_t, Window> windows;
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::vector<Timer> timers;
  std::map<std::u16string, UINT> formats;  // folded names
  UINT next_format = 0xC000;
  Clipboard clipboard;
  HWND foreground = nullptr;
};

State& state();

// A fresh handle value; never reused within the process.
uintptr_t new_handle(State& s);

// The calling thread's queue, created on first use. REQUIRES: s.mu held.
std::shared_ptr<Queue> queue_of(State& s, DWORD thread);

// Posts to a window's thread. False for an unknown window. REQUIRES: s.mu held.
bool post_locked(State& s, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// A window of a simulated other program. REQUIRES: s.mu held.
HWND foreign_window_locked(State& s, DWORD pid);

// Allocates a global block holding `bytes`. REQUIRES: s.mu held.
HGLOBAL alloc_block_locked(State& s, const std::vector<uint8_t>& bytes);
void free_block_locked(State& s, HANDLE mem);

// Empties the clipboard's items, freeing their memory. REQUIRES: s.mu held.
void clear_items_locked(State& s);
void bump_seq_locked(State& s);

// Case-insensitive key for class and format names (ASCII letters folded,
// as the atom table does for the names this program uses).
std::u16string fold(const WCHAR* name);
std::u16string fold_utf8(const char* data, size_t size);

inline uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace win32::detail

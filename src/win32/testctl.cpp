// Test controls of the clipboard: the other programs that copy, hold it open
// or make its calls fail.

#include "win32/testctl.h"

#include <thread>

#include "win32/state.h"

namespace win32::testctl {

using namespace win32::detail;

UINT format_id(std::string_view name) {
  std::u16string wide;
  for (unsigned char c : name) wide.push_back(c);
  return RegisterClipboardFormatW(wide.c_str());
}

DWORD copy(const std::vector<Format>& formats, std::optional<DWORD> owner_pid) {
  State& s = state();
  for (;;) {
    {
      // The lock lives only in this inner block, so it is released before the sleep below; held
      // across it, the thread that has the clipboard open could never get in to close it.
      std::lock_guard lock(s.mu);
      Clipboard& c = s.clipboard;
      if (c.open_thread == 0) {
        clear_items_locked(s);
        c.owner = owner_pid ? foreign_window_locked(s, *owner_pid) : nullptr;
        bump_seq_locked(s);
        for (const Format& f : formats) {
          // Emptying bumps the sequence number once and each format once more, so a copy of two
          // formats makes three bumps.
          c.items.push_back(ClipItem{f.id, alloc_block_locked(s, f.bytes)});
          bump_seq_locked(s);
        }
        // Posting only queues the message, and the lock is still held, so no listener can look at
        // the clipboard before all formats are in place.
        for (HWND listener : c.listeners) post_locked(s, listener, WM_CLIPBOARDUPDATE, 0, 0);
        return c.seq;
      }
    }
    // Another program waits for the clipboard like everyone else.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void hold_open_for(std::chrono::milliseconds duration) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A later call replaces the deadline, even with an earlier one.
  s.clipboard.held_until = std::chrono::steady_clock::now() + duration;
}

void refuse_next_opens(int attempts) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Sets the count and does not add to it: 2 and then 3 leaves 3.
  s.clipboard.refused_opens = attempts;
}

int open_attempts() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.clipboard.open_attempts;
}

void fail_registration(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.clipboard.failing_names.insert(fold_utf8(name.data(), name.size()));
}

void fail_next_set_data(UINT format, DWORD error) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // One error is kept per format; a second call before it is used overwrites the first.
  s.clipboard.failing_sets[format] = error;
}

std::vector<UINT> formats() {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::vector<UINT> out;
  for (const ClipItem& item : s.clipboard.items) out.push_back(item.format);
  return out;
}

std::optional<std::vector<uint8_t>> data(UINT format) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (const ClipItem& item : s.clipboard.items) {
    // Copied under the lock, so the result stays valid after the block is freed.
    if (item.format == format) return s.blocks.at(key(item.data)).bytes;
  }
  return std::nullopt;
}

size_t live_global_blocks() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.blocks.size();
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  clear_items_locked(s);
  Clipboard& c = s.clipboard;
  // The listeners and the sequence number are left out of these resets on purpose.
  c.owner = nullptr;
  c.open_thread = 0;
  c.open_window = nullptr;
  c.changed = false;
  c.refused_opens = 0;
  c.held_until = {};
  c.open_attempts = 0;
  c.failing_sets.clear();
  c.failing_names.clear();
  // Runs under the same lock, so other threads see the whole reset as one step.
  reset_desktop_locked(s);
}

}  // namespace win32::testctl

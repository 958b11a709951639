// The clipboard, its registered formats (whose table registered window
// messages share) and listeners, DragQueryFileW and the ANSI code page its
// ANSI lists are read with.

#include <algorithm>
#include <cstring>

#include "win32/state.h"

namespace win32::detail {

// Keeps a simulated clipboard in the shared State: a list of format and memory-handle pairs, the
// thread that has it open, its owner window and a sequence number. A writer calls OpenClipboard,
// EmptyClipboard, SetClipboardData and CloseClipboard in that order; the middle calls mark the
// content changed, and closing posts one update to each listener. Functions ending in _locked need
// s.mu held, and the API functions take it themselves. A stored block belongs to the clipboard and
// is freed here when emptied or replaced. The last two functions decode lists of dropped paths.
void clear_items_locked(State& s) {
  for (const ClipItem& item : s.clipboard.items) free_block_locked(s, item.data);
  s.clipboard.items.clear();
}

void bump_seq_locked(State& s) {
  // The number is never 0, so 0 can mean "no write yet" to its readers.
  if (++s.clipboard.seq == 0) s.clipboard.seq = 1;
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

// A closed clipboard has open_thread 0, which no running thread has as its id, so this is false
// then too. REQUIRES: s.mu held.
bool open_by_caller(const State& s) { return s.clipboard.open_thread == GetCurrentThreadId(); }

}  // namespace

namespace {

// The id of a name in the table that registered formats and registered
// window messages share; 0 when the table is full. REQUIRES: s.mu held.
UINT register_name_locked(State& s, std::u16string folded) {
  // The lookup comes before the limit check, so a known name still gets its id when the table is
  // full.
  auto it = s.formats.find(folded);
  if (it != s.formats.end()) return it->second;
  // 0xFFFF is the last id given out; after it next_format is 0x10000 and each new name fails.
  if (s.next_format > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT id = s.next_format++;
  s.formats.emplace(std::move(folded), id);
  return id;
}

}  // namespace

UINT WINAPI RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  std::u16string folded = fold(name);
  // A name listed by a test fails even if it was registered before. RegisterWindowMessageW does
  // not look at this list.
  if (s.clipboard.failing_names.contains(folded)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return register_name_locked(s, std::move(folded));
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  return register_name_locked(s, fold(name));
}

// Succeeds again for the thread that already has the clipboard open; that call replaces
// open_window, which EmptyClipboard later makes the owner.
BOOL WINAPI OpenClipboard(HWND owner) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Clipboard& c = s.clipboard;
  // Counted before any check, so refused attempts are included.
  ++c.open_attempts;
  if (owner && !s.windows.contains(key(owner))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // With refused_opens at 2, the next two calls that pass the window check fail and the third goes
  // on to the checks below. A bad window handle uses up no refusal.
  if (c.refused_opens > 0) {
    --c.refused_opens;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD self = GetCurrentThreadId();
  if (std::chrono::steady_clock::now() < c.held_until || (c.open_thread != 0 && c.open_thread != self)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A repeated open by the same thread keeps the flag, otherwise the listeners would miss changes
  // made since the first open.
  if (c.open_thread != self) c.changed = false;
  c.open_thread = self;
  c.open_window = owner;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  State& s = state();
  std::lock_guard lock(s.mu);
  Clipboard& c = s.clipboard;
  if (!open_by_caller(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  c.open_thread = 0;
  c.open_window = nullptr;
  // Several changes in one open session give each listener a single message, and a session that
  // only read gives none.
  if (c.changed) {
    c.changed = false;
    for (HWND listener : c.listeners) post_locked(s, listener, WM_CLIPBOARDUPDATE, 0, 0);
  }
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!open_by_caller(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  clear_items_locked(s);
  // The owner is the window given to OpenClipboard, so opening with null leaves the clipboard
  // without an owner. SetClipboardData leaves the owner alone.
  s.clipboard.owner = s.clipboard.open_window;
  s.clipboard.changed = true;
  bump_seq_locked(s);
  return TRUE;
}

// On success the clipboard takes over the block and the caller must not free it. On failure
// nothing is stored or freed, so the block stays the caller's.
HANDLE WINAPI SetClipboardData(UINT format, HANDLE mem) {
  State& s = state();
  std::lock_guard lock(s.mu);
  Clipboard& c = s.clipboard;
  if (!open_by_caller(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // A planned failure works once per format and is used up even when the arguments would have been
  // refused below.
  if (auto fail = c.failing_sets.find(format); fail != c.failing_sets.end()) {
    SetLastError(fail->second);
    c.failing_sets.erase(fail);
    return nullptr;
  }
  // Delayed rendering (a null handle) is not simulated.
  if (format == 0 || !mem) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!s.blocks.contains(key(mem))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto same = std::find_if(c.items.begin(), c.items.end(), [&](const ClipItem& i) { return i.format == format; });
  if (same != c.items.end()) {
    // Setting the same handle again must not free it, or the list would keep a handle to a freed
    // block. A replaced item keeps its place in the list.
    if (same->data != mem) free_block_locked(s, same->data);
    same->data = mem;
  } else {
    c.items.push_back(ClipItem{format, mem});
  }
  c.changed = true;
  bump_seq_locked(s);
  return mem;
}

// Returns the stored handle itself, not a copy; it is good until the format is replaced or the
// clipboard emptied.
HANDLE WINAPI GetClipboardData(UINT format) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!open_by_caller(s)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  for (const ClipItem& item : s.clipboard.items) {
    if (item.format == format) return item.data;
  }
  // Clears the last error so that a caller can tell an absent format from a clipboard that is not
  // open.
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

// Needs no open clipboard, so it can answer while another thread holds it.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (const ClipItem& item : s.clipboard.items) {
    if (item.format == format) return TRUE;
  }
  return FALSE;
}

HWND WINAPI GetClipboardOwner() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.clipboard.owner;
}

DWORD WINAPI GetClipboardSequenceNumber() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.clipboard.seq;
}

BOOL WINAPI AddClipboardFormatListener(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!s.windows.contains(key(hwnd))) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& l = s.clipboard.listeners;
  // Adding a window twice keeps one entry, so it gets one message per change and one removal is
  // enough.
  if (std::find(l.begin(), l.end(), hwnd) == l.end()) l.push_back(hwnd);
  return TRUE;
}

BOOL WINAPI RemoveClipboardFormatListener(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (std::erase(s.clipboard.listeners, hwnd) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Walks the NUL-terminated paths until an empty one or the end of the block. Index 0xFFFFFFFF asks
// for the number of paths; a null buffer asks for the length of one path without its NUL.
UINT WINAPI DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT buffer_units) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.blocks.find(key(drop));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The block is untrusted: every read below stays inside it. A path that
  // the end of the block cuts off ends there; a block too short for its
  // header holds no paths.
  const std::vector<uint8_t>& b = it->second.bytes;
  // Copied with memcpy because the bytes carry no alignment promise for a 32-bit read.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  if (b.size() < 20) return 0;
  // The DROPFILES header holds the offset of the list at byte 0 and the wide flag at byte 16. With
  // offset 20 and wide text "ab", "c", the paths start at bytes 20 and 26. 64-bit positions keep
  // the sums below from wrapping.
  uint64_t pos = u32(0);
  const bool wide = u32(16) != 0;
  const uint64_t unit = wide ? 2 : 1;
  auto unit_at = [&](uint64_t at) -> char16_t {
    return wide ? static_cast<char16_t>(b[at] | (b[at + 1] << 8)) : static_cast<char16_t>(b[at]);
  };
  UINT count = 0;
  while (pos + unit <= b.size() && unit_at(pos) != 0) {
    uint64_t start = pos;
    while (pos + unit <= b.size() && unit_at(pos) != 0) pos += unit;
    uint64_t length = (pos - start) / unit;
    if (count == index) {
      if (!buffer) return static_cast<UINT>(length);
      if (buffer_units == 0) return 0;
      // One unit is kept for the NUL: a path of 5 units in a buffer of 3 gives 2 units, the NUL
      // and a result of 2.
      uint64_t n = std::min<uint64_t>(length, buffer_units - 1);
      for (uint64_t i = 0; i < n; ++i) buffer[i] = unit_at(start + i * unit);
      buffer[n] = 0;
      return static_cast<UINT>(n);
    }
    ++count;
    pos += unit;  // the path's NUL
  }
  return index == 0xFFFFFFFFu ? count : 0;
}

// Turns each byte into one UTF-16 unit, so the unit count equals the byte count. The flags are
// ignored.
int WINAPI MultiByteToWideChar(UINT code_page, DWORD, LPCCH bytes, int byte_count, LPWSTR wide, int wide_units) {
  if (code_page != CP_ACP || bytes == nullptr || byte_count == 0 || wide_units < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: up to and with the NUL, as on Windows.
  const size_t n = byte_count < 0 ? std::strlen(bytes) + 1 : static_cast<size_t>(byte_count);
  // A size query, answered before the capacity check, which would refuse 0. "ab" with -1 gives 3,
  // with a count of 2 it gives 2 and no NUL is added.
  if (wide_units == 0) return static_cast<int>(n);
  if (static_cast<size_t>(wide_units) < n) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Going through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
  return static_cast<int>(n);
}

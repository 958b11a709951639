// Threads, errors and global memory of the stand-in.

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "win32/remote_control.h"
#include "win32/state.h"

namespace win32::detail {

// The remote controls start while a function-local static is being initialised. Another thread
// that calls state() meanwhile waits for the start to finish, and the start itself must not call
// state() on the same thread.
State& state() {
  static State* s = new State();  // never destroyed: threads may outlive static destruction
  // A program started for end-to-end tests serves the test controls from
  // its first call into the stand-in on.
  [[maybe_unused]] static const bool controls = (start_remote_controls_from_environment(), true);
  return *s;
}

// REQUIRES: s.mu held. Bitmaps, icons, device contexts and memory blocks draw from one counter, so
// a handle of one kind is not found in the table of another, and a freed number is not handed out
// again.
uintptr_t new_handle(State& s) {
  uintptr_t h = s.next_handle;
  s.next_handle += 0x10;
  return h;
}

// Upper-cases ASCII letters only; null gives an empty string. The overloads must fold alike, since
// their results are compared as names.
std::u16string fold(const WCHAR* name) {
  std::u16string out;
  if (!name) return out;
  for (; *name; ++name) {
    char16_t c = *name;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    out.push_back(c);
  }
  return out;
}

std::u16string fold(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

// Null gives an empty string, the same as empty text.
std::u16string from_wide(const WCHAR* text) {
  std::u16string out;
  for (; text && *text; ++text) out.push_back(*text);
  return out;
}

std::string utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bounds
    // check keeps a high surrogate at the end of the text from reading past it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two bytes: U+00E9 gives C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string from_utf8(std::string_view text) {
  std::u16string out;
  // Also false past the end of the text, so a sequence cut short is rejected without reading
  // beyond it.
  auto cont = [&](size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The defaults cover malformed input: one replacement character, then on by a single byte. A
    // truncated E2 82 at the end therefore gives two of them.
    char32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
      // Lead bytes C0 and C1 are kept out by the range check because they could only start
      // overlong forms.
      c = (char32_t{b} & 0x1F) << 6 | (text[i + 1] & 0x3F);
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
      const char32_t v = (char32_t{b} & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
      // Rejects overlong forms, such as E0 80 80 for zero, and encoded surrogates.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        c = v;
        len = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      const char32_t v = (char32_t{b} & 0x07) << 18 | (text[i + 1] & 0x3F) << 12 | (text[i + 2] & 0x3F) << 6 |
                         (text[i + 3] & 0x3F);
      // Rejects overlong forms and values above the last code point, which F4 90 80 80 would
      // exceed.
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        len = 4;
      }
    }
    if (c >= 0x10000) {
      // Above U+FFFF two units are needed: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

std::u16string fold_utf8(const char* data, size_t size) {
  // Test names are ASCII; other bytes pass through unchanged as units.
  std::u16string out;
  for (size_t i = 0; i < size; ++i) {
    // The cast to unsigned keeps a byte such as E9 at 00E9; a signed char would be extended to
    // FFE9.
    char16_t c = static_cast<unsigned char>(data[i]);
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    out.push_back(c);
  }
  return out;
}

// REQUIRES: s.mu held. The block holds its own copy of the bytes.
HGLOBAL alloc_block_locked(State& s, const std::vector<uint8_t>& bytes) {
  uintptr_t h = new_handle(s);
  s.blocks[h].bytes = bytes;
  return reinterpret_cast<HGLOBAL>(h);
}

// REQUIRES: s.mu held. Unlike GlobalFree, this does not ask whether the clipboard owns the block,
// and an unknown handle is ignored.
void free_block_locked(State& s, HANDLE mem) { s.blocks.erase(key(mem)); }

}  // namespace win32::detail

using namespace win32::detail;

namespace {
thread_local DWORD t_last_error = 0;
thread_local DWORD t_thread_id = 0;
// Thread numbers start above zero because 0 means not yet numbered here and a simulated program in
// the hotkey records.
std::atomic<DWORD> g_next_thread_id{100};
}  // namespace

DWORD WINAPI GetLastError() { return t_last_error; }
void WINAPI SetLastError(DWORD code) { t_last_error = code; }

DWORD WINAPI GetCurrentThreadId() {
  // A thread gets its number the first time it asks and keeps it.
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
  // Only the program's own module, asked for with null, is known.
  if (module_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The address of this variable serves as a handle that is not null and stays the same for the
  // whole run.
  static int image;
  return reinterpret_cast<HMODULE>(&image);
}

void WINAPI Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // The stand-in refuses what a desktop session could not give, rather than
  // letting the test machine run out of memory.
  if (bytes > (SIZE_T{1} << 31)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uintptr_t h = new_handle(s);
  try {
    // Zero-filled whether or not GMEM_ZEROINIT was asked for; callers may not rely on it.
    (void)flags;
    s.blocks[h].bytes.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    // The index operator had already created the entry before the allocation failed, so it must be
    // removed again.
    s.blocks.erase(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  } catch (const std::length_error&) {
    s.blocks.erase(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(h);
}

LPVOID WINAPI GlobalLock(HGLOBAL mem) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.blocks.find(key(mem));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The count does not guard the block: GlobalFree erases it even while locked, and the address
  // then dangles.
  ++it->second.locks;
  // A zero-byte block still locks to a valid (unreadable) address.
  static uint8_t empty;
  // An empty vector may give a null pointer, which the caller would take for a failed lock.
  return it->second.bytes.empty() ? &empty : it->second.bytes.data();
}

BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.blocks.find(key(mem));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stops at zero, so one unlock too many does no harm. After two locks, the first unlock returns
  // TRUE and the second FALSE.
  if (it->second.locks > 0) --it->second.locks;
  // FALSE with no error means the block is now unlocked, as the real call reports it.
  SetLastError(ERROR_SUCCESS);
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.blocks.find(key(mem));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The exact size asked for, without rounding. A zero-byte block also returns 0, but leaves the
  // last error untouched.
  return it->second.bytes.size();
}

// Success is a null result; on failure the caller gets the handle back and still holds the block.
HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (!mem) return nullptr;
  auto it = s.blocks.find(key(mem));
  if (it == s.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  for (const ClipItem& item : s.clipboard.items) {
    // Memory the clipboard owns is not the caller's to free.
    if (item.data == mem) {
      SetLastError(ERROR_ACCESS_DENIED);
      return mem;
    }
  }
  s.blocks.erase(it);
  return nullptr;
}

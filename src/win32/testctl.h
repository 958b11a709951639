#pragma once
// Test controls of the Win32 stand-in: they let a test play the other
// programs on the desktop (one that copies with chosen formats and owner
// process, one that holds the clipboard open, a system that refuses a format
// registration or a SetClipboardData) and inspect what the code under test
// left on the clipboard. Only tests include this header; it does not exist on
// Windows.
//
// Thread-safe: any thread may call these functions, also while the code
// under test runs on its own threads.

#include <chrono>
#include <cstdint>
#include <optional>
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

// The window in front belongs to process `pid`; none when absent.
void set_foreground_process(std::optional<DWORD> pid);

// The formats on the clipboard in the order they were put.
std::vector<UINT> formats();
// A copy of the bytes of `format`, or none when it is not on the clipboard.
std::optional<std::vector<uint8_t>> data(UINT format);
// Global memory blocks allocated and not yet freed (the clipboard's included).
size_t live_global_blocks();

// Clears the clipboard and every control above. Registered formats and the
// sequence number stay, as they would in a real session.
void reset();

}  // namespace win32::testctl

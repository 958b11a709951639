#pragma once
// What the program learns about other processes: the full path of a
// process's executable, a human-readable application name from an
// executable's version resource, and whether a process runs elevated. The
// capture worker names the application that owned a copy; the paste worker
// refuses to type into an elevated window.
//
// Stateless; any thread may call them. Failures give an absent result, never
// an error, and every handle opened is closed on every path. Version
// resources come from other programs' files and are untrusted: every value
// read from one is clamped to the block that was read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace d2idu {

// The full path of the process's executable; none when the process cannot
// be opened (it has exited, or access is denied) or queried. Paths of any
// length the system allows (32,767 units) are returned.
std::optional<std::string> process_image_path(uint32_t pid);

// The file description of the executable's version resource, trimmed of
// white space, through each language of its translation table and then the
// usual English and neutral ones; else the file name without its last
// extension; else the path itself. Empty only for an empty path.
std::string app_display_name(std::string_view exe_path);

// The file name of a path without its last extension: "notepad" of
// "C:\Windows\notepad.exe"; ".bashrc" and ".." stay whole. None when the
// path names no file ("C:\", "").
std::optional<std::string> file_stem(std::string_view path);

// None when the process cannot be opened; false only when its token says it
// is not elevated; true otherwise (a token that cannot be read counts as
// elevated, so a paste never types into a window it cannot judge).
std::optional<bool> is_elevated(uint32_t pid);

}  // namespace d2idu

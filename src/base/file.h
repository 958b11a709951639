#pragma once
// File helpers with the durability rules the program relies on: a rewritten
// file is written under a unique temporary name beside its target, forced to
// disk and renamed over the target, so a reader or a crash sees the old file
// or the new one, never a mixture.
//
// Thread-safe: concurrent writers of one target each use their own temporary
// file; the last rename wins.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

using IoResult = std::expected<void, std::error_code>;

// A name beside `target` that no other call in any process has returned:
// "<target>.<pid>-<counter>-<random>.tmp".
std::filesystem::path unique_temp_path(const std::filesystem::path& target);

// Whether `name` (a file name alone) is one that unique_temp_path gave in
// this process, so a sweep of leftovers can spare the writes in progress.
bool is_own_temp_name(std::string_view name);

// Writes `bytes` to a unique temporary file beside `target`, forces it to
// disk, renames it over `target` and forces the folder entry. On failure the
// temporary file is removed and `target` is as it was.
IoResult replace_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes);
IoResult replace_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Renames `from` over `to`, replacing a file there (never a folder). On
// Windows the rename is written through, and a replace that finds the target
// held open (another process reading it, a scanner, a second writer's own
// rename) is tried again for a short while before it fails.
IoResult rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to a new file at `path` (which must not exist) and forces it
// to disk. Used for temporary files that are renamed into place later.
IoResult write_new_file(const std::filesystem::path& path, std::span<const std::byte> bytes, bool flush);

// Forces a folder's entries to disk (a no-op where the system has no such call).
IoResult sync_directory(const std::filesystem::path& dir);

// Reads a whole file, refusing one larger than `max_bytes`.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      uint64_t max_bytes = UINT64_MAX);

}  // namespace base

#pragma once
// File access that never follows a link the data folder may hold. Someone who
// can write to the data folder can put a symbolic link (on Windows also a
// junction, which needs no privilege) where the program expects its own file
// or folder; following it would read, overwrite or delete a file elsewhere.
//
// Promises:
//   (1) A path's last component is opened, created, replaced or removed as
//       the entry it is: a link is refused, or removed itself, never followed.
//   (2) A `Folder` opened below another (`Folder::sub`) is a real folder, and
//       stays the folder that was checked while it is open: on POSIX every
//       operation is relative to its descriptor; on Windows its handle keeps
//       it from being renamed or deleted.
//   (3) Only regular files are read or written; opening never blocks on a
//       pipe or device that sits where a file was expected.
//
// A "link" is a symbolic link here, and on Windows any name-surrogate reparse
// point (symbolic links, junctions, mount points); other reparse points, such
// as compressed or cloud files, are ordinary files.
//
// Thread-safe: no shared state; a Folder may be used by several threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file.h"

namespace base {

enum class EntryKind : uint8_t { Missing, File, Folder, Link, Other };

struct EntryInfo {
  EntryKind kind = EntryKind::Missing;
  uint64_t size = 0;  // bytes of a file; 0 for the other kinds
};

// What is at `path` itself. A missing entry is not an error.
std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path);

// An open file, closed when dropped.
class File {
 public:
#ifdef _WIN32
  using Native = void*;  // HANDLE
#else
  using Native = int;
#endif
  File() = default;
  explicit File(Native native) : native_(native) {}
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const;
  Native native() const { return native_; }
  // Hands the handle over; the File is closed afterwards.
  Native release();

 private:
#ifdef _WIN32
  Native native_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  Native native_ = -1;
#endif
};

enum class OpenMode {
  Read,       // an existing file, for reading
  ReadWrite,  // an existing file, for reading and writing
  Truncate,   // for reading and writing, created when missing, emptied when present; a link there is
              // removed first and a new file takes its place
};

// Opens the regular file at `path` by (1) and (3). A link is
// `too_many_symbolic_link_levels`, a folder `is_a_directory`, anything else
// that is no regular file `invalid_argument`.
std::expected<File, std::error_code> open_nofollow(const std::filesystem::path& path, OpenMode mode);

// Reads the whole regular file at `path`, refusing one larger than
// `max_bytes` (`file_too_large`).
std::expected<std::string, std::error_code> read_file_nofollow(const std::filesystem::path& path,
                                                               uint64_t max_bytes = UINT64_MAX);

// Creates or empties `path` (a link there is replaced) and writes `bytes`,
// without forcing them to disk.
IoResult write_file_nofollow(const std::filesystem::path& path, std::span<const std::byte> bytes);

// The target file name of a name `unique_temp_path` gave: "settings.toml"
// for "settings.toml.1234-5-0a1b2c3d.tmp"; empty when `name` has not that form.
std::string_view unique_temp_target(std::string_view name);

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// An open folder; the operations take single names inside it.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;

  // The folder at `path`, which must exist. Links within `path` are followed:
  // it is the caller's own root.
  static std::expected<Folder, std::error_code> open(const std::filesystem::path& path);

  // The real folder `name` inside this one, created first when `create` is
  // set and it is missing. A link is `too_many_symbolic_link_levels`, any
  // other entry `not_a_directory`.
  std::expected<Folder, std::error_code> sub(std::string_view name, bool create) const;

  std::expected<EntryInfo, std::error_code> info(std::string_view name) const;

  // The first `limit` bytes of the regular file `name` (the whole file by
  // default); a link or another kind of entry fails as in `open_nofollow`.
  std::expected<std::string, std::error_code> read(std::string_view name, uint64_t limit = UINT64_MAX) const;

  // Writes `bytes` under a unique temporary name in this folder, forces them
  // to disk, renames the file over `name` and forces the folder. On failure
  // the temporary file is removed and `name` is as it was.
  IoResult replace(std::string_view name, std::span<const std::byte> bytes) const;

  // Removes the file `name`; a link is removed itself. A missing entry is
  // `no_such_file_or_directory`; a folder is refused.
  IoResult remove(std::string_view name) const;

  // Every entry but "." and "..", with its kind by (1).
  std::expected<std::vector<FolderEntry>, std::error_code> entries() const;

  // Forces the folder's entries to disk (nothing to do on Windows).
  IoResult sync() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  File handle_;
};

}  // namespace base

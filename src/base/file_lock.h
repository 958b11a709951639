#pragma once
// An exclusive lock on a file, held by one open handle of one process until
// the lock is dropped or the process ends, however it ends (the system lets
// go of it with the handle). Other handles, in this process or another, are
// refused at once; nothing waits. The file itself stays and may be read by
// anyone while it is locked: its holder can leave a short note in it.
//
// POSIX: flock on the whole file. Windows: LockFileEx on one byte far past
// any content, so reading the note is never refused.
//
// A `FileLock` is used by one thread at a time; it is movable.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace base {

class FileLock {
 public:
  // Opens `path` (created when missing, never truncated; a symbolic link is
  // refused on POSIX) and takes its lock. None when another handle holds it;
  // the error of the open or of the lock call otherwise.
  static std::expected<std::optional<FileLock>, std::error_code> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Replaces the file's content with `note`.
  std::expected<void, std::error_code> write_note(std::string_view note);

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release();
  intptr_t handle_;  // a file descriptor on POSIX, a HANDLE on Windows; -1 when moved from
};

}  // namespace base

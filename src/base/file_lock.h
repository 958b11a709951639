#pragma once
// An exclusive lock on a file, held by one open handle of one process until
// the lock is dropped or the process ends, however it ends (the system lets
// go of it with the handle). Other handles, in this process or another, are
// refused at once; nothing waits. The file itself stays and may be read by
// anyone while it is locked: its holder can leave a short note in it.
//
// POSIX: flock on the whole file, which a removal of the file leaves with
// the removed file, so a lock that must hold whatever happens to the files
// of a folder is taken on the folder itself (`try_acquire_folder`).
// Windows: LockFileEx on one byte far past any content, so reading the note
// is never refused, on a handle that does not share deletion: the file can
// be neither removed nor renamed while it is held.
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
  // POSIX: the lock of the folder `dir` itself, met by every process that
  // opens the folder, by whatever path (a link, a bind mount, another
  // spelling), and kept whatever happens to the files in it. It holds no
  // note. None when another handle holds it. Windows has no such lock
  // (`operation_not_supported`): the lock of a file there cannot be taken
  // away.
  static std::expected<std::optional<FileLock>, std::error_code> try_acquire_folder(const std::filesystem::path& dir);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Replaces the file's content with `note`. REQUIRES: a lock of a file.
  std::expected<void, std::error_code> write_note(std::string_view note);

 private:
  explicit FileLock(intptr_t handle) : handle_(handle) {}
#ifndef _WIN32
  static std::expected<std::optional<FileLock>, std::error_code> lock_whole(int fd);
#endif
  void release();
  intptr_t handle_;  // a file descriptor on POSIX, a HANDLE on Windows; -1 when moved from
};

}  // namespace base

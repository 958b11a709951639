/*
 * Takes and drops an exclusive lock tied to one open handle. The two acquire functions open a file
 * or a folder and ask for the lock without waiting; on POSIX both pass the descriptor to
 * lock_whole. The result has three outcomes: a FileLock, an empty optional when another handle
 * holds the lock, or an error. From then on the handle is the lock, so moving hands it over and
 * release closes it.
 */
#include "base/file_lock.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace base {
namespace {

constexpr intptr_t kNone = -1;

#ifdef _WIN32
// Far past any note, so that readers of the note are never refused.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// The code must be read before another system call, such as the closing of a handle, can replace
// it.
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }
HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
#else
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
#endif

}  // namespace

#ifndef _WIN32
// Locks the whole of the open `fd`, which it takes over: closed unless held.
std::expected<std::optional<FileLock>, std::error_code> FileLock::lock_whole(int fd) {
  // A signal can interrupt even this non-waiting call, so EINTR means another try, not a refusal.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Saved before close, which may overwrite errno.
    const std::error_code error = last_error();
    ::close(fd);
    if (error == std::errc::operation_would_block) return std::optional<FileLock>();
    return std::unexpected(error);
  }
  return std::optional<FileLock>(FileLock(fd));
}
#endif

std::expected<std::optional<FileLock>, std::error_code> FileLock::try_acquire(const std::filesystem::path& path) {
#ifdef _WIN32
  // Deletion not shared: while the handle is open the file can be neither
  // removed nor renamed, so no second holder can make a file of its own there.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  // The offset is 0x7FFFFFFF00000000, just below 2^63. Windows allows a lock on bytes past the end
  // of a file, so the file does not grow.
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>();
    return std::unexpected(std::error_code(static_cast<int>(code), std::system_category()));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<intptr_t>(h)));
#else
  // No O_TRUNC: an attempt that is then refused must leave the holder's note intact.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return lock_whole(fd);
#endif
}

std::expected<std::optional<FileLock>, std::error_code> FileLock::try_acquire_folder(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;
  return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
#else
  // flock needs no write access, so a read-only descriptor is enough.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  return lock_whole(fd);
#endif
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is let go first; overwriting handle_ would leak it and keep it locked.
    release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Does nothing on a second call or after a move, because handle_ is then kNone.
void FileLock::release() {
  if (handle_ == kNone) return;
#ifdef _WIN32
  ::CloseHandle(as_handle(handle_));  // closing the handle releases its lock
#else
  ::close(static_cast<int>(handle_));
#endif
  handle_ = kNone;
}

std::expected<void, std::error_code> FileLock::write_note(std::string_view note) {
#ifdef _WIN32
  HANDLE h = as_handle(handle_);
  LARGE_INTEGER zero{};
  DWORD written = 0;
  // Writing comes before cutting: "678" over "12345" first gives "67845", and SetEndOfFile then
  // cuts at the file pointer, leaving "678".
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) ||
      !::WriteFile(h, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) || written != note.size() ||
      !::SetEndOfFile(h)) {
    return std::unexpected(last_error());
  }
  return {};
#else
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0) return std::unexpected(last_error());
  size_t done = 0;
  while (done < note.size()) {
    // pwrite may take only part of the note, so each round goes on at offset `done`, whatever the
    // descriptor's own position is.
    const ssize_t n = ::pwrite(fd, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(last_error());
    done += static_cast<size_t>(n);
  }
  return {};
#endif
}

}  // namespace base

/*
 * Replaces files so that a reader finds either the old content or the new. The bytes go to a
 * uniquely named file beside the target, are flushed, and only then renamed over it; the directory
 * is synced last. Flushing before the rename keeps a crash from leaving the target's name on
 * unwritten data. Failures come back as error codes, and a temporary file that was created is
 * removed on a best-effort basis.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace base {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Fails if the path exists, so a file already there is never opened or truncated; binary mode on
// Windows keeps the bytes untranslated.
int open_new(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
}

int flush_fd(int fd) {
#ifdef _WIN32
  return ::_commit(fd);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

namespace {

// "<pid>-<counter>-<8 hex>", the stamp of the counter's `n`th name.
std::string temp_stamp(uint64_t n) {
  // The salt is drawn once per process, so the stamp of a given n can be computed again later,
  // while a process that reuses the pid almost surely gets other stamps.
  static const uint64_t salt = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  return fmt::format("{}-{}-{:08x}", static_cast<long>(::getpid()), n,
                     static_cast<uint32_t>(salt ^ (n * 0x9E3779B97F4A7C15ull)));
}

}  // namespace

std::filesystem::path unique_temp_path(const std::filesystem::path& target) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path p = target;
  // The stamp is appended to the full name, so the temporary file lies in the target's directory
  // and the rename needs no copy between volumes. Relaxed order is enough, as the numbers only
  // need to differ.
  p += "." + temp_stamp(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
  return p;
}

// Takes the counter out of the name, recomputes the stamp for it and compares the two whole, so
// pid, salt and spelling must all match: 007 fails because the stamp of 7 is written with a plain
// 7. A name stamped by another process gives false.
bool is_own_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return false;
  const std::string_view rest = name.substr(0, name.size() - kSuffix.size());
  const size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stamp = rest.substr(dot + 1);
  const size_t first = stamp.find('-');
  const size_t second = first == std::string_view::npos ? first : stamp.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view counter = stamp.substr(first + 1, second - first - 1);
  uint64_t n = 0;
  // Nineteen digits stay below 2^64, so n cannot overflow.
  if (counter.empty() || counter.size() > 19) return false;
  for (char c : counter) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return stamp == temp_stamp(n);
}

IoResult write_new_file(const std::filesystem::path& path, std::span<const std::byte> bytes, bool flush) {
  int fd = open_new(path);
  if (fd < 0) return std::unexpected(last_error());
  const std::byte* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // One GiB at most per call keeps the count and the returned value within the 32-bit types of
    // Windows' _write.
    size_t chunk = left > (1u << 30) ? (1u << 30) : left;
    auto n = ::write(fd, p, static_cast<unsigned>(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and remove may change errno.
      auto err = last_error();
      ::close(fd);
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (flush && flush_fd(fd) != 0) {
    auto err = last_error();
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(err);
  }
  // close can report a write error that came late, and the descriptor must not be closed again
  // after it fails.
  if (::close(fd) != 0) {
    auto err = last_error();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::unexpected(err);
  }
  return {};
}

IoResult sync_directory(const std::filesystem::path& dir) {
#ifdef _WIN32
  (void)dir;  // NTFS commits the rename with the file's metadata.
  return {};
#else
  // A target without a directory part has an empty parent path, meaning the current directory.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  int rc = ::fsync(fd);
  auto err = last_error();
  ::close(fd);
  // Some file systems cannot sync a directory and answer EINVAL; that counts as success.
  if (rc != 0 && err != std::errc::invalid_argument) return std::unexpected(err);
  return {};
#endif
}

IoResult rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  // The C++ library's rename copies across volumes and turns every failure
  // but one into EIO; MoveFileExW says what went wrong.
  std::error_code ec;
  if (std::filesystem::symlink_status(to, ec).type() == std::filesystem::file_type::directory) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  static constexpr DWORD kSleepsMs[] = {1, 2, 4, 8, 16, 32, 64, 128};
  for (size_t attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    const DWORD code = ::GetLastError();
    const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    // Another process may hold the file for a moment, so these two errors are retried: nine tries
    // with 255 ms of sleep in all, then the error is returned.
    if (!held || attempt == std::size(kSleepsMs)) {
      return std::unexpected(std::error_code(static_cast<int>(code), std::system_category()));
    }
    ::Sleep(kSleepsMs[attempt]);
  }
#else
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return std::unexpected(ec);
  return {};
#endif
}

IoResult replace_file_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes) {
  std::filesystem::path tmp = unique_temp_path(target);
  if (auto r = write_new_file(tmp, bytes, /*flush=*/true); !r) return r;
  if (auto r = rename_replacing(tmp, target); !r) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return r;
  }
  // An error from here comes after the rename: the target already holds the new bytes.
  return sync_directory(target.parent_path());
}

IoResult replace_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file_atomic(target, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

#ifdef _WIN32
// Opened with delete sharing, as POSIX files are: a reader never makes the
// removal of the file fail (a blob collection then leaves no orphan), and a
// removed file stays readable until it is closed.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
  std::string out;
  char buf[65536];
  std::error_code failed;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      failed = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
      break;
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds max_bytes; a file of exactly that size
    // passes.
    if (out.size() + n > max_bytes) {
      failed = std::make_error_code(std::errc::file_too_large);
      break;
    }
    out.append(buf, n);
  }
  ::CloseHandle(h);
  if (failed) return std::unexpected(failed);
  return out;
}
#else
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n > 0) {
      if (out.size() + n > max_bytes) {
        std::fclose(f);
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
      }
      out.append(buf, n);
    }
    // A short read means the end or an error; ferror tells which, and must be asked before fclose.
    if (n < sizeof buf) break;
  }
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::unexpected(std::make_error_code(std::errc::io_error));
  return out;
}
#endif

}  // namespace base

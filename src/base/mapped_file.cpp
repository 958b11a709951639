#include "base/mapped_file.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace base {
namespace {

#ifdef _WIN32
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }
#else
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
#endif

}  // namespace

MappedFile::~MappedFile() { release(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {
#ifdef _WIN32
  mapping_ = std::exchange(other.mapping_, nullptr);
#endif
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
#ifdef _WIN32
    mapping_ = std::exchange(other.mapping_, nullptr);
#endif
  }
  return *this;
}

void MappedFile::release() {
  if (data_ == nullptr) return;
#ifdef _WIN32
  ::UnmapViewOfFile(data_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
  mapping_ = nullptr;
#else
  ::munmap(const_cast<std::byte*>(data_), size_);
#endif
  data_ = nullptr;
  size_ = 0;
}

#ifdef _WIN32

namespace {
struct WinHandle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~WinHandle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};

std::expected<WinHandle, std::error_code> open_read(const std::filesystem::path& path) {
  WinHandle f;
  f.h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  return f;
}
}  // namespace

std::expected<MappedFile, std::error_code> MappedFile::map(const std::filesystem::path& path,
                                                           uint64_t length) {
  if (length == 0) return MappedFile();
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  auto file = open_read(path);
  if (!file) return std::unexpected(file.error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file->h, &size)) return std::unexpected(last_error());
  if (static_cast<uint64_t>(size.QuadPart) < length) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  HANDLE mapping = ::CreateFileMappingW(file->h, nullptr, PAGE_READONLY, static_cast<DWORD>(length >> 32),
                                        static_cast<DWORD>(length), nullptr);
  if (mapping == nullptr) return std::unexpected(last_error());
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  if (view == nullptr) {
    auto err = last_error();
    ::CloseHandle(mapping);
    return std::unexpected(err);
  }
  MappedFile out;
  out.data_ = static_cast<const std::byte*>(view);
  out.size_ = static_cast<size_t>(length);
  out.mapping_ = mapping;
  return out;
}

std::expected<MappedFile, std::error_code> MappedFile::map_whole(const std::filesystem::path& path) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec);
  return map(path, size);
}

#else

std::expected<MappedFile, std::error_code> MappedFile::map(const std::filesystem::path& path,
                                                           uint64_t length) {
  if (length == 0) return MappedFile();
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto err = last_error();
    ::close(fd);
    return std::unexpected(err);
  }
  if (static_cast<uint64_t>(st.st_size) < length) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  auto err = last_error();
  ::close(fd);  // the mapping keeps its own reference to the file
  if (p == MAP_FAILED) return std::unexpected(err);
  MappedFile out;
  out.data_ = static_cast<const std::byte*>(p);
  out.size_ = static_cast<size_t>(length);
  return out;
}

std::expected<MappedFile, std::error_code> MappedFile::map_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat st {};
  int rc = ::fstat(fd, &st);
  auto err = last_error();
  ::close(fd);
  if (rc != 0) return std::unexpected(err);
  return map(path, static_cast<uint64_t>(st.st_size));
}

#endif

}  // namespace base

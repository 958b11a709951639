/*
 * Carries out the index's file operations through the operating system and lays out two kinds of
 * index data, the header and the trigram file, before writing them. One of two OsFile classes is
 * compiled, for Windows or for POSIX, and both loop over partial transfers so that callers see the
 * same results. OsIndexFs opens a path and passes the raw handle to an OsFile, which closes it
 * when destroyed. Each read or write states its own offset, so none depends on a position left by
 * an earlier call. Writing does not flush: a caller that needs the data on disk calls sync()
 * afterwards.
 */
#include "v2uvad/index/arena_file.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/file_nofollow.h"

namespace v2uvad {
namespace {

#ifdef _WIN32

// Call this directly after the failed call, since another Windows call on the same thread may
// replace the stored code.
std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

class OsFile final : public IndexFile {
 public:
  explicit OsFile(HANDLE h) : h_(h) {}
  ~OsFile() override { ::CloseHandle(h_); }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<std::byte> out) override {
    size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED ov{};
      uint64_t at = offset + done;
      // The 64-bit position is split into two halves: 0x140000000 (5 GiB) gives Offset 0x40000000
      // and OffsetHigh 1.
      ov.Offset = static_cast<DWORD>(at);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      // ReadFile counts in 32 bits, so a pass asks for at most 1 GiB; a 2.5 GiB read takes at
      // least three passes.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(h_, out.data() + done, chunk, &got, &ov)) {
        // A read that starts at or past the end can be reported as this error; it ends the loop
        // and yields the bytes gathered so far.
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return std::unexpected(last_error());
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  // When a later pass fails, the bytes of earlier passes stay in the file, so an error does not
  // mean that nothing changed.
  base::IoResult write_at(uint64_t offset, std::span<const std::byte> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      OVERLAPPED ov{};
      uint64_t at = offset + done;
      ov.Offset = static_cast<DWORD>(at);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(h_, bytes.data() + done, chunk, &put, &ov)) return std::unexpected(last_error());
      // Without this check a successful call that takes no bytes would repeat forever, as `done`
      // would not advance.
      if (put == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      done += put;
    }
    return {};
  }

  base::IoResult sync() override {
    if (!::FlushFileBuffers(h_)) return std::unexpected(last_error());
    return {};
  }

  base::IoResult set_len(uint64_t length) override {
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &info, sizeof info)) {
      return std::unexpected(last_error());
    }
    return {};
  }

  std::expected<uint64_t, std::error_code> size() override {
    LARGE_INTEGER s;
    if (!::GetFileSizeEx(h_, &s)) return std::unexpected(last_error());
    return static_cast<uint64_t>(s.QuadPart);
  }

 private:
  HANDLE h_;
};

#else

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

class OsFile final : public IndexFile {
 public:
  explicit OsFile(int fd) : fd_(fd) {}
  ~OsFile() override { ::close(fd_); }
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<std::byte> out) override {
    size_t done = 0;
    while (done < out.size()) {
      // pread may return less than asked even before the end of the file, so only a result of 0
      // counts as the end.
      ssize_t n = ::pread(fd_, out.data() + done, std::min<size_t>(out.size() - done, 1u << 30),
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        // An interrupted call transferred nothing; `done` is unchanged and the same range is
        // requested again.
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  base::IoResult write_at(uint64_t offset, std::span<const std::byte> bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, std::min<size_t>(bytes.size() - done, 1u << 30),
                           static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
      done += static_cast<size_t>(n);
    }
    return {};
  }

  base::IoResult sync() override {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
  }

  base::IoResult set_len(uint64_t length) override {
    // Setting the same length twice has the same effect as once, so an interrupted call can simply
    // be repeated.
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return std::unexpected(last_error());
    }
    return {};
  }

  std::expected<uint64_t, std::error_code> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last_error());
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

#endif

class OsIndexFs final : public IndexFs {
 public:
  std::expected<std::unique_ptr<IndexFile>, std::error_code> open(const std::filesystem::path& path,
                                                                  Mode mode) override {
    // A link in the search folder is never followed; one where a file is
    // created is replaced by the file.
    auto file = base::open_nofollow(path, mode == Mode::Create ? base::OpenMode::Truncate : base::OpenMode::ReadWrite);
    if (!file) return std::unexpected(file.error());
    // The OsFile becomes the owner of the released handle.
    return std::make_unique<OsFile>(file->release());
  }

  std::expected<base::MappedFile, std::error_code> map(const std::filesystem::path& path,
                                                       uint64_t length) override {
    return base::MappedFile::map(path, length);
  }

  // Both methods use the one shared releaser, so a wait covers the mappings queued here; using
  // separate releasers would break that.
  void release_map(base::MappedFile map) override { base::MappingReleaser::shared().release(std::move(map)); }
  void wait_released_maps() override { base::MappingReleaser::shared().wait_released(); }
};

class IndexErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "v2uvad::arena"; }
  // The code is ignored because this category has a single error.
  std::string message(int) const override { return "memory map length overflows isize"; }
};

}  // namespace

std::error_code map_length_overflow() {
  // An error_code keeps a pointer to its category and compares it by address, so the category must
  // be one object that outlives every returned code. The value is 1 because 0 would test as
  // success.
  static const IndexErrorCategory category;
  return std::error_code(1, category);
}

std::shared_ptr<IndexFs> os_index_fs() {
  static const std::shared_ptr<IndexFs> fs = std::make_shared<OsIndexFs>();
  return fs;
}

base::IoResult write_index_header(IndexFile& file, const IndexHeader& header) {
  auto bytes = encode_header(header);
  return file.write_at(0, bytes);
}

base::IoResult write_trigram_file(IndexFs& fs, const std::filesystem::path& path, const IndexSetId& set_id,
                                  std::span<const uint64_t> block_starts, std::span<const uint64_t> bitmaps) {
  // The starts include one closing entry, so three starts mean two blocks, and the buffer is 32 +
  // 4 + 12 + 16,384 = 16,432 bytes. An empty span would wrap this subtraction around.
  uint64_t blocks = block_starts.size() - 1;
  std::vector<std::byte> buf(TAG_SIZE + 4 + 4 * block_starts.size() + blocks * BITMAP_BYTES);
  std::byte* p = buf.data();
  const auto tag = encode_tag(TRIGRAM_MAGIC, set_id);
  p = std::copy(tag.begin(), tag.end(), p);
  put_u32(p, static_cast<uint32_t>(blocks));
  p += 4;
  for (uint64_t s : block_starts) {
    put_u32(p, static_cast<uint32_t>(s));
    p += 4;
  }
  // The block count sets the limit, not bitmaps.size(), so words beyond the closed blocks are left
  // out.
  for (uint64_t i = 0; i < blocks * BITMAP_WORDS; ++i) {
    put_u64(p, bitmaps[i]);
    p += 8;
  }
  // Opening truncates an existing file, so it comes after the buffer is complete; a failed
  // allocation above leaves the old file untouched.
  auto file = fs.open(path, IndexFs::Mode::Create);
  if (!file) return std::unexpected(file.error());
  return (*file)->write_at(0, buf);
}

}  // namespace v2uvad

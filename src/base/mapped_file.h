#pragma once
// A read-only memory mapping of the first bytes of a file (all of it, when
// asked). The mapping stays valid while the MappedFile lives, even after the
// file is closed, grown or rewritten in place: writes to the mapped range
// through ordinary file writes are seen through the mapping. The owner must
// not shorten the file below the mapped length while the mapping lives.
//
// A link at the path is never followed: mapping it fails.
//
// Thread-safe for reading: any number of threads may read the bytes at once.
// Moving or destroying a MappedFile needs the owner's exclusive access.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

namespace base {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps bytes 0 to `length` of `path`. Fails with `invalid_argument` when
  // the file is shorter than `length` (touching a page past its end would
  // fault) and with `value_too_large` when `length` does not fit the address
  // space. A length of 0 gives an empty MappedFile without touching the file.
  static std::expected<MappedFile, std::error_code> map(const std::filesystem::path& path,
                                                        uint64_t length);
  // Maps the whole file at its current size.
  static std::expected<MappedFile, std::error_code> map_whole(const std::filesystem::path& path);

  const std::byte* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::byte> bytes() const { return {data_, size_}; }
  std::string_view chars() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  void release();

  const std::byte* data_ = nullptr;
  size_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;  // the file-mapping object's HANDLE
#endif
};

// The stride of touch_pages: the smallest memory page of the systems the
// program runs on.
inline constexpr size_t kPageBytes = 4'096;

// Reads one byte of every kPageBytes bytes of `bytes` and returns their sum,
// so that the reads cannot be optimised away: the pages of a mapping not yet
// read are read from the disk now, on the caller's thread.
uint64_t touch_pages(std::span<const std::byte> bytes);

}  // namespace base

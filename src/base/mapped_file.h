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
#include <functional>
#include <memory>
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

  // Gives the mapping up `step` bytes at a time where the system allows it
  // (POSIX), all at once elsewhere; leaves it empty. Freeing the page tables
  // of gigabytes that were read takes a tenth of a second or more, during
  // which the process's other mapping calls wait: in steps they wait for
  // one step at most. REQUIRES: step is a multiple of kPageBytes, above 0.
  void release_in_steps(size_t step);

 private:
  void release();

  const std::byte* data_ = nullptr;
  size_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;  // the file-mapping object's HANDLE
#endif
};

// Gives mappings up on a thread of its own, in the order handed over, so
// that a thread holding a lock others wait for never waits for the release
// of a large mapping itself. The thread starts with the first mapping.
// Destroying the releaser releases what is still queued and joins it.
//
// Thread-safe: any thread may hand over mappings.
class MappingReleaser {
 public:
  // `release_one` gives up each mapping on the releaser's thread; by default
  // release_in_steps of kReleaseStep bytes.
  explicit MappingReleaser(std::function<void(MappedFile&)> release_one = {});
  ~MappingReleaser();
  MappingReleaser(const MappingReleaser&) = delete;
  MappingReleaser& operator=(const MappingReleaser&) = delete;

  // Takes `map` to be released off the caller's thread; released here when
  // no thread can be started.
  void release(MappedFile map);
  // Returns once every mapping handed over before the call is given up:
  // before the files may be removed or replaced, which Windows refuses while
  // they are mapped.
  void wait_released();

  // The process's own, never destroyed: mappings handed to it during the
  // process's exit are given up with the process.
  static MappingReleaser& shared();

  static constexpr size_t kReleaseStep = size_t{64} << 20;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The stride of touch_pages: the smallest memory page of the systems the
// program runs on.
inline constexpr size_t kPageBytes = 4'096;

// Reads one byte of every kPageBytes bytes of `bytes` and returns their sum,
// so that the reads cannot be optimised away: the pages of a mapping not yet
// read are read from the disk now, on the caller's thread.
uint64_t touch_pages(std::span<const std::byte> bytes);

}  // namespace base

/*
 * Maps files read-only through an owning object and gives the mappings up again, directly or on a
 * background thread. Both map functions open the path without following links and check its size
 * before mapping. A null data pointer marks an empty MappedFile, which moves and releases rely on.
 * MappingReleaser queues mappings for one thread and counts them in and out under a mutex, so that
 * a waiter can tell when those handed over before its call are gone.
 */
#include "base/mapped_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/channel.h"
#include "base/file_nofollow.h"
#include "base/thread.h"

namespace base {
namespace {

#ifdef _WIN32
// Call it straight after the failing call: a later system call, such as closing a handle, may
// overwrite the code.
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
  // Makes a second release harmless, and covers moved-from objects, whose pointer the move set to
  // null.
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

void MappedFile::release_in_steps(size_t step) {
#ifndef _WIN32
  // The mapping starts on a page and each step is whole pages, so what is
  // left is a mapping of its own that release() gives up.
  while (data_ != nullptr && size_ > step) {
    ::munmap(const_cast<std::byte*>(data_), step);
    // With 150 MiB mapped and a step of 64 MiB, the loop unmaps 64 twice and leaves 22 to
    // release(). A step of 0 would never shrink the size and so loop forever.
    data_ += step;
    size_ -= step;
  }
#else
  (void)step;
#endif
  release();
}

#ifdef _WIN32

std::expected<MappedFile, std::error_code> MappedFile::map(const std::filesystem::path& path,
                                                           uint64_t length) {
  // The system calls refuse a mapping of an empty file, so a length of 0 must return before them.
  if (length == 0) return MappedFile();
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file->native(), &size)) return std::unexpected(last_error());
  if (static_cast<uint64_t>(size.QuadPart) < length) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // The length goes in as two 32-bit halves: 6 GiB, 0x180000000, gives a high half of 1 and a low
  // half of 0x80000000.
  HANDLE mapping = ::CreateFileMappingW(file->native(), nullptr, PAGE_READONLY, static_cast<DWORD>(length >> 32),
                                        static_cast<DWORD>(length), nullptr);
  if (mapping == nullptr) return std::unexpected(last_error());
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  if (view == nullptr) {
    // Read before CloseHandle, which could replace the error of the failed view.
    auto err = last_error();
    ::CloseHandle(mapping);
    return std::unexpected(err);
  }
  MappedFile out;
  out.data_ = static_cast<const std::byte*>(view);
  out.size_ = static_cast<size_t>(length);
  // Kept beside the view because release() has to close it as well; the file's own handle closes
  // on return.
  out.mapping_ = mapping;
  return out;
}

std::expected<MappedFile, std::error_code> MappedFile::map_whole(const std::filesystem::path& path) {
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file->native(), &size)) return std::unexpected(last_error());
  // The file is opened here only to learn its size; map opens the path anew and checks again. A
  // file shortened in between gives `invalid_argument`, one that grew is mapped up to the size
  // read here, and an empty one gives an empty MappedFile.
  return map(path, static_cast<uint64_t>(size.QuadPart));
}

#else

std::expected<MappedFile, std::error_code> MappedFile::map(const std::filesystem::path& path,
                                                           uint64_t length) {
  if (length == 0) return MappedFile();
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat(file->native(), &st) != 0) return std::unexpected(last_error());
  // mmap itself accepts a length past the end of the file; the fault would come only later, when a
  // reader touches such a page.
  if (static_cast<uint64_t>(st.st_size) < length) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // The mapping keeps its own reference to the file, which closes on return.
  void* p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, file->native(), 0);
  // mmap reports failure by MAP_FAILED, which is not null, so a null check would miss it.
  if (p == MAP_FAILED) return std::unexpected(last_error());
  MappedFile out;
  out.data_ = static_cast<const std::byte*>(p);
  out.size_ = static_cast<size_t>(length);
  return out;
}

std::expected<MappedFile, std::error_code> MappedFile::map_whole(const std::filesystem::path& path) {
  auto file = open_nofollow(path, OpenMode::Read);
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat(file->native(), &st) != 0) return std::unexpected(last_error());
  return map(path, static_cast<uint64_t>(st.st_size));
}

#endif

// Lives on the heap and is used by reference from the releaser's thread, so it must outlive that
// thread; the destructor joins before `state_` is destroyed.
struct MappingReleaser::State {
  std::function<void(MappedFile&)> release_one;
  Channel<MappedFile> queue;
  std::mutex mutex;  // guards the rest
  std::condition_variable done;
  std::optional<Thread> thread;
  // Remembers a failed start, so that it is not tried again and later mappings are released on
  // their callers' threads.
  bool spawn_failed = false;
  uint64_t handed = 0;    // mappings queued for the thread
  uint64_t released = 0;  // of those, given up
};

MappingReleaser::MappingReleaser(std::function<void(MappedFile&)> release_one) : state_(std::make_unique<State>()) {
  if (!release_one) release_one = [](MappedFile& map) { map.release_in_steps(kReleaseStep); };
  state_->release_one = std::move(release_one);
}

MappingReleaser::~MappingReleaser() {
  state_->queue.close();
  // The thread is taken out under the lock but joined outside it: the worker needs the mutex to
  // count each release, so joining with it held could wait forever.
  std::optional<Thread> thread;
  {
    std::lock_guard guard(state_->mutex);
    thread = std::move(state_->thread);
  }
  if (thread) thread->join();
}

void MappingReleaser::release(MappedFile map) {
  if (map.empty()) return;
  State& s = *state_;
  {
    std::lock_guard guard(s.mutex);
    if (!s.thread && !s.spawn_failed) {
      // A `release_one` given by the caller runs on this small stack too and must fit in it.
      constexpr size_t kStack = 64 * 1024;
      auto spawned = Thread::spawn("q2-unmap", kStack, [&s] {
        while (auto next = s.queue.receive()) {
          s.release_one(*next);
          {
            std::lock_guard done(s.mutex);
            // Counted after `release_one` returns, so a waiter never sees a mapping as given up
            // while it is still being released.
            ++s.released;
          }
          s.done.notify_all();
        }
      });
      if (spawned) {
        s.thread = std::move(*spawned);
      } else {
        s.spawn_failed = true;
      }
    }
    if (s.thread) {
      // Counts only what the queue accepted, or wait_released would wait for a release that never
      // comes. The worker may receive the mapping at once, but it needs this mutex to count it, so
      // `released` never overtakes `handed`.
      if (s.queue.send(std::move(map))) ++s.handed;
      return;
    }
  }
  s.release_one(map);
}

void MappingReleaser::wait_released() {
  State& s = *state_;
  std::unique_lock guard(s.mutex);
  // Fixed at the call, so later mappings do not prolong the wait. With 5 handed and 3 released it
  // returns at 5, even if a sixth is queued meanwhile; one thread taking them in order makes the
  // count sufficient.
  const uint64_t target = s.handed;
  s.done.wait(guard, [&] { return s.released >= target; });
}

MappingReleaser& MappingReleaser::shared() {
  // Never destroyed, so that no static destructor joins a thread while
  // another thread may still hand over a mapping.
  static MappingReleaser* const releaser = new MappingReleaser();
  return *releaser;
}

uint64_t touch_pages(std::span<const std::byte> bytes) {
  uint64_t sum = 0;
  const volatile std::byte* p = bytes.data();
  // For 10,000 bytes this reads offsets 0, 4,096 and 8,192. An empty span reads nothing and gives
  // 0.
  for (size_t off = 0; off < bytes.size(); off += kPageBytes) sum += std::to_integer<uint64_t>(p[off]);
  return sum;
}

}  // namespace base

#pragma once
// A small filesystem of its own (a tmpfs of a given size) for the tests of a
// full disk, Linux only. Mounting needs root or the capability for it; where
// it is refused, `mounted()` is false and the test skips. The filesystem is
// unmounted and its folder removed when the SmallDisk is dropped.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/temp_dir.h"

namespace test_support {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) : root_(dir_.path() / "disk") {
    std::filesystem::create_directory(root_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Mounts it again read-only: no one, root included, may write to it then.
  bool make_read_only() {
    return mounted_ && ::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                               nullptr) == 0;
  }
  const std::filesystem::path& path() const { return root_; }

  // Takes every free byte with one file; true once a write found no space.
  bool fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> chunk(64 * 1024, 'f');
    bool full = false;
    for (;;) {
      const ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
    ::close(fd);
    return full;
  }
  // Gives the space `fill` took back.
  void free_space() {
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
  }

 private:
  std::filesystem::path filler() const { return root_ / "filler"; }

  TempDir dir_;
  std::filesystem::path root_;
  bool mounted_ = false;
};

}  // namespace test_support

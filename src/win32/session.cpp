// The session folder shared by the processes of one simulated desktop
// session, and the named mutexes that live in it.
//
// A named mutex is a lock file. Every handle to it is an open file
// description holding a shared lock on the whole file, so the mutex exists
// exactly while some handle anywhere is open, and the system drops the locks
// of a process that dies. CreateMutexW first tries for an exclusive lock: it
// gets one only when no other handle exists, and then turns it into a shared
// one, a conversion that fcntl makes atomically (flock does not).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

#include "win32/state.h"

namespace win32::detail {

namespace {

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Socket paths must fit sockaddr_un's 108 bytes with their NUL.
constexpr size_t kMaxSocketPath = 107;

}  // namespace

std::string session_dir() {
  std::string dir;
  if (const char* env = std::getenv("ROZIV_WIN32_SESSION"); env && *env) {
    dir = env;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    dir = fmt::format("{}/roziv-win32-{}", tmp && *tmp ? tmp : "/tmp", ::getuid());
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string endpoint_path(std::u16string_view folded_class) {
  const std::string dir = session_dir();
  if (dir.empty()) return {};
  const uint64_t cls = fnv1a(utf8(folded_class));
  std::string path = fmt::format("{}/w-{:016x}.sock", dir, cls);
  if (path.size() <= kMaxSocketPath) return path;
  // A deep session folder: the socket goes to the temporary folder under a
  // name made of both hashes.
  return fmt::format("/tmp/roziv-w32-{:016x}-{:016x}.sock", fnv1a(dir), cls);
}

}  // namespace win32::detail

using namespace win32::detail;

namespace {

bool lock_file(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR name) {
  int fd = -1;
  bool existed = false;
  if (name && *name) {
    std::u16string n = from_wide(name);
    std::string space = "local";
    if (n.starts_with(u"Local\\")) {
      n.erase(0, 6);
    } else if (n.starts_with(u"Global\\")) {
      n.erase(0, 7);
      space = "global";
    }
    const std::string dir = session_dir();
    if (dir.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    const std::string path = fmt::format("{}/m-{}-{:016x}.lock", dir, space, fnv1a(utf8(n)));
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (lock_file(fd, F_WRLCK, false)) {
      lock_file(fd, F_RDLCK, false);  // the atomic downgrade; cannot fail
    } else {
      // Another handle exists; wait out a creator that has not yet
      // downgraded its lock, then share.
      existed = true;
      if (!lock_file(fd, F_RDLCK, true)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
    }
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  uintptr_t h = new_handle(s);
  KernelObject& o = s.kernel[h];
  o.kind = KernelObject::Kind::Mutex;
  o.fd = fd;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(h);
}

namespace win32::testctl {

void set_session_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::setenv("ROZIV_WIN32_SESSION", dir.c_str(), 1);
}

}  // namespace win32::testctl

// Posted messages between processes: the local socket through which the
// top-level windows of one class in this process are reached by FindWindowW
// and PostMessageW in another.
//
// The first top-level window of a class binds the class's socket in the
// session folder (a stale file left by a dead process is replaced) and starts
// a receiving thread; the last one of the class to go stops and joins that
// thread and removes the socket. Each connection carries records of a fixed
// size, each one posted message; a record that does not start with the magic
// number ends the connection.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/thread.h"
#include "win32/local_socket.h"
#include "win32/state.h"

namespace win32::detail {

namespace {

constexpr uint32_t kMagic = 0x32335752;  // "RW32"
// A connection that goes quiet this long is dropped, so a stuck sender
// cannot hold the receiving thread.
constexpr int kReadTimeoutMs = 1000;

struct Record {
  uint32_t magic;
  uint32_t msg;
  uint64_t wparam;
  int64_t lparam;
};
static_assert(sizeof(Record) == 24);

void deliver(const std::u16string& folded_class, const Record& r) {
  State& s = state();
  std::lock_guard lock(s.mu);
  for (HWND h : s.zorder) {
    const Window& w = s.windows.at(key(h));
    if (w.thread != 0 && fold(std::u16string_view(w.class_name)) == folded_class) {
      post_locked(s, h, r.msg, static_cast<WPARAM>(r.wparam), static_cast<LPARAM>(r.lparam));
      return;
    }
  }
}

}  // namespace

struct RemoteEndpoint {
  std::u16string folded_class;
  std::string path;
  int windows = 0;
  LocalListener listener;  // fd -1 when another process already serves the class
  int wake_fd = -1;
  base::Thread thread;
};

namespace {

// Reads the records of one connection until it ends, goes quiet or the
// endpoint stops. False when the endpoint is stopping.
bool serve_connection(RemoteEndpoint& e, int conn) {
  Record r;
  size_t have = 0;
  for (;;) {
    pollfd fds[2] = {{conn, POLLIN, 0}, {e.wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    if (fds[1].revents) return false;
    const ssize_t n = ::read(conn, reinterpret_cast<char*>(&r) + have, sizeof(r) - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    have += static_cast<size_t>(n);
    if (have < sizeof(r)) continue;
    have = 0;
    if (r.magic != kMagic) return true;
    deliver(e.folded_class, r);
  }
}

void receive_loop(RemoteEndpoint& e) {
  serve_local(e.listener, e.wake_fd, [&e](int conn) { return serve_connection(e, conn); });
}

// Binds the class's socket, or leaves the endpoint unbound when another
// process serves the class or the folder cannot hold one.
void bind_endpoint(RemoteEndpoint& e) {
  std::optional<LocalListener> listener = listen_local(e.path);
  if (!listener) return;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    close_local(*listener, e.path);
    return;
  }
  e.listener = *listener;
  e.wake_fd = wake;
  auto thread = base::Thread::spawn("w32-remote", 64 * 1024, [&e] { receive_loop(e); });
  if (!thread) {
    close_local(e.listener, e.path);
    ::close(wake);
    e.wake_fd = -1;
    return;
  }
  e.thread = std::move(*thread);
}

void unbind_endpoint(RemoteEndpoint& e) {
  if (e.listener.fd < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(e.wake_fd, &one, sizeof(one));
  e.thread.join();
  close_local(e.listener, e.path);
  ::close(e.wake_fd);
  e.wake_fd = -1;
}

}  // namespace

void endpoint_window_created(const std::u16string& folded_class) {
  std::shared_ptr<RemoteEndpoint> e;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto& slot = s.endpoints[folded_class];
    if (slot) {
      ++slot->windows;
      return;
    }
    slot = std::make_shared<RemoteEndpoint>();
    slot->folded_class = folded_class;
    slot->windows = 1;
    e = slot;
  }
  e->path = endpoint_path(folded_class);
  bind_endpoint(*e);
}

void endpoint_window_destroyed(const std::u16string& folded_class) {
  std::shared_ptr<RemoteEndpoint> e;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.endpoints.find(folded_class);
    if (it == s.endpoints.end() || --it->second->windows > 0) return;
    e = std::move(it->second);
    s.endpoints.erase(it);
  }
  unbind_endpoint(*e);
}

std::string find_remote_endpoint(const std::u16string& folded_class) {
  std::string path = endpoint_path(folded_class);
  int fd = connect_local(path);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

bool post_remote(const std::string& path, UINT msg, WPARAM wparam, LPARAM lparam) {
  int fd = connect_local(path);
  if (fd < 0) return false;
  const Record r{kMagic, msg, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)};
  const bool sent = ::send(fd, &r, sizeof(r), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(r));
  ::close(fd);
  return sent;
}

}  // namespace win32::detail

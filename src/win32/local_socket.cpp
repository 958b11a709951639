/*
 * Connects to, listens on and serves Unix-domain stream sockets named by a path. A server obtains
 * a listener from listen_local, hands it to serve_local, which accepts and serves one connection
 * at a time, and ends with close_local. The listener carries the inode of its socket file, so that
 * closing removes only the file it created.
 */
#include "win32/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace win32::detail {

namespace {

bool fill_address(const std::string& path, sockaddr_un& addr) {
  // The path must leave room for the terminating zero.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int connect_local(const std::string& path, std::chrono::milliseconds send_timeout) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(send_timeout).count();
  // Splits the timeout: 1500 ms become 1 s and 500,000 us. Zero means no limit.
  timeval timeout{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<LocalListener> listen_local(const std::string& path) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return std::nullopt;
  // A successful connection proves that a live server owns the path, so its file must not be
  // unlinked.
  if (int live = connect_local(path); live >= 0) {
    ::close(live);
    return std::nullopt;
  }
  ::unlink(path.c_str());  // a stale socket of a process that died
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  return LocalListener{fd, st.st_ino};
}

int accept_local(const LocalListener& listener) {
  const int conn = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof(peer);
  // Only processes of the same effective user are served.
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(conn);
    return -1;
  }
  return conn;
}

void serve_local(const LocalListener& listener, int wake, const std::function<bool(int conn)>& serve) {
  for (;;) {
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a stop request wins over waiting connections. The wake
    // descriptor is not read, so it stays signalled.
    if (fds[1].revents) return;
    if (!fds[0].revents) continue;
    const int conn = accept_local(listener);
    if (conn < 0) continue;
    const bool go_on = serve(conn);
    ::close(conn);
    if (!go_on) return;
  }
}

void close_local(LocalListener& listener, const std::string& path) {
  if (listener.fd < 0) return;
  struct stat st {};
  // Another server may have replaced the file meanwhile; a different inode leaves its socket in
  // place.
  if (::stat(path.c_str(), &st) == 0 && st.st_ino == listener.inode) ::unlink(path.c_str());
  ::close(listener.fd);
  listener.fd = -1;
}

}  // namespace win32::detail

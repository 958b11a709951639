#pragma once
// Unix sockets in the session folder, shared by the stand-in's two servers:
// the window endpoints that carry posted messages between processes and the
// remote test controls. A listener replaces a stale socket file left by a
// dead process but never takes over one that someone still serves, and
// removes the file on close only while it is still its own.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace win32::detail {

// A connected socket, or -1 when nobody listens at `path` (no file, or a file
// whose process is gone). Sends time out after `send_timeout`.
int connect_local(const std::string& path, std::chrono::milliseconds send_timeout = std::chrono::seconds(1));

struct LocalListener {
  int fd = -1;
  ino_t inode = 0;  // of the socket file, to tell it from a later one
};

// Binds and listens at `path`; none when another process serves it or the
// path cannot hold a socket (too long, no folder).
std::optional<LocalListener> listen_local(const std::string& path);

// The next connection to the listener, or -1; a connection from a process
// of another user is closed at once: the desktop it would reach is not its.
int accept_local(const LocalListener& listener);

// Serves connections one at a time until `wake` becomes readable or
// `serve` returns false; each connection is closed after `serve` returns.
void serve_local(const LocalListener& listener, int wake, const std::function<bool(int conn)>& serve);

// Closes the listener and removes its file unless another has replaced it.
void close_local(LocalListener& listener, const std::string& path);

}  // namespace win32::detail

// The socket side of the remote test controls: the framing of requests and
// replies, the server thread and the client call. The commands themselves
// are in remote_commands.cpp.

#include "win32/remote_control.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/thread.h"
#include "win32/local_socket.h"

namespace win32::remote {

namespace {

using Clock = std::chrono::steady_clock;

// A request's bounds: enough for a large picture, never an allocation a
// stray connection can inflate.
constexpr uint32_t kMaxFields = 4096;
// 512 MiB, counted over the bytes of all fields together and not for each one.
constexpr uint64_t kMaxRequestBytes = uint64_t{512} << 20;
// A client that goes quiet this long mid-request is dropped.
constexpr std::chrono::milliseconds kRequestTimeout{5000};

// Reads exactly `size` bytes before `deadline`, waking early when `wake`
// (when not -1) becomes readable. False on end of stream, error, timeout or
// wake-up.
bool read_exact(int fd, void* out, size_t size, Clock::time_point deadline, int wake = -1) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    // Worked out anew each round, so a peer that sends one byte at a time cannot stretch the
    // deadline. Less than a whole millisecond left counts as none. A size of 0 succeeds without
    // looking at the clock.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // The wait is capped so that a far deadline still fits poll's int. Without a wake descriptor
    // only the first entry is polled.
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    // A wake-up wins over data that is ready at the same time. It is only looked at, never read
    // here, so the descriptor stays readable for serve_local, which was given the same one.
    if (ready <= 0 || (wake >= 0 && fds[1].revents)) return false;
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    // A send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void put_u32(std::string& out, uint32_t v) {
  // Lowest byte first, whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

bool read_u32(int fd, uint32_t& v, Clock::time_point deadline, int wake = -1) {
  unsigned char b[4];
  if (!read_exact(fd, b, 4, deadline, wake)) return false;
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

std::optional<std::vector<std::string>> read_request(int fd, int wake) {
  // One deadline covers the count and all the fields, so more fields do not buy a client more
  // time.
  const auto deadline = Clock::now() + kRequestTimeout;
  uint32_t count = 0;
  // A count of 0 or above 4096 is refused, and serve then sends no reply at all.
  if (!read_u32(fd, count, deadline, wake) || count == 0 || count > kMaxFields) return std::nullopt;
  std::vector<std::string> fields;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (!read_u32(fd, size, deadline, wake)) return std::nullopt;
    // The 64-bit sum cannot wrap: 4096 lengths of 32 bits stay below 2 to the 44th. It is checked
    // before the field is allocated, so a length over the bound costs no memory.
    total += size;
    if (total > kMaxRequestBytes) return std::nullopt;
    std::string field(size, '\0');
    if (!read_exact(fd, field.data(), size, deadline, wake)) return std::nullopt;
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace

// Lives on the heap so that its address stays the same when the ControlServer moves, since the
// thread keeps a reference to it. The descriptors are plain values that ~ControlServer closes.
struct ControlServer::State {
  std::string path;
  win32::detail::LocalListener listener;
  int wake_fd = -1;
  base::Thread thread;
};

namespace {

void serve(ControlServer::State& s) {
  win32::detail::serve_local(s.listener, s.wake_fd, [&s](int conn) {
    if (std::optional<std::vector<std::string>> fields = read_request(conn, s.wake_fd)) {
      // Runs the command on the server's thread; its reply goes out before this connection is
      // done.
      const Reply reply = run_control_command(*fields);
      std::string out;
      put_u32(out, static_cast<uint32_t>(reply.code));
      put_u32(out, static_cast<uint32_t>(reply.text.size()));
      out += reply.text;
      // The result is ignored: a client that left early loses only its own reply.
      write_all(conn, out.data(), out.size());
    }
    return true;
  });
}

}  // namespace

ControlServer::ControlServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from server is left with a null state, which the destructor tests for.
ControlServer::ControlServer(ControlServer&&) noexcept = default;
ControlServer& ControlServer::operator=(ControlServer&& other) noexcept {
  if (this != &other) {
    // Takes over the server held so far. It is stopped when `gone` leaves this block, after the
    // new state has moved in.
    ControlServer gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

// The order matters: the write wakes the thread, the join waits until it has finished, a command
// in progress included, and only then are the descriptors it polls closed.
ControlServer::~ControlServer() {
  if (!state_) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(state_->wake_fd, &one, sizeof(one));
  state_->thread.join();
  win32::detail::close_local(state_->listener, state_->path);
  ::close(state_->wake_fd);
}

std::expected<ControlServer, std::error_code> ControlServer::start(const std::string& path) {
  auto state = std::make_unique<State>();
  state->path = path;
  std::optional<win32::detail::LocalListener> listener = win32::detail::listen_local(path);
  if (!listener) return std::unexpected(std::make_error_code(std::errc::address_in_use));
  state->listener = *listener;
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake_fd < 0) {
    // Saved first, because the calls in close_local may overwrite errno.
    const std::error_code error(errno, std::system_category());
    win32::detail::close_local(state->listener, path);
    return std::unexpected(error);
  }
  // Stays valid when the unique_ptr is moved below. The thread may run before its handle is
  // stored, so everything serve uses, the listener and the wake descriptor, is set before the
  // spawn.
  State* raw = state.get();
  auto thread = base::Thread::spawn("w32-control", 256 * 1024, [raw] { serve(*raw); });
  if (!thread) {
    win32::detail::close_local(state->listener, path);
    ::close(state->wake_fd);
    return std::unexpected(thread.error());
  }
  state->thread = std::move(*thread);
  return ControlServer(std::move(state));
}

std::expected<Reply, std::string> send_control_request(const std::string& path, std::span<const std::string> fields,
                                                       std::chrono::milliseconds timeout) {
  const int fd = win32::detail::connect_local(path, timeout);
  if (fd < 0) return std::unexpected("no program serves the test controls at " + path);
  std::string out;
  // The fields "menu" and "100" make 19 bytes: the count 2, the length 4 and "menu", the length 3
  // and "100".
  put_u32(out, static_cast<uint32_t>(fields.size()));
  for (const std::string& f : fields) {
    put_u32(out, static_cast<uint32_t>(f.size()));
    out += f;
  }
  // Starts once connected, and covers reading the code, the length and the text together.
  const auto deadline = Clock::now() + timeout;
  Reply reply;
  uint32_t code = 0, size = 0;
  // Stops at the first step that fails, and every such failure ends in the same error after the
  // socket is closed.
  bool ok = write_all(fd, out.data(), out.size()) && read_u32(fd, code, deadline) && read_u32(fd, size, deadline);
  if (ok) {
    reply.code = static_cast<int>(code);
    reply.text.resize(size);
    ok = read_exact(fd, reply.text.data(), size, deadline);
  }
  ::close(fd);
  if (!ok) return std::unexpected("the program at " + path + " gave no reply");
  return reply;
}

}  // namespace win32::remote

namespace win32::detail {

void start_remote_controls_from_environment() {
  const char* path = std::getenv(win32::remote::kControlEnv);
  if (!path || !*path) return;
  // Stopped during static destruction, after main has returned.
  static std::optional<win32::remote::ControlServer> server;
  // A failed start is passed over silently and the program runs on without the controls, as a
  // second copy that inherited the variable must.
  if (auto started = win32::remote::ControlServer::start(path)) server.emplace(std::move(*started));
}

}  // namespace win32::detail

#pragma once
// Runs the d2idu_peer program (tests/d2idu/peer/peer.cpp) as a second real
// process of the test's session, with its standard input and output on
// pipes. Dropping a Peer kills it if it still runs and reaps it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class Peer {
 public:
  // Starts the peer with these arguments; the environment (and with it the
  // stand-in's session folder) is inherited.
  explicit Peer(const std::vector<std::string>& args);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The next line the peer printed, without its newline; none when it
  // printed nothing more within `timeout` or ended.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes the peer's standard input (a holder then lets go and ends).
  void close_input();
  // SIGKILL, as a crash or the task manager would end it.
  void kill();
  // Waits for the end: the exit code, or -signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace test_support

/*
 * Starts a child program joined to this process by two pipes and exchanges text with it. The
 * parent keeps the write end of the child's input and the read end of its output; line() collects
 * that output in a buffer until a newline is there. Once wait() has reaped the child the pid
 * becomes -1, which turns later kill() and wait() calls into no-ops, so a number the system may
 * have reused is never signalled.
 */
#include "peer_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace test_support {

Peer::Peer(const std::vector<std::string>& args) {
  int to_child[2], from_child[2];
  // Close-on-exec keeps these ends out of every child. A write end inherited by another peer would
  // hold this one's input open after close_input(). The copies made by dup2 below lose the flag
  // and stay open.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<std::string> all{ROZIV_PEER_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

Peer::~Peer() {
  if (pid_ > 0) {
    kill();
    wait();
  }
  close_input();
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> Peer::line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the deadline is checked, since one read may bring several
    // lines and the rest must serve later calls.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string out = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{out_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = ::read(out_, chunk, sizeof(chunk));
    // At the end of output, text without a closing newline stays in the buffer and is not
    // returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void Peer::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Peer::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

int Peer::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // An exit code of 3 gives 3, and death by SIGKILL gives -9.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace test_support

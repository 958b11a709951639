#pragma once
// The built program as a real process, for end-to-end tests: each test has
// a private LOCALAPPDATA, a private session folder of the Win32 stand-in
// (so instances, hotkeys and the registry of two tests never meet) and the
// remote test controls on a socket of its own. Standard output and error go
// to files beside them, read when the process has ended.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The desktop the processes of one test share.
class Desktop {
 public:
  Desktop() {
    fs::create_directories(local_app_data());
    fs::create_directories(session());
  }
  const fs::path& root() const { return root_.path(); }
  fs::path local_app_data() const { return root() / "local"; }
  fs::path session() const { return root() / "session"; }
  fs::path control_socket() const { return root() / "control.sock"; }
  fs::path default_data_dir() const { return local_app_data() / "Roziv"; }

  // The environment of a process on this desktop.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("LOCALAPPDATA=") || entry.starts_with("ROZIV_") || entry.starts_with("QT_QPA_PLATFORM=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("LOCALAPPDATA=" + local_app_data().string());
    env.push_back("ROZIV_WIN32_SESSION=" + session().string());
    env.push_back("ROZIV_WIN32_CONTROL=" + control_socket().string());
    env.push_back("ROZIV_LOG=debug");
    // The window, when it runs, on the simulated displays with no display server.
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" ROZIV_SCREENS);
    env.insert(env.end(), extra_.begin(), extra_.end());
    return env;
  }
  // One more NAME=VALUE for the processes started from now on.
  void add_environment(std::string entry) { extra_.push_back(std::move(entry)); }

 private:
  test_support::TempDir root_;
  std::vector<std::string> extra_;
};

class Process {
 public:
  struct End {
    bool exited = false;  // false: killed by a signal, or still running at the limit
    int code = -1;
    std::string out;
    std::string err;
  };

  // Starts `program` with `args` in `cwd` (the test's folder when empty).
  Process(const Desktop& desktop, const fs::path& program, const std::vector<std::string>& args,
          const fs::path& cwd = {}) {
    static int next = 0;
    const std::string stem = "process-" + std::to_string(next++);
    out_path_ = desktop.root() / (stem + ".out");
    err_path_ = desktop.root() / (stem + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const fs::path dir = cwd.empty() ? desktop.root() : cwd;
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::string path = program.string();
    std::vector<std::string> owned_args = args;
    std::vector<char*> argv{path.data()};
    for (std::string& a : owned_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> owned_env = desktop.environment();
    std::vector<char*> envp;
    for (std::string& e : owned_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      wait_for_end(10s);
    }
  }

  bool started() const { return pid_ > 0; }
  // Where its standard error goes; readable while it runs.
  const fs::path& err_path() const { return err_path_; }
  void signal(int sig) { ::kill(pid_, sig); }

  // How it ended, waiting up to `limit`; a process still running then stays.
  End wait_for_end(std::chrono::milliseconds limit = 20s) {
    if (!ended_) {
      const auto deadline = Clock::now() + limit;
      int status = 0;
      for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() >= deadline) return End{};
        std::this_thread::sleep_for(5ms);
      }
      ended_ = true;
      end_.exited = WIFEXITED(status);
      end_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      end_.out = read_text(out_path_);
      end_.err = read_text(err_path_);
    }
    return end_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  End end_;
  fs::path out_path_, err_path_;
};

// Lines of a log file that hold `needle`.
inline size_t count_lines(const fs::path& log, std::string_view needle) {
  std::istringstream in(read_text(log));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// Waits until `n` lines of the log hold `needle`.
inline bool wait_for_lines(const fs::path& log, std::string_view needle, size_t n = 1,
                           std::chrono::milliseconds limit = 20s) {
  const auto deadline = Clock::now() + limit;
  while (count_lines(log, needle) < n) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace e2e

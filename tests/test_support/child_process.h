#pragma once
// A helper program started by a test: its standard output comes back to the
// test line by line, and the test may kill it at any moment (SIGKILL, or
// TerminateProcess on Windows: neither lets the child clean up). Dropping a
// running ChildProcess kills it and waits for it.
//
// Helper programs are built beside the test program; `beside_this_program`
// finds them there, on Windows as on Linux.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace test_support {

inline std::filesystem::path beside_this_program(std::string_view name) {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return std::filesystem::path(self).parent_path() / std::filesystem::path(std::u8string(name.begin(), name.end()));
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
#endif
}

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // How the child ended: killed by `kill`, or exited with `exit_code`.
  struct End {
    bool killed = false;
    int exit_code = -1;
  };

  // Starts `program` with `args`; standard error stays the test's own.
  static std::optional<ChildProcess> spawn(const std::filesystem::path& program, const std::vector<std::string>& args);
#ifdef _WIN32
  // The same, the child running with this primary token (CreateProcessAsUserW).
  static std::optional<ChildProcess> spawn_as(HANDLE token, const std::filesystem::path& program,
                                              const std::vector<std::string>& args);
#endif

  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    std::swap(process_, other.process_);
    std::swap(out_, other.out_);
    std::swap(pending_, other.pending_);
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (running()) {
      kill();
      wait();
    }
    close_output();
  }

  // Appends whole lines of output until `until` passes (or the output ends
  // when `until` is empty), or until `lines` holds one when `one`. False once
  // the output has ended.
  bool read_lines(std::vector<std::string>& lines, std::optional<Clock::time_point> until, bool one = false);

  void kill();
  End wait();
  void close_output();
  // The child's process id; 0 once it has been waited for.
  uint32_t pid() const;

 private:
  ChildProcess() = default;
  bool running() const;
  // Splits complete lines off `pending_`.
  void take_lines(std::vector<std::string>& lines) {
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      lines.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
  }

#ifdef _WIN32
  // The exit code TerminateProcess gives, which the helpers never return.
  static constexpr UINT kKilledCode = 0xDEAD;
  HANDLE process_ = nullptr;
  HANDLE out_ = nullptr;
#else
  pid_t process_ = -1;
  int out_ = -1;
#endif
  std::string pending_;
};

#ifdef _WIN32

namespace detail {

inline std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as the C runtime's command-line parser reads it back.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace detail

inline std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  return spawn_as(nullptr, program, args);
}

inline std::optional<ChildProcess> ChildProcess::spawn_as(HANDLE token, const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return std::nullopt;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(), &err, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);

  std::wstring line;
  detail::append_quoted(line, program.wstring());
  for (const std::string& arg : args) {
    line += L' ';
    detail::append_quoted(line, detail::widen(arg));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = write_end;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // Wine now and then fails to start a process (seen once in a few thousand
  // starts, right after a child was killed): a start is tried a few times.
  BOOL ok = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 4 && !ok; ++attempt) {
    if (attempt > 0) ::Sleep(50 * attempt);
    ok = token ? ::CreateProcessAsUserW(token, program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi)
               : ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    error = ::GetLastError();
  }
  ::CloseHandle(write_end);
  if (err) ::CloseHandle(err);
  if (!ok) {
    ::CloseHandle(read_end);
    ::SetLastError(error);  // the caller may ask why
    return std::nullopt;
  }
  ::CloseHandle(pi.hThread);
  ChildProcess child;
  child.process_ = pi.hProcess;
  child.out_ = read_end;
  return child;
}

inline bool ChildProcess::read_lines(std::vector<std::string>& lines, std::optional<Clock::time_point> until,
                                     bool one) {
  // Anonymous pipes have no timed read: look for bytes, then read them.
  for (;;) {
    take_lines(lines);
    if (one && !lines.empty()) return true;
    DWORD available = 0;
    if (!::PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      if (until && Clock::now() >= *until) return true;
      ::Sleep(1);
      continue;
    }
    char buf[4096];
    DWORD n = 0;
    if (!::ReadFile(out_, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0) return false;
    pending_.append(buf, n);
  }
}

inline void ChildProcess::kill() { ::TerminateProcess(process_, kKilledCode); }

inline ChildProcess::End ChildProcess::wait() {
  End end;
  if (!process_) return end;
  ::WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  ::CloseHandle(process_);
  process_ = nullptr;
  end.killed = code == kKilledCode;
  end.exit_code = static_cast<int>(code);
  return end;
}

inline void ChildProcess::close_output() {
  if (out_) ::CloseHandle(out_);
  out_ = nullptr;
}

inline bool ChildProcess::running() const { return process_ != nullptr; }

inline uint32_t ChildProcess::pid() const { return process_ ? ::GetProcessId(process_) : 0; }

#else

inline std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string path = program.string();
  std::vector<std::string> owned = args;
  std::vector<char*> argv = {path.data()};
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    errno = rc;  // the caller may ask why
    return std::nullopt;
  }
  ChildProcess child;
  child.process_ = pid;
  child.out_ = fds[0];
  return child;
}

inline bool ChildProcess::read_lines(std::vector<std::string>& lines, std::optional<Clock::time_point> until,
                                     bool one) {
  for (;;) {
    take_lines(lines);
    if (one && !lines.empty()) return true;
    int wait_ms = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return true;
      wait_ms = static_cast<int>(left);
    }
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) return true;
    if (ready < 0) continue;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

inline void ChildProcess::kill() { ::kill(process_, SIGKILL); }

inline ChildProcess::End ChildProcess::wait() {
  End end;
  if (process_ < 0) return end;
  int status = 0;
  while (::waitpid(process_, &status, 0) < 0 && errno == EINTR) {
  }
  process_ = -1;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

inline void ChildProcess::close_output() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

inline bool ChildProcess::running() const { return process_ >= 0; }

inline uint32_t ChildProcess::pid() const { return process_ >= 0 ? static_cast<uint32_t>(process_) : 0; }

#endif

}  // namespace test_support

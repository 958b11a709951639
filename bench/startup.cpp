// The program's start as the user waits for it: from starting the process
// to its "ready (headless)" log line, on an empty data folder (a new one each
// time: the database, the index and the settings file are created) and on a
// copy of the generated history of bench_history.h at each size of
// history_sizes (100,000 clips by default, else ROZIV_BENCH_CLIPS) whose
// index was closed cleanly. The copy is opened as the program opens it until
// its maintenance is done (a compaction over the default cap), then started
// once, both outside the timing, so that every start finds a settled store
// and its settings file. After each start the instance is asked to quit with
// a second process and waited for, outside the measured time, so every start
// finds a clean index. The
// baseline is a `--quit` with nothing running: starting the process, reading
// the command line, one try of the instance mutex and the exit.
// Counters: median and 99th percentile in milliseconds.
//
// The paste's time from the request to the keystroke is bench_paste's.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_history.h"
#include "bench_support.h"
#include "test_support/temp_dir.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_startup: {}\n", what);
  std::exit(1);
}

// A desktop of the stand-in of its own for the benchmark's processes.
class Desktop {
 public:
  Desktop() {
    fs::create_directories(root_.path() / "local");
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("LOCALAPPDATA=") && !entry.starts_with("ROZIV_")) env_.emplace_back(entry);
    }
    env_.push_back("LOCALAPPDATA=" + (root_.path() / "local").string());
    env_.push_back("ROZIV_WIN32_SESSION=" + (root_.path() / "session").string());
  }
  const fs::path& root() const { return root_.path(); }

  pid_t spawn(std::vector<std::string> args) {
    std::string program = ROZIV_EXE;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die(fmt::format("cannot start {}", program));
    return pid;
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  test_support::TempDir root_;
  std::vector<std::string> env_;
};

// Waits for "ready (headless)" in the log after byte `from`; false when the
// process ended first.
bool wait_for_ready(const fs::path& log, std::uintmax_t from, pid_t pid) {
  std::string text;
  for (;;) {
    std::ifstream in(log, std::ios::binary);
    if (in && in.seekg(static_cast<std::streamoff>(from))) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (text.find("ready (headless)") != std::string::npos) return true;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}

// One start on `data` to its ready line, then a --quit outside the timing.
double start_once(Desktop& desktop, const fs::path& data) {
  const fs::path log = data / "roziv.log";
  const std::uintmax_t from = fs::exists(log) ? fs::file_size(log) : 0;
  const auto start = Clock::now();
  const pid_t pid = desktop.spawn({"--headless", "--data-dir", data.string()});
  if (!wait_for_ready(log, from, pid)) die("the program ended before it was ready");
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (Desktop::wait_for(desktop.spawn({"--quit", "--data-dir", data.string()})) != 0) die("--quit failed");
  if (Desktop::wait_for(pid) != 0) die("the instance did not end cleanly");
  return ms;
}

void BM_QuitWithNothingRunning(benchmark::State& state) {
  Desktop desktop;
  const std::string data = (desktop.root() / "none").string();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (Desktop::wait_for(desktop.spawn({"--quit", "--data-dir", data})) != 0) die("--quit failed");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.SetIterationTime(ms.back() / 1000);
  }
  report(state, ms);
}
BENCHMARK(BM_QuitWithNothingRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadyOnAnEmptyFolder(benchmark::State& state) {
  Desktop desktop;
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    ms.push_back(start_once(desktop, desktop.root() / fmt::format("data-{}", n++)));
    state.SetIterationTime(ms.back() / 1000);
  }
  report(state, ms);
}
BENCHMARK(BM_ReadyOnAnEmptyFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

const char* g_program = "";

// A copy of the generated history of `clips` clips, started once.
struct History {
  Desktop desktop;
  fs::path data = desktop.root() / "data";

  explicit History(uint32_t clips) {
    fs::copy(bench::history_store(bench::history_cache_root(g_program), clips), data, fs::copy_options::recursive);
    {
      // Opened as the program opens it, until its maintenance is done.
      auto store = v2uvad::ClipStore::open(data, v2uvad::StoreOptions{});
      if (!store) die("open: " + store.error().text());
      v2uvad::join_maintenance(*inner_of(**store));
    }
    start_once(desktop, data);
  }
};

void ready_on_history(benchmark::State& state, uint32_t clips) {
  History history(clips);
  std::vector<double> ms;
  for (auto _ : state) {
    ms.push_back(start_once(history.desktop, history.data));
    state.SetIterationTime(ms.back() / 1000);
  }
  report(state, ms);
}

}  // namespace

int main(int argc, char** argv) {
  g_program = argv[0];
  for (uint32_t clips : bench::history_sizes("100000")) {
    benchmark::RegisterBenchmark(fmt::format("BM_ReadyOnHistory/{}", clips).c_str(),
                                 [clips](benchmark::State& s) { ready_on_history(s, clips); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// How the store's fixed costs grow with the history (bench_history.h), for
// each size of --clips (default 10000,100000), else ROZIV_BENCH_CLIPS:
//  - index open: SearchIndex::open of the history's clean index, repeated in
//    this process, with the files dropped from the page cache, and as the
//    first open of a fresh process (as at the program's start, with no
//    freed memory to reuse);
//  - store open: ClipStore::open to the end of its first search ("river
//    stone", as the window runs it), the close outside the timing; and that
//    first search alone once the open's maintenance is done, as when the
//    user's first key comes a moment after the start;
//  - sustained ingest of short texts into a copy of the history: rate,
//    median and 99th percentile, and the process's CPU time per ingest (its
//    checkpoint thread included) with the kernel's share;
//  - a compaction of that copy while one thread ingests short texts back to
//    back: the compaction's time, the ingests' percentiles, how many took
//    over 100 ms and the longest (the ingest's own work and its wait for the
//    writer mutex), and what held the writer meanwhile, each under its own
//    name: the checkpoint's pauses (their number, the longest and their sum)
//    and the compaction's exchange of files (from its log line, "writes
//    held").
// Medians and percentiles in milliseconds, the one-minute load average
// beside each row. --open-only stops after the opens. The history the copy
// is made from leaves the page cache before the ingests, unless
// --source-cached keeps it there: a second history in the cache, as on a
// machine short of memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "bench_history.h"
#include "bench_support.h"
#include "test_support/temp_dir.h"
#include "v2uvad/clip/ingest_prepare.h"
#include "v2uvad/db/checkpoint.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/text/normalize.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace v2uvad;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_scale: {}\n", what);
  std::exit(1);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string load1() {
  std::ifstream in("/proc/loadavg");
  std::string a;
  in >> a;
  return a.empty() ? "?" : a;
}

void row(const std::string& name, const std::vector<double>& ms, const std::string& extra = {}) {
  fmt::print("{:<34} | {:>9.2f} {:>9.2f} {:>9.2f} | {:>5} | {}\n", name, bench::percentile(ms, 0.5),
             bench::percentile(ms, 0.99), bench::percentile(ms, 1.0), load1(), extra);
}

std::unique_ptr<ClipStore> open_store(const fs::path& dir) {
  auto store = ClipStore::open(dir, bench::history_store_options());
  if (!store) die("open: " + store.error().text());
  return std::move(*store);
}

// One short-text ingest; its milliseconds, or a negative number when it failed.
// The phases of the slowest ingest so far go to `slowest`.
struct Slowest {
  double ms = 0;
  IngestTimings phases;
  std::string text() const {
    auto us = [](int64_t ns) { return static_cast<double>(ns) / 1e3; };
    return fmt::format("slowest: waited for the writer {:.0f} us, sql {:.0f} us, index {:.0f} us, prepare {:.0f} us",
                       us(phases.wait), us(phases.sql), us(phases.index), us(phases.prepare));
  }
};

double ingest_short(ClipStore& store, uint64_t i, Slowest& slowest) {
  CapturedClip c;
  c.text = fmt::format("scale copy {} of a short line", i);
  IngestTimings phases;
  set_ingest_timings(&phases);
  const auto t = Clock::now();
  auto out = store.ingest(std::move(c));
  const double ms = ms_since(t);
  set_ingest_timings(nullptr);
  if (!out || !*out) return -1;
  if (ms > slowest.ms) slowest = {ms, phases};
  return ms;
}

// The process's CPU time, all threads, in microseconds.
struct CpuTimes {
  double user_us = 0;
  double kernel_us = 0;
  double total_us() const { return user_us + kernel_us; }
  CpuTimes operator-(const CpuTimes& o) const { return {user_us - o.user_us, kernel_us - o.kernel_us}; }
};

CpuTimes cpu_times() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime), us(u.ru_stime)};
}

// The store's log lines that hold `needle`, kept while it lives.
class LogCapture {
 public:
  explicit LogCapture(std::string needle) : needle_(std::move(needle)) {
    old_ = base::set_log_sink([this](base::Level, std::string_view, std::string_view message) {
      if (message.find(needle_) == std::string_view::npos) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~LogCapture() { base::set_log_sink(std::move(old_)); }
  std::string joined() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const std::string& l : lines_) out += (out.empty() ? "" : "; ") + l;
    return out;
  }

 private:
  std::string needle_;
  base::LogSink old_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

#ifdef __linux__
// The milliseconds of the index open in a new process of this program, run
// with --first-open.
double first_open_ms(const fs::path& search_dir) {
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    const std::string arg = "--first-open=" + search_dir.string();
    ::execl("/proc/self/exe", "bench_scale", arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) die("first open: " + text);
  return std::stod(text);
}
#endif

// The child's side of first_open_ms.
int first_open(const fs::path& search_dir) {
  const auto t = Clock::now();
  auto index = SearchIndex::open(search_dir, NORMALIZE_VERSION);
  const double ms = ms_since(t);
  if (!index) die("index open: " + index.error().text());
  fmt::print("{}\n", ms);
  return 0;
}

void run_size(const fs::path& cache_root, uint32_t clips, bool open_only, bool source_cached) {
  const fs::path store_dir = bench::history_store(cache_root, clips);
  fmt::print("\nhistory: {} clips\n", clips);
  fmt::print("{:<34} | {:>9} {:>9} {:>9} | {:>5} |\n", "figure (ms)", "median", "p99", "max", "load");

  {
    std::vector<double> ms;
    for (int i = 0; i < 30; ++i) {
      const auto t = Clock::now();
      auto index = SearchIndex::open(store_dir / "search", NORMALIZE_VERSION);
      ms.push_back(ms_since(t));
      if (!index) die("index open: " + index.error().text());
      if (!index->clean_at_open()) die("the history's index is not clean");
    }
    row("index open (clean)", ms);
  }
#ifdef __linux__
  {
    // The index files' pages dropped from the page cache before each open,
    // as after a reboot; the rest of the machine's cache is left alone.
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      for (const char* name : {"arena.bin", "items.bin", "tri.bin"}) {
        const int fd = ::open((store_dir / "search" / name).c_str(), O_RDONLY);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      const auto t = Clock::now();
      auto index = SearchIndex::open(store_dir / "search", NORMALIZE_VERSION);
      ms.push_back(ms_since(t));
      if (!index) die("index open: " + index.error().text());
    }
    row("index open (files not cached)", ms);
  }
  {
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) ms.push_back(first_open_ms(store_dir / "search"));
    row("index open (first in a process)", ms);
  }
#endif

  {
    SearchRequest request;
    request.query = "river stone";
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      const auto t = Clock::now();
      auto store = open_store(store_dir);
      auto page = search_blocking(*store, request);
      ms.push_back(ms_since(t));
      if (!page) die("search: " + page.error().text());
    }
    row("store open to first search", ms);
  }
  {
    SearchRequest request;
    request.query = "river stone";
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
      auto store = open_store(store_dir);
      v2uvad::join_maintenance(*inner_of(*store));
      const auto t = Clock::now();
      auto page = search_blocking(*store, request);
      ms.push_back(ms_since(t));
      if (!page) die("search: " + page.error().text());
    }
    row("first search once the open settled", ms);
  }

  if (open_only) return;
  // The ingest and the compaction change the store: they run on a copy.
  test_support::TempDir scratch;
  const fs::path copy = scratch.path() / "data";
  fs::copy(store_dir, copy, fs::copy_options::recursive);
#ifdef __linux__
  // On disk before the timing, so that the copy's write-back does not stall it.
  for (const auto& entry : fs::recursive_directory_iterator(copy)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  // And the history it was copied from out of the page cache: a machine
  // holds one history, and at 1M clips a second one in the cache would
  // push the copy's own pages out of it during the compaction.
  for (const auto& entry : fs::recursive_directory_iterator(store_dir)) {
    if (!entry.is_regular_file() || source_cached) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
#endif
  auto store = open_store(copy);
  const std::shared_ptr<StoreInner>& inner = inner_of(*store);
  join_maintenance(*inner);
  uint64_t next = 0;
  {
    constexpr int kIngests = 5'000;
    std::vector<double> ms;
    ms.reserve(kIngests);
    Slowest slowest;
    const CpuTimes cpu_before = cpu_times();
    const auto start = Clock::now();
    for (int i = 0; i < kIngests; ++i) {
      const double one = ingest_short(*store, next++, slowest);
      if (one < 0) die("ingest failed");
      ms.push_back(one);
    }
    const double secs = ms_since(start) / 1000;
    const CpuTimes cpu = cpu_times() - cpu_before;
    row("sustained ingest, short text", ms,
        fmt::format("{:.0f} per second, cpu {:.0f} us per ingest ({:.0f} us in the kernel); {}", kIngests / secs,
                    cpu.total_us() / kIngests, cpu.kernel_us / kIngests, slowest.text()));
  }
  join_maintenance(*inner);
  {
    std::atomic<bool> done{false};
    std::vector<double> ms;
    Slowest slowest;
    LogCapture log("compacted");
    std::thread ingester([&] {
      while (!done.load(std::memory_order_acquire)) {
        const double one = ingest_short(*store, next++, slowest);
        if (one < 0) die("ingest during the compaction failed");
        ms.push_back(one);
      }
    });
    (void)inner->checkpointer.take_pause_times();
    const auto t = Clock::now();
    auto r = compact_index(inner);
    const double took = ms_since(t);
    done.store(true, std::memory_order_release);
    ingester.join();
    const WalCheckpointer::PauseTimes pauses = inner->checkpointer.take_pause_times();
    if (!r) die("compaction: " + r.error().text());
    auto ms_of = [](std::chrono::nanoseconds ns) { return std::chrono::duration<double, std::milli>(ns).count(); };
    const auto over_100 = std::ranges::count_if(ms, [](double one) { return one > 100; });
    row("ingest during a compaction", ms,
        fmt::format("compaction {:.0f} ms, {} ingests meanwhile, {} over 100 ms; {}; checkpoint pauses held the "
                    "writer {} times, longest {:.1f} ms, {:.1f} ms in all; the compaction's exchange of files, from "
                    "its log: {}",
                    took, ms.size(), over_100, slowest.text(), pauses.count, ms_of(pauses.longest),
                    ms_of(pauses.total), log.joined()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool open_only = false;
  bool source_cached = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--clips=")) setenv("ROZIV_BENCH_CLIPS", argv[i] + 8, 1);
    if (std::string_view(argv[i]) == "--open-only") open_only = true;
    if (std::string_view(argv[i]) == "--source-cached") source_cached = true;
    if (std::string_view(argv[i]).starts_with("--first-open=")) return first_open(argv[i] + 13);
  }
  const std::vector<uint32_t> sizes = bench::history_sizes("10000,100000");
  const fs::path cache = bench::history_cache_root(argv[0]);
  for (uint32_t clips : sizes) run_size(cache, clips, open_only, source_cached);
  return 0;
}

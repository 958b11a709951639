/*
 * Finds the cached store of a given size or builds it, with a lock file per size around both the
 * check and the build. A store counts as complete only when its stamp matches the expected text,
 * and the stamp is written after everything else. The remaining functions supply what a build and
 * its benchmarks must agree on: options, sizes, capture times and the cache folder.
 */
#include "history_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bulk_store.h"
#include "history_texts.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// std::exit does not unwind the stack, so a BuildLock held by the caller is released by the system
// when the process ends.
[[noreturn]] void history_failed(const std::string& what) {
  std::fprintf(stderr, "bench history: %s\n", what.c_str());
  std::exit(1);
}

// Held while one size is checked and built; released when the process ends.
class BuildLock {
 public:
  explicit BuildLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // LOCK_EX blocks until another holder lets go, so a second program waits here rather than
    // failing.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) history_failed("cannot lock " + path.string());
  }
  ~BuildLock() { ::close(fd_); }
  BuildLock(const BuildLock&) = delete;
  BuildLock& operator=(const BuildLock&) = delete;

 private:
  int fd_;
};

}  // namespace

v2uvad::StoreOptions history_store_options() {
  v2uvad::StoreOptions o;
  // The 4 is widened first because 4 << 30 does not fit in an int.
  o.index_cap_bytes = uint64_t{4} << 30;
  return o;
}

fs::path history_cache_root(const char* argv0) {
  const char* env = std::getenv("ROZIV_BENCH_CACHE");
  return env && *env ? fs::path(env) : fs::absolute(argv0).parent_path() / "history-cache";
}

std::vector<uint32_t> history_sizes(std::string_view defaults) {
  const char* env = std::getenv("ROZIV_BENCH_CLIPS");
  std::string_view list = env && *env ? std::string_view(env) : defaults;
  std::vector<uint32_t> sizes;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string part(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    char* end = nullptr;
    // strtoul stops at the first character it cannot use, so "200k" leaves end at the k and is
    // refused. An empty part, as in "5,,6", is refused too, while a single trailing comma is
    // accepted.
    const unsigned long v = std::strtoul(part.c_str(), &end, 10);
    if (part.empty() || *end != '\0' || v == 0 || v > UINT32_MAX) history_failed(fmt::format("bad size '{}'", part));
    sizes.push_back(static_cast<uint32_t>(v));
  }
  return sizes;
}

int64_t history_time_ms(uint32_t clips, uint32_t i) {
  // Of 3 clips, clip 0 lies three minutes before the fixed instant and clip 2 one minute before
  // it. The products are 64-bit, as 32 bits would wrap beyond 71,582 clips.
  return 1'760'000'000'000 - int64_t{clips} * 60'000 + int64_t{i} * 60'000;
}

fs::path history_store(const fs::path& cache_root, uint32_t clips) {
  const fs::path folder = cache_root / fmt::format("{}", clips);
  const fs::path store = folder / "store";
  const std::string stamp_text =
      fmt::format("history v{} seed {} clips {}", kHistoryBuilderVersion, kHistorySeed, clips);
  std::error_code ec;
  fs::create_directories(cache_root, ec);
  if (ec) history_failed("cannot make " + cache_root.string() + ": " + ec.message());
  // The lock file lies beside the size's folder, not in it, because a rebuild removes that folder.
  // A program that waited here reads the stamp afterwards and finds the finished store.
  BuildLock lock(cache_root / fmt::format("{}.lock", clips));
  std::string stamp;
  if (std::ifstream in(folder / "store.stamp"); in) std::getline(in, stamp);
  if (stamp == stamp_text) return store;

  // Clears what an interrupted build or another builder version left; build_bulk_store refuses a
  // folder that already holds clips.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto started = std::chrono::steady_clock::now();
  HistoryTexts texts(clips);
  uint32_t i = 0;
  ClipSource source = [&]() -> std::optional<v2uvad::CapturedClip> {
    std::optional<HistoryText> next = texts.next();
    if (!next) return std::nullopt;
    v2uvad::CapturedClip clip;
    clip.text = std::move(next->text);
    clip.captured_at = history_time_ms(clips, i++);
    return clip;
  };
  BulkOptions options;
  options.store = history_store_options();
  // hardware_concurrency may return 0, which gives 1 thread; 4 gives 2, and 6 or more give 3.
  options.threads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
  auto built = build_bulk_store(store, source, options);
  if (!built) history_failed(fmt::format("{} clips: {}", clips, built.error()));
  std::fprintf(stderr, "history of %u clips built in %.1f s\n", clips,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  // Written last, so a build that stops earlier leaves no matching stamp and is redone.
  std::ofstream(folder / "store.stamp") << stamp_text << "\n";
  return store;
}

// The search is run only for the background work it starts, so its result is dropped; the loop
// then polls every 5 ms, without a time limit.
void settle_scan_summaries(v2uvad::ClipStore& store) {
  v2uvad::SearchRequest request;
  request.query = "zzqxjvkwy";
  (void)v2uvad::search_exact(store, request, {});
  const auto t0 = std::chrono::steady_clock::now();
  while (!inner_of(store)->scan_pool->filters().pieces_made()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fmt::print(stderr, "scan summaries made {:.0f} ms after the first search\n",
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace bench

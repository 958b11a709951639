#pragma once
// The store's pool of scan threads: at most four threads, named "q2-scan-"
// with their index from 0, that run the ranges of a parallel index scan
// while the thread that asked waits. Built on a oneTBB task arena of its own
// with no slot kept for outside threads, so the work runs on the pool's
// threads and nowhere else.
//
// Thread-safe: any thread may call `run`; calls from several threads share
// the pool's threads.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace v2uvad {

// "q2-scan-" followed by the index.
std::string scan_thread_name(size_t index);

// The threads the system can run in parallel, capped at 4; 1 when it cannot tell.
unsigned default_scan_threads();

class ScanPool {
 public:
  // A pool of `threads` threads (1 to 4; other values are brought into that
  // range). Fails with the thread library's text when it cannot be built.
  static std::expected<std::unique_ptr<ScanPool>, std::string> create(unsigned threads);

  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  unsigned threads() const { return threads_; }

  // Runs task(0) .. task(count - 1) on the pool's threads and returns when
  // all have returned. REQUIRES: `task` lets no exception escape.
  void run(size_t count, const std::function<void(size_t)>& task);

  struct Impl;

 private:
  ScanPool(unsigned threads, std::unique_ptr<Impl> impl);
  unsigned threads_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace v2uvad

#pragma once
// The store's pool of scan threads: at most four threads, named "q2-scan-"
// with their index from 0 (names they give back when the pool goes, for
// oneTBB keeps its threads), that run the ranges of a parallel index scan
// while the thread that asked waits. Built on a oneTBB task arena of its own
// with no slot kept for outside threads, so the work runs on the pool's
// threads and nowhere else. Each thread holds one task of the arena for the
// pool's life and takes the pool's work from a queue of its own: a thread
// with nothing to do looks for work for 10 microseconds, or for 100 if no
// other thread looks (the next scan of a search comes that soon), and then
// sleeps until work comes, where an idle oneTBB worker would spin in yields
// for far longer. Only while scans come less than 300 microseconds apart
// does every thread look until 300 microseconds after the latest, as waking
// them would take longer than the gaps.
//
// `share` is the scan's hand-over: waking a sleeping thread takes tens of
// microseconds, so the calling thread works beside the pool's threads
// instead of waiting for them, and never waits for one that had not started
// by the time the work ran out.
//
// Thread-safe: any thread may call `run` and `share`; calls from several
// threads share the pool's threads.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "v2uvad/search/scan_filters.h"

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

  // The summaries of the store's index that its scans keep between
  // requests. They live here, with the store's other scan state, because
  // they serve the one index of the store that made the pool.
  ScanFilters& filters() { return filters_; }

  // Runs task(0) .. task(count - 1) on the pool's threads and returns when
  // all have returned. REQUIRES: `task` lets no exception escape.
  void run(size_t count, const std::function<void(size_t)>& task);

  // Calls `work` on the calling thread and on up to `helpers` of the pool's
  // threads at once; returns once the calling thread's call and every call
  // that had begun have returned. A pool thread that comes after the calling
  // thread's call returned does not call it. So `work` takes its share of a
  // common supply (claimed atomically) and returns when the supply is gone.
  // Work of milliseconds says `long_work`: the calling thread then wakes
  // every sleeping helper itself, at some microseconds each, instead of
  // each woken thread waking the next, which on a busy machine brings the
  // last one in milliseconds late. REQUIRES: `work` lets no exception escape.
  void share(size_t helpers, const std::function<void()>& work, bool long_work = false);

  // Calls `step` again and again on the pool's threads, each call queued
  // behind the work that came meanwhile, until it answers false or the pool
  // goes. For work that fills idle time in slices; REQUIRES: `step` lets no
  // exception escape and returns within milliseconds.
  void background(std::function<bool()> step);

  struct Impl;
  struct Shared;
  class Queue;

 private:
  ScanPool(unsigned threads, std::unique_ptr<Impl> impl);
  void enqueue_step(std::shared_ptr<std::function<bool()>> step);
  unsigned threads_;
  std::unique_ptr<Impl> impl_;
  ScanFilters filters_;
};

}  // namespace v2uvad

#include "v2uvad/search/scan_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include "base/latch.h"
#include "base/thread.h"

namespace v2uvad {

namespace {

constexpr unsigned kMaxScanThreads = 4;

// `us` in ticks of the steady clock.
constexpr int64_t ticks(std::chrono::microseconds us) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(us).count();
}

}  // namespace

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits on `done` with a short spin first: a piece of work in another
// thread's hands usually ends within microseconds, sooner than a sleeping
// waiter would be woken.
template <typename Done>
void spin_then_wait(std::mutex& mutex, std::condition_variable& cv, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      std::unique_lock lock(mutex);
      cv.wait(lock, done);
      return;
    }
    cpu_pause();
  }
}

// What the pool's threads take their work from. Each thread runs one task
// of the arena for the pool's whole life, taking work from here and
// sleeping when there is none, so that oneTBB never has an idle thread of
// the arena looking for work in a loop of yields. Shared with those tasks:
// oneTBB starts an enqueued task once a worker is free, which may be after
// the pool went; such a task finds the queue stopped and returns.
class ScanPool::Queue {
 public:
  // A pool thread's task: runs work until the pool stops.
  // The thread carries the name "q2-scan-" and the lowest number no other
  // thread of the pool holds while it serves, and the name it had before
  // once it leaves: oneTBB's threads outlive the pool.
  void serve() {
    size_t number;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      ++inside_;
      number = static_cast<size_t>(std::find(numbers_.begin(), numbers_.end(), false) - numbers_.begin());
      if (number == numbers_.size()) numbers_.push_back(false);
      numbers_[number] = true;
    }
    const std::string old_name = base::system_thread_name();
    base::set_system_thread_name(scan_thread_name(number));
    std::function<void()> job;
    while (take(job)) {
      job();
      job = nullptr;
    }
    base::set_system_thread_name(old_name);
    std::lock_guard lock(mutex_);
    numbers_[number] = false;
    if (--inside_ == 0) left_.notify_all();
  }

  // Queues `copies` of `job` behind the work already queued and wakes a
  // sleeping thread, or one per copy with `wake_all`; nothing once the pool
  // stops. `scan` tells a scan's work from a background step, which does
  // not make the pool busy.
  void push(const std::function<void()>& job, size_t copies = 1, bool scan = true, bool wake_all = false) {
    size_t wake = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (size_t i = 0; i < copies; ++i) jobs_.push_back(job);
      queued_.store(jobs_.size(), std::memory_order_release);
      const size_t looking = looking_.load();
      if (wake_all) {
        wake = std::min(copies > looking ? copies - looking : 0, sleeping_);
      } else {
        wake = looking == 0 ? std::min<size_t>(1, sleeping_) : 0;
      }
      if (scan) {
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        busy_until_.store(now - last_scan_push_ < kBusyGap ? now + kBusyGap : 0, std::memory_order_relaxed);
        last_scan_push_ = now;
      }
    }
    // But for long work, at most one thread woken here, none while enough
    // look for work, and each thread that takes a job waking the next (in
    // take): a wake-up costs the waker microseconds, which the thread that
    // queued the work had better spend on it.
    for (size_t i = 0; i < wake; ++i) work_came_.notify_one();
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Lets every thread finish the work in its hands, waits until all have
  // left and drops the work still queued.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::unique_lock lock(mutex_);
      stopping_ = true;
      stop_seen_.store(true, std::memory_order_relaxed);
      work_came_.notify_all();
      left_.wait(lock, [this] { return inside_ == 0; });
      dropped.swap(jobs_);
      queued_.store(0, std::memory_order_relaxed);
    }
  }

 private:
  // The next job, after a look before sleeping; false once the pool stops.
  // A thread looking costs a core, so most look only briefly. The first
  // thread to look keeps looking for a while, as the next scan of a search
  // often comes within that, and takes it at once, waking the next thread
  // itself. While scans come close together (searches as fast as they can
  // run) every thread looks until one more such gap has passed, as a
  // wake-up takes longer than the gap.
  bool take(std::function<void()>& job) {
    const bool lead = looking_.fetch_add(1) == 0;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const int64_t until = std::max(now + (lead ? kLeadLook : kLook), busy_until_.load(std::memory_order_relaxed));
    for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
      if (stop_seen_.load(std::memory_order_relaxed)) break;
      if (i % 16 == 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= until) break;
      cpu_pause();
    }
    std::unique_lock lock(mutex_);
    // Under the mutex, where `push` reads it: a push that saw this thread
    // looking left it the job, which it finds below.
    looking_.fetch_sub(1);
    while (jobs_.empty() && !stopping_) {
      ++sleeping_;
      work_came_.wait(lock);
      --sleeping_;
    }
    if (stopping_) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    const bool wake_next = jobs_.size() > looking_.load() && sleeping_ > 0;
    lock.unlock();
    if (wake_next) work_came_.notify_one();
    return true;
  }

  static constexpr int64_t kLook = ticks(std::chrono::microseconds(10));
  static constexpr int64_t kLeadLook = ticks(std::chrono::microseconds(100));
  static constexpr int64_t kBusyGap = ticks(std::chrono::microseconds(300));

  std::mutex mutex_;
  std::condition_variable work_came_;
  std::condition_variable left_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> queued_{0};  // jobs_.size(), for the look before sleeping
  std::atomic<size_t> looking_{0};  // threads looking for work in take, before the mutex
  std::atomic<int64_t> busy_until_{0};  // steady clock ticks; 0 while scans come far apart
  int64_t last_scan_push_ = 0;          // steady clock ticks, under the mutex
  std::atomic<bool> stop_seen_{false};
  size_t sleeping_ = 0;
  size_t inside_ = 0;  // threads in serve()
  std::vector<bool> numbers_;  // the numbers of the names held
  bool stopping_ = false;
};

struct ScanPool::Impl {
  explicit Impl(unsigned threads) : arena(static_cast<int>(threads), 0), queue(std::make_shared<Queue>()) {
    arena.initialize();
    for (unsigned i = 0; i < threads; ++i) arena.enqueue([queue = queue] { queue->serve(); });
  }
  tbb::task_arena arena;
  std::shared_ptr<Queue> queue;
};

// One call of `share`: the helpers that come late find it closed.
struct ScanPool::Shared {
  const std::function<void()>* work = nullptr;
  std::atomic<bool> closed{false};
  std::atomic<size_t> active{0};
  std::mutex mutex;
  std::condition_variable drained;

  // Both sides use sequentially consistent order: a helper either sees the
  // close, or the closer sees the helper active.
  bool enter() {
    active.fetch_add(1);
    if (!closed.load()) return true;
    leave();
    return false;
  }
  void leave() {
    if (active.fetch_sub(1) == 1) {
      std::lock_guard lock(mutex);
      drained.notify_all();
    }
  }
  void close_and_drain() {
    closed.store(true);
    spin_then_wait(mutex, drained, [this] { return active.load() == 0; });
  }
};

std::string scan_thread_name(size_t index) { return fmt::format("q2-scan-{}", index); }

unsigned default_scan_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, kMaxScanThreads);
}

std::expected<std::unique_ptr<ScanPool>, std::string> ScanPool::create(unsigned threads) {
  threads = std::clamp(threads, 1u, kMaxScanThreads);
  try {
    return std::unique_ptr<ScanPool>(new ScanPool(threads, std::make_unique<Impl>(threads)));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("scan pool: {}", e.what()));
  }
}

ScanPool::ScanPool(unsigned threads, std::unique_ptr<Impl> impl) : threads_(threads), impl_(std::move(impl)) {}

ScanPool::~ScanPool() {
  if (!impl_) return;
  impl_->queue->stop();
}

void ScanPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  // Queued, not executed: the caller must not scan itself.
  base::Latch done(static_cast<std::ptrdiff_t>(count));
  std::atomic<size_t> next{0};
  impl_->queue->push(
      [&task, &done, &next] {
        task(next.fetch_add(1));
        done.count_down();
      },
      count);
  done.wait();
}

void ScanPool::share(size_t helpers, const std::function<void()>& work, bool long_work) {
  helpers = std::min<size_t>(helpers, threads_);
  if (helpers == 0) {
    work();
    return;
  }
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  impl_->queue->push(
      [shared] {
        if (shared->enter()) {
          (*shared->work)();
          shared->leave();
        }
      },
      helpers, true, long_work);
  work();
  shared->close_and_drain();
}

void ScanPool::background(std::function<bool()> step) {
  enqueue_step(std::make_shared<std::function<bool()>>(std::move(step)));
}

void ScanPool::enqueue_step(std::shared_ptr<std::function<bool()>> step) {
  // One step per job, queued again behind what came meanwhile, so that a
  // scan's helpers wait for one step at most.
  Queue& queue = *impl_->queue;
  queue.push(
      [this, &queue, step = std::move(step)] {
        if (!queue.stopping() && (*step)()) enqueue_step(step);
      },
      1, false);
}

}  // namespace v2uvad

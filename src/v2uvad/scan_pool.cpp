#include "v2uvad/scan_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "base/latch.h"
#include "base/thread.h"

namespace v2uvad {

namespace {

constexpr unsigned kMaxScanThreads = 4;

// Names each thread as it joins the arena: the lowest number in 0 .. n - 1
// that no thread inside holds. oneTBB's threads are shared by every arena of
// the process and its slot numbers need not start at 0, so the numbers are
// handed out here and given back when a thread leaves.
class NamingObserver final : public tbb::task_scheduler_observer {
 public:
  NamingObserver(tbb::task_arena& arena, unsigned threads)
      : tbb::task_scheduler_observer(arena), taken_(threads, false) {
    observe(true);
  }
  ~NamingObserver() override { observe(false); }

  void on_scheduler_entry(bool /*is_worker*/) override {
    size_t number;
    {
      std::lock_guard lock(mutex_);
      auto free = std::find(taken_.begin(), taken_.end(), false);
      if (free == taken_.end()) return;  // more threads than numbers: keep the old name
      *free = true;
      number = static_cast<size_t>(free - taken_.begin());
    }
    t_number = number;
    base::set_system_thread_name(scan_thread_name(number));
  }

  void on_scheduler_exit(bool /*is_worker*/) override {
    if (t_number == kNone) return;
    std::lock_guard lock(mutex_);
    if (t_number < taken_.size()) taken_[t_number] = false;
    t_number = kNone;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static thread_local size_t t_number;
  std::mutex mutex_;
  std::vector<bool> taken_;
};

thread_local size_t NamingObserver::t_number = NamingObserver::kNone;

}  // namespace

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
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

struct ScanPool::Impl {
  explicit Impl(unsigned threads) : arena(static_cast<int>(threads), 0) {
    arena.initialize();
    observer = std::make_unique<NamingObserver>(arena, threads);
  }
  tbb::task_arena arena;
  std::unique_ptr<NamingObserver> observer;
  // Helpers of `share` enqueued and not yet returned; the pool waits for
  // them before it goes, since they hold its state.
  std::atomic<size_t> queued{0};
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::condition_variable idle;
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
  impl_->stopping.store(true);
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->queued.load() == 0; });
  lock.unlock();
  impl_->observer.reset();
}

void ScanPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  // Enqueued, not executed: the caller must not take a slot and scan itself.
  base::Latch done(static_cast<std::ptrdiff_t>(count));
  for (size_t i = 0; i < count; ++i) {
    impl_->arena.enqueue([&task, &done, i] {
      task(i);
      done.count_down();
    });
  }
  done.wait();
}

void ScanPool::share(size_t helpers, const std::function<void()>& work) {
  helpers = std::min<size_t>(helpers, threads_);
  if (helpers == 0) {
    work();
    return;
  }
  auto shared = std::make_shared<Shared>();
  shared->work = &work;
  Impl& impl = *impl_;
  impl.queued.fetch_add(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    impl.arena.enqueue([shared, &impl] {
      if (shared->enter()) {
        (*shared->work)();
        shared->leave();
      }
      // The pool may go once this is 0, so it is counted down under the
      // mutex its destructor waits with.
      std::lock_guard lock(impl.mutex);
      if (impl.queued.fetch_sub(1) == 1) impl.idle.notify_all();
    });
  }
  work();
  shared->close_and_drain();
}

void ScanPool::background(std::function<bool()> step) {
  impl_->queued.fetch_add(1);
  enqueue_step(std::make_shared<std::function<bool()>>(std::move(step)));
}

void ScanPool::enqueue_step(std::shared_ptr<std::function<bool()>> step) {
  Impl& impl = *impl_;
  // One step per task, queued again behind what came meanwhile, so that a
  // scan's helpers wait for one step at most.
  impl.arena.enqueue([this, &impl, step = std::move(step)] {
    if (!impl.stopping.load() && (*step)()) {
      enqueue_step(step);
      return;
    }
    std::lock_guard lock(impl.mutex);
    if (impl.queued.fetch_sub(1) == 1) impl.idle.notify_all();
  });
}

}  // namespace v2uvad

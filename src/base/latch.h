#pragma once
// A countdown latch: `wait` returns once `count_down` has been called as many
// times as the latch was made with. Built on a mutex and a condition
// variable because std::latch of libstdc++ 12 without futexes (MinGW-w64 on
// Windows) checks the count outside its lock and can miss the last wake-up,
// leaving the waiter asleep for good.
//
// Thread-safe: any thread may count down and any number may wait.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace base {

class Latch {
 public:
  explicit Latch(ptrdiff_t count) : left_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard lock(mutex_);
    if (left_ > 0 && --left_ == 0) zero_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [&] { return left_ == 0; });
  }
  void arrive_and_wait() {
    count_down();
    wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  ptrdiff_t left_;
};

}  // namespace base

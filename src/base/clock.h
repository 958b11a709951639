#pragma once
// Wall-clock time as Unix milliseconds, behind an interface so that tests can
// pin it. The store and the logger take a `Clock` at construction; code that
// has none at hand uses `system_clock()`.
//
// Thread-safe: `now_ms` may be called from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC; a clock set before 1970 gives 0.
  virtual int64_t now_ms() const = 0;
};

// The precise system clock.
std::shared_ptr<const Clock> system_clock();

// `system_clock()->now_ms()`.
int64_t now_ms();

// A clock that reads what it was last set to, for tests.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t ms = 0) : ms_(ms) {}
  int64_t now_ms() const override { return ms_.load(std::memory_order_relaxed); }
  void set(int64_t ms) { ms_.store(ms, std::memory_order_relaxed); }
  void advance(int64_t ms) { ms_.fetch_add(ms, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> ms_;
};

}  // namespace base

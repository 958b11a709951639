#include "base/process_clock.h"

#include <chrono>

namespace base {

uint64_t process_micros() {
  using Steady = std::chrono::steady_clock;
  static const Steady::time_point base = Steady::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - base).count();
  // The steady clock never runs back; a reading before the base counts as it.
  return us < 0 ? 0 : static_cast<uint64_t>(us);
}

}  // namespace base

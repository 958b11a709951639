/*
 * Checks that readings on two threads count from one base: after a 3 ms sleep, the other thread's
 * value is at least 3000 above the first.
 */
#include "base/process_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace base {
namespace {

TEST(ProcessClock, CountsMicrosecondsFromOneBaseForAllThreads) {
  const uint64_t first = process_micros();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  uint64_t on_other = 0;
  std::thread([&] { on_other = process_micros(); }).join();
  const uint64_t last = process_micros();
  EXPECT_GE(on_other, first + 3000);
  EXPECT_GE(last, on_other);
}

}  // namespace
}  // namespace base

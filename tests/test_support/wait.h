#pragma once
// Waiting for what another thread or process does: the condition is polled
// until it holds. The limit only keeps a broken build from hanging; it is
// never the measure of a working one, so it is generous for a loaded machine.

#include <chrono>
#include <thread>

namespace test_support {

template <typename Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support

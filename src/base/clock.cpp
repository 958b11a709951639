#include "base/clock.h"

#include <chrono>

namespace base {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

int64_t now_ms() { return system_clock()->now_ms(); }

}  // namespace base

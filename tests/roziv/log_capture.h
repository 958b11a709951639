/*
 * Replaces the process-wide log sink and raises the level to Trace on construction, then puts both
 * back on destruction, so captures that overlap have to end in reverse order of their creation.
 * The sink holds a pointer to the object, which therefore cannot be copied.
 */
#pragma once
// Collects the log lines of one target while it lives, as "LEVEL message".

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace roziv::test {

class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    old_level_ = base::max_level();
    base::set_max_level(base::Level::Trace);
    old_sink_ = base::set_log_sink([this](base::Level level, std::string_view target, std::string_view message) {
      if (target != target_) return;
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(base::level_name(level)) + " " + std::string(message));
    });
  }
  ~LogCapture() {
    base::set_log_sink(std::move(old_sink_));
    // An empty optional stands for logging that was off, which no Level value expresses.
    if (old_level_) {
      base::set_max_level(*old_level_);
    } else {
      base::set_logging_off();
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::string target_;
  base::LogSink old_sink_;
  std::optional<base::Level> old_level_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace roziv::test

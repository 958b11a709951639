#pragma once
// What the user is told when copies cannot be saved. A copy that fails to
// save is otherwise only a log line, and the log may sit on the same full
// disk, so the capture worker turns each failed save into a notice for the
// window's toast or pill (or, headless, the log).
//
// Promises:
//  (1) The first failed save after a working one gives a notice naming the
//      cause; while failures go on, at most one notice a minute follows.
//  (2) The first save that works after failures gives one notice, with the
//      number of copies that could not be saved since the last one that was.
//
// Threads: owned and used by one thread (the capture worker).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "v2uvad/common/error.h"

namespace roziv {

// "Couldn't save a copy: the disk is full." and its kin; `detail` (the
// error's text) is shown only for a cause the user cannot act on by name.
std::string save_failure_text(v2uvad::StoreError::Cause cause, std::string_view detail);

class SaveNotices {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{60};

  // A save failed at `now`: the notice to show, when one is due.
  std::optional<std::string> failed(v2uvad::StoreError::Cause cause, std::string_view detail, Clock::time_point now);
  // A save worked: the notice to show, when failures came before it.
  std::optional<std::string> saved();

 private:
  std::optional<Clock::time_point> last_notice_;  // while failures go on
  uint64_t failed_ = 0;                           // saves failed since the last that worked
};

}  // namespace roziv

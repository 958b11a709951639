/*
 * Tests the two halves of telling the user about copies that couldn't be saved: the sentence for a
 * cause, and the SaveNotices state that decides when to speak. Failures pass through failed() with
 * a time, successes through saved(), and either may return a notice. Both share one count and one
 * last-notice time, so the order of calls decides the result.
 */
#include "roziv/save_notices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace roziv {
namespace {

using Cause = v2uvad::StoreError::Cause;
using namespace std::chrono_literals;

TEST(SaveNotices, EachCauseHasItsTextAndAnUnnamedOneShowsTheError) {
  EXPECT_EQ(save_failure_text(Cause::DiskFull, "database: database or disk is full"),
            "Couldn't save a copy: the disk is full.");
  EXPECT_EQ(save_failure_text(Cause::Locked, "database: database is locked"),
            "Couldn't save a copy: another program is holding the history database.");
  EXPECT_EQ(save_failure_text(Cause::NoAccess, "io: Permission denied"),
            "Couldn't save a copy: the history folder can't be written to.");
  EXPECT_EQ(save_failure_text(Cause::Other, "database: disk I/O error"),
            "Couldn't save a copy: database: disk I/O error");
}

TEST(SaveNotices, FailuresAreToldAtMostOnceAMinuteAndTheFirstSaveAfterThemOnce) {
  const SaveNotices::Clock::time_point t0{};
  struct Step {
    std::chrono::seconds at;
    bool fails;
    std::optional<std::string> notice;
  };
  const std::string full = "Couldn't save a copy: the disk is full.";
  // Rows build on each other. 61 s is exactly 60 s after the notice at 1 s, so the limit includes
  // its end. The "4 copies" are the failures at 1, 30, 60 and 61 s, silent ones too.
  const Step steps[] = {
      {0s, false, std::nullopt},  // nothing failed before
      {1s, true, full},
      {30s, true, std::nullopt},
      {60s, true, std::nullopt},  // 59 s after the notice
      {61s, true, full},
      {62s, false, "Saving copies works again; 4 copies couldn't be saved."},
      {63s, false, std::nullopt},
      {64s, true, full},  // a new run of failures is told at once
      {65s, false, "Saving copies works again; 1 copy couldn't be saved."},
  };
  SaveNotices notices;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    std::optional<std::string> told =
        step.fails ? notices.failed(Cause::DiskFull, "database: database or disk is full", t0 + step.at)
                   : notices.saved();
    EXPECT_EQ(told, step.notice);
  }
}

}  // namespace
}  // namespace roziv

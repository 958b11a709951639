/*
 * Pins the switch and the line format of the performance trace: only the exact value "1" asks for
 * it, and lines reach standard error only between turning it on and turning it off.
 */
#include "roziv/ui/perf.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace roziv::ui {
namespace {

TEST(PerfTrace, SwitchIsOnOnlyForExactlyOne) {
  EXPECT_TRUE(perf_requested("1"));
  for (std::optional<std::string_view> v : {std::optional<std::string_view>("true"), {"01"}, {"1 "}, {""},
                                            {"0"}, {std::nullopt}}) {
    EXPECT_FALSE(perf_requested(v)) << v.value_or("<unset>");
  }
}

TEST(PerfTrace, WritesTaggedLineToStandardErrorOnlyWhileOn) {
  ::testing::internal::CaptureStderr();
  perf_trace("hidden", 1, "reason={}", "esc");
  set_perf_trace(true);
  perf_trace("shown", 123456789012ull, "w={} h={} scale={:.2f}", 1280, 220, 1.5);
  perf_trace("trimmed", 7, "us={}", 42);
  // The switch is shared by the whole program, so it is turned off again here, which also sets up
  // the last silent call.
  set_perf_trace(false);
  perf_trace("hidden", 2, "reason={}", "esc");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Q2PERF shown qpc=123456789012 w=1280 h=220 scale=1.50\n"
            "Q2PERF trimmed qpc=7 us=42\n");
}

}  // namespace
}  // namespace roziv::ui

/*
 * Checks when the fake toolkit runs what it is given. Callbacks raised on the fake strip wait in a
 * queue until run_pending, and timers wait until advance moves a clock that the test drives, so
 * nothing here sleeps. Both tests record what ran in a vector, whose order and text are then
 * compared.
 */
#include <gtest/gtest.h>

#include "fake_ui.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;

// The controller's tests rely on the fake keeping the Qt view's rules.
TEST(FakeUi, CallbacksAreQueuedAndPropertyWritesOfTheSameValueAreNotChanges) {
  ui_fake::FakeToolkit toolkit;
  auto created = toolkit.create_strip_window();
  ASSERT_TRUE(created.has_value());
  ui_fake::FakeStripView& strip = *toolkit.strip();
  std::vector<std::string> calls;
  strip.on_search_edited([&](const std::string& text) {
    // Reads Query while the edit is being delivered: the text must already be in the property when
    // the callback runs.
    calls.push_back("edited " + text + " query " + strip.get(TextProperty::Query));
  });
  strip.on(IndexSignal::TabClicked, [&](int index) { calls.push_back("tab " + std::to_string(index)); });

  strip.user_types("inv");
  strip.raise(IndexSignal::TabClicked, 2);
  EXPECT_TRUE(calls.empty());
  toolkit.run_pending();
  EXPECT_EQ(calls, (std::vector<std::string>{"edited inv query inv", "tab 2"}));

  strip.set(TextProperty::DialogOkLabel, "OK");
  strip.set(NumberProperty::ChipFocus, -1);
  EXPECT_EQ(strip.changes(TextProperty::DialogOkLabel), 0);
  strip.set(NumberProperty::ChipFocus, 3);
  strip.set(NumberProperty::ChipFocus, 3);
  // Of the writes -1, 3, 3 one counts: -1 is what the property starts with, and the second 3
  // repeats the first.
  EXPECT_EQ(strip.changes(NumberProperty::ChipFocus), 1);

  // Callbacks outlive a closed poster; posts do not.
  auto poster = toolkit.poster();
  poster->close();
  EXPECT_FALSE(poster->post([] {}));
  strip.raise(IndexSignal::TabClicked, 0);
  toolkit.run_pending();
  EXPECT_EQ(calls.back(), "tab 0");
}

TEST(FakeUi, TimersFireInDeadlineOrderAsTheClockAdvances) {
  ui_fake::FakeToolkit toolkit;
  std::vector<std::string> fired;
  auto notice = toolkit.make_timer([&] { fired.push_back("notice " + std::to_string(toolkit.now().count())); });
  notice->start(2600ms);
  toolkit.single_shot(300ms, [&] { fired.push_back("tour " + std::to_string(toolkit.now().count())); });
  toolkit.advance(1000ms);
  notice->start(2600ms);  // restarted at 1000: fires at 3600, not 2600
  // The clock now stands at 3000: past 2600, where the first start would have fired, but short of
  // 3600.
  toolkit.advance(2000ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"tour 300"}));
  toolkit.single_shot(0ms, [&] { toolkit.quit(); });
  EXPECT_EQ(toolkit.run(), 0);
  EXPECT_TRUE(toolkit.quit_requested());
  toolkit.advance(1000ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"tour 300", "notice 3600"}));
  // The timer does not rearm itself after firing.
  EXPECT_FALSE(notice->active());
}

}  // namespace

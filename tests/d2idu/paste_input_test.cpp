// Bringing the paste target back and lifting the user's modifier keys,
// with the tests holding keys and playing the system's foreground rules.

#include "d2idu/paste_input.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/log.h"
#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Adds a window of another process, pid 700, visible and not minimised unless the caller passes a
// different style.
HWND target(DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE) {
  return ctl::add_window({.pid = 700, .class_name = u"Editor", .title = u"", .style = style, .ex_style = 0,
                          .owner = nullptr, .cloaked = 0});
}

using PasteInput = test_support::StandInTest;

TEST_F(PasteInput, FocusTargetBringsTheTargetForwardAsTheSystemAllows) {
  struct Case {
    const char* name;
    ctl::ForegroundRule rule;
    bool minimised;
    bool already_in_front;
    bool ok;
    // Attaching and detaching count as one call each, so an attempt through attached input makes
    // 2.
    size_t attach_calls;
  };
  // The first two rows succeed with a plain request and the third needs none, as its rule would
  // refuse one. The last two rows are refused at first and go on to attach input; only the fourth
  // gains the foreground that way.
  const Case cases[] = {
      {"granted", ctl::ForegroundRule::Grant, false, false, true, 0},
      {"minimised: restored first", ctl::ForegroundRule::Grant, true, false, true, 0},
      {"already in front", ctl::ForegroundRule::RefuseAlways, false, true, true, 0},
      {"refused, then through attached input", ctl::ForegroundRule::RefuseUnlessAttached, false, false, true, 2},
      {"refused whatever it does", ctl::ForegroundRule::RefuseAlways, false, false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The attach calls are counted per case, so the windows and calls of the previous case must be
    // gone.
    ctl::reset();
    HWND t = target(WS_OVERLAPPEDWINDOW | WS_VISIBLE | (c.minimised ? WS_MINIMIZE : 0));
    HWND front = ctl::add_window({.pid = 701, .class_name = u"Other", .title = u"", .style = WS_VISIBLE,
                                  .ex_style = 0, .owner = nullptr, .cloaked = 0});
    // The test moves the foreground as the system would, and the rule set next does not bind it:
    // the late foreground test below uses this same call under RefuseAlways.
    ctl::set_foreground_window(c.already_in_front ? t : front);
    ctl::set_foreground_rule(c.rule);
    EXPECT_EQ(focus_target(t, 20ms), c.ok);
    // The result must agree with what is really in front, so a refusal may not be reported as
    // success.
    EXPECT_EQ(GetForegroundWindow() == t, c.ok);
    EXPECT_FALSE(IsIconic(t));
    EXPECT_EQ(ctl::attach_calls().size(), c.attach_calls);
    // An attachment left behind would keep the two threads' input joined, so it must be undone
    // after a failure as well.
    EXPECT_EQ(ctl::attached_pairs(), 0u);
  }
}

TEST_F(PasteInput, AClosedTargetFailsAtOnceAndALateForegroundStillCounts) {
  HWND closed = target();
  ctl::close_window(closed);
  // With every request refused, success further down can come only from noticing a change made by
  // somebody else.
  ctl::set_foreground_rule(ctl::ForegroundRule::RefuseAlways);
  // The long timeout would show as a ten second stall if a dead or null window were waited for.
  EXPECT_FALSE(focus_target(closed, 10s));
  EXPECT_FALSE(focus_target(nullptr, 10s));
  EXPECT_TRUE(ctl::attach_calls().empty()) << "nothing was tried";

  // The system brings the window forward a little after the calls return.
  HWND t = target();
  // The foreground changes 15 ms after the thread starts, far within the 10 s allowed, so
  // focus_target has to keep looking after its own attempts have failed.
  std::thread system([t] {
    std::this_thread::sleep_for(15ms);
    ctl::set_foreground_window(t);
  });
  EXPECT_TRUE(focus_target(t, 10s));
  // A std::thread that is still joinable when destroyed ends the program, so it is joined before
  // leaving the test.
  system.join();
}

// Debug lines of the paste target, as a sink sees them.
class Lines {
 public:
  // The level goes up to Debug because the line the tests look for is a debug line. The previous
  // sink is kept so that the destructor can put it back.
  Lines() {
    base::set_max_level(base::Level::Debug);
    old_ = base::set_log_sink([this](base::Level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mu_);
      // Lines of other log targets are dropped, which lets a test demand that the list is empty.
      if (target == "d2idu::paste") lines_.emplace_back(message);
    });
  }
  ~Lines() {
    // The installed sink captures this object, so it has to be replaced before the members are
    // destroyed.
    base::set_log_sink(std::move(old_));
    base::set_max_level(base::Level::Info);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    // Taking the lines also empties the list, so each case sees only what was logged since the
    // last call.
    return std::exchange(lines_, {});
  }

 private:
  base::LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(PasteInput, ModifiersReleasedInTimeAreWaitedForAndNothingIsInjected) {
  Lines lines;
  // With no key down there is nothing to wait for or lift; the checks at the end cover this call
  // too.
  release_modifiers(150ms);
  // From the press: a machine that stalls after it lets the keys go sooner.
  const auto start = Clock::now();
  // Both keys go up by themselves after 50 ms, which leaves about 100 ms before the 150 ms
  // deadline.
  ctl::press_key(VK_LCONTROL, 50ms);
  ctl::press_key(VK_LSHIFT, 50ms);
  release_modifiers(150ms);
  EXPECT_GE(Clock::now() - start, 50ms) << "it waited for the keys";
  EXPECT_TRUE(ctl::sent_inputs().empty());
  EXPECT_TRUE(lines.take().empty());
}

TEST_F(PasteInput, ModifiersStillDownAtTheDeadlineAreLiftedButAltStays) {
  Lines lines;
  struct Case {
    const char* name;
    std::vector<int> held;
    // The order follows the key and not the press: left Shift, right Shift, left Ctrl, right Ctrl,
    // leaving out those not held.
    std::vector<std::pair<int, DWORD>> lifted;  // key and flags, in order
  };
  const Case cases[] = {
      {"the hotkey's Ctrl and Shift", {VK_LCONTROL, VK_LSHIFT},
       {{VK_LSHIFT, KEYEVENTF_KEYUP}, {VK_LCONTROL, KEYEVENTF_KEYUP}}},
      {"every Shift and Ctrl, in a fixed order", {VK_RCONTROL, VK_LCONTROL, VK_RSHIFT, VK_LSHIFT},
       {{VK_LSHIFT, KEYEVENTF_KEYUP},
        {VK_RSHIFT, KEYEVENTF_KEYUP},
        {VK_LCONTROL, KEYEVENTF_KEYUP},
        {VK_RCONTROL, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY}}},
      {"right Ctrl is an extended key; Alt is never lifted", {VK_RCONTROL, VK_LMENU},
       {{VK_RCONTROL, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY}}},
      {"Alt alone is waited for and left down", {VK_RMENU}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctl::reset();
    for (int vk : c.held) ctl::press_key(vk);  // held past any deadline
    const auto start = Clock::now();
    release_modifiers(30ms);
    // Keys are lifted only once the user has had the whole time to let go, so even the cases that
    // end in injection take at least 30 ms.
    EXPECT_GE(Clock::now() - start, 30ms);
    const std::vector<ctl::SentInput> sent = ctl::sent_inputs();
    // With Alt alone there is nothing to lift, so neither an input call nor a log line may appear,
    // and the high bit of the key state must still say that Alt is down.
    if (c.lifted.empty()) {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(lines.take().empty());
      EXPECT_TRUE(GetAsyncKeyState(VK_MENU) & 0x8000);
      continue;
    }
    // A single call keeps the key releases together, as SendInput does not let other input in
    // between the events of one call.
    ASSERT_EQ(sent.size(), 1u) << "one SendInput call";
    ASSERT_EQ(sent[0].inputs.size(), c.lifted.size());
    for (size_t i = 0; i < c.lifted.size(); ++i) {
      const INPUT& in = sent[0].inputs[i];
      EXPECT_EQ(in.type, INPUT_KEYBOARD);
      EXPECT_EQ(in.ki.wVk, c.lifted[i].first);
      EXPECT_EQ(in.ki.dwFlags, c.lifted[i].second);
      // Programs that read scan codes instead of virtual keys need this field filled in as well.
      EXPECT_EQ(in.ki.wScan, MapVirtualKeyW(c.lifted[i].first, MAPVK_VK_TO_VSC));
      EXPECT_EQ(in.ki.time, 0u);
      EXPECT_EQ(in.ki.dwExtraInfo, 0u);
    }
    // The number counts the keys lifted, not those held: right Ctrl with left Alt gives 1.
    EXPECT_EQ(lines.take(), std::vector<std::string>{fmt::format("force-releasing {} modifier(s) before paste",
                                                                 c.lifted.size())});
    EXPECT_FALSE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) & 0x8000);
    // Alt must be exactly as the case left it. Looking for VK_LMENU is enough, since the case with
    // right Alt has already left the loop.
    EXPECT_EQ((GetAsyncKeyState(VK_MENU) & 0x8000) != 0,
              std::find(c.held.begin(), c.held.end(), VK_LMENU) != c.held.end());
  }
}

}  // namespace
}  // namespace d2idu

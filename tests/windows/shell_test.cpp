// The shell thread against the real system: its hotkey, when another process
// already holds the combination, is reported unavailable and a free one is
// taken; a second instance's show and quit requests, posted from another
// process, reach it through its window. Windows only.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>

#include "d2idu/hotkey.h"
#include "d2idu/shell.h"
#include "win32/windows.h"
#include "test_support/inbox.h"
#include "windows/peer.h"

namespace d2idu {
namespace {

using windows_tests::next_line;
using windows_tests::peer;

TEST(RealShell, AHotkeyAnotherProcessHoldsIsReportedAndRequestsFromAnotherProcessArrive) {
  const Hotkey taken{kModControl | kModShift, 'V'};
  const Hotkey free{kModControl | kModShift, 0x7A};  // Ctrl+Shift+F11
  auto other = peer({"hotkey", std::to_string(taken.modifiers), std::to_string(taken.vk)});
  ASSERT_TRUE(other);
  ASSERT_EQ(next_line(*other), "held");

  auto events = std::make_shared<test_support::Inbox<ShellEvent>>();
  ShellConfig config;
  config.window_class = "roziv.real.shell-thread";
  config.tooltip = "Roziv";
  config.hotkey = taken;
  auto shell = ShellHandle::spawn(config, [events](ShellEvent e) { events->push(std::move(e)); });
  ASSERT_TRUE(shell) << shell.error().message();
  EXPECT_EQ(events->next(), (ShellEvent{ShellEvent::HotkeyUnavailable{taken}}));

  // The command is handled before the request posted after it.
  shell->send(ShellCommand{ShellCommand::SetHotkey{free}});
  auto show = peer({"post", "roziv.real.shell-thread", "show"});
  ASSERT_TRUE(show);
  EXPECT_EQ(next_line(*show), "posted");
  EXPECT_EQ(events->next(), (ShellEvent{ShellEvent::ShowRequested{}}));
  auto probe = peer({"hotkey", std::to_string(free.modifiers), std::to_string(free.vk)});
  ASSERT_TRUE(probe);
  EXPECT_EQ(next_line(*probe), "busy") << "the shell thread holds the free combination";

  auto quit = peer({"post", "roziv.real.shell-thread", "quit"});
  ASSERT_TRUE(quit);
  EXPECT_EQ(next_line(*quit), "posted");
  EXPECT_EQ(events->next(), (ShellEvent{ShellEvent::QuitRequested{}}));
  shell->stop();
}

}  // namespace
}  // namespace d2idu

// The shell thread driven through the stand-in, with the tests playing the
// user at the tray, the other programs and Windows ending the session.

#include "d2idu/shell.h"

#include <gtest/gtest.h>

namespace d2idu {
namespace {

TEST(ShellEventText, NamesTheVariantWithItsPayload) {
  struct Case {
    ShellEvent event;
    std::string_view text;
  };
  const Case cases[] = {
      {{ShellEvent::Hotkey{reinterpret_cast<HWND__*>(uintptr_t{4660}), 987654321}},
       "Hotkey { foreground: 4660, micros: 987654321 }"},
      {{ShellEvent::TrayActivated{}}, "TrayActivated"},
      {{ShellEvent::Menu{TrayAction::About}}, "Menu(About)"},
      {{ShellEvent::Menu{TrayAction::ToggleAutostart}}, "Menu(ToggleAutostart)"},
      {{ShellEvent::ShowRequested{}}, "ShowRequested"},
      {{ShellEvent::QuitRequested{}}, "QuitRequested"},
      {{ShellEvent::HotkeyUnavailable{Hotkey{6, 86}}}, "HotkeyUnavailable(Hotkey { modifiers: 6, vk: 86 })"},
      {{ShellEvent::SessionEnding{}}, "SessionEnding"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.event), c.text);
  EXPECT_EQ(fmt::format("{}", ShellEvent{ShellEvent::Menu{TrayAction::Quit}}), "Menu(Quit)");
}

TEST(ShellEventText, MenuIdsMapToActionsAndNothingElse) {
  for (uint32_t id = 100; id <= 105; ++id) {
    ASSERT_TRUE(tray_action_from_id(id)) << id;
    EXPECT_EQ(static_cast<uint32_t>(*tray_action_from_id(id)), id);
  }
  for (uint32_t id : {0u, 1u, 99u, 106u, 0x10064u}) EXPECT_FALSE(tray_action_from_id(id)) << id;
}

}  // namespace
}  // namespace d2idu

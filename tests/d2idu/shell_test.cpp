// The shell thread driven through the stand-in, with the tests playing the
// user at the tray and the keyboard, the other programs and Windows ending
// the session.

#include "d2idu/shell.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/process_clock.h"
#include "d2idu/instance.h"
#include "peer_support.h"
#include "test_support/inbox.h"
#include "test_support/stand_in.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

namespace ctl = win32::testctl;
using namespace std::chrono_literals;
using test_support::Peer;

// Control and Shift combine to 2 | 4 = 6 and 'V' is 86, the numbers the HotkeyUnavailable row of
// the text test spells out.
constexpr Hotkey kCtrlShiftV{MOD_CONTROL | MOD_SHIFT, 'V'};
constexpr Hotkey kCtrlAltK{MOD_CONTROL | MOD_ALT, 'K'};
// The name under which the shell window is found from outside, by post_instance_request and by the
// Peer processes. WmCloseFromAnotherProcess repeats it as a UTF-16 literal, so both spellings must
// change together.
constexpr std::string_view kClass = "roziv.shell.test";

// Events as the callback saw them, in order.
class Events : public test_support::Inbox<ShellEvent> {
 public:
  // Nothing arrived or arrives shortly.
  bool quiet() { return !next(80ms).has_value(); }
};

// Wraps one alternative so that it compares directly with the optional from next(). An empty
// optional is unequal to any event, so a timeout shows up as a failed expectation and nothing is
// dereferenced.
ShellEvent event(auto variant) { return ShellEvent{std::move(variant)}; }

// A 4 × 4 icon of one colour.
v2uvad::RgbaImage icon_image() {
  v2uvad::RgbaImage image;
  image.width = 4;
  image.height = 4;
  // Sixteen pixels of four bytes make the 64 bytes that a 4 × 4 image needs. Changing the width or
  // height means changing this count too.
  for (int i = 0; i < 16; ++i) image.pixels.insert(image.pixels.end(), {0x70, 0x40, 0xE0, 0xFF});
  return image;
}

class ShellThread : public test_support::StandInSessionTest {
 protected:
  void TearDown() override {
    shell_.reset();
    StandInSessionTest::TearDown();
  }

  static ShellConfig config() {
    ShellConfig c;
    c.window_class = std::string(kClass);
    c.tooltip = "Roziv \u2014 Ctrl+Shift+V";
    c.hotkey = kCtrlShiftV;
    return c;
  }

  // The callback owns a share of the inbox, so an event that comes late still has somewhere to go.
  // The new shell is spawned before emplace destroys a previous one, so a test that starts twice
  // must reset shell_ first, or two shells would briefly share one window class and hotkey.
  ShellHandle& start(ShellConfig c = config()) {
    auto shell = ShellHandle::spawn(std::move(c), [events = events_](ShellEvent e) { events->push(std::move(e)); });
    EXPECT_TRUE(shell.has_value());
    shell_.emplace(std::move(*shell));
    return *shell_;
  }

  HWND window() const { return shell_->window(); }

  // Everything posted to the shell window before this has been handled.
  void sync() {
    // Messages posted to a window are taken in the order they were posted, so the answer to this
    // one shows that the earlier ones are done. It takes one event from the inbox, which must be
    // empty beforehand: an older event still waiting there would be read in place of
    // ShowRequested.
    PostMessageW(window(), static_cast<UINT>(InstanceRequest::Show), 0, 0);
    EXPECT_EQ(events_->next(), event(ShellEvent::ShowRequested{}));
  }

  // The one tray icon, which must exist.
  ctl::TrayIcon tray() {
    std::vector<ctl::TrayIcon> icons = ctl::tray_icons();
    EXPECT_EQ(icons.size(), 1u);
    return icons.empty() ? ctl::TrayIcon{} : icons.front();
  }

  // The check marks of "Pause capturing" and "Start with Windows" in a menu
  // opened now and closed with Escape.
  std::pair<bool, bool> marks() {
    // The click makes the shell open its menu, and answer_menu hands back what was shown while
    // closing it. Rows count separators, so Open is 0, the separator 1, and the two checkable
    // items are 2 and 3. The size test keeps those indexes in range, and a failed menu reads as
    // two clear marks.
    EXPECT_TRUE(ctl::right_click_tray());
    std::optional<ctl::OpenMenu> menu = ctl::answer_menu(ctl::kMenuEscape);
    EXPECT_TRUE(menu && menu->items.size() == 8);
    if (!menu || menu->items.size() != 8) return {};
    return {menu->items[2].checked(), menu->items[3].checked()};
  }

  std::optional<ShellEvent> choose(UINT id) {
    EXPECT_TRUE(ctl::right_click_tray());
    EXPECT_TRUE(ctl::answer_menu(id));
    // Escape should bring no event, so a short wait is enough to see the silence, while a real
    // item gets up to 5 s on a slow machine. An item that stays silent also ends as nullopt, which
    // then differs from the expected action.
    return events_->next(id == ctl::kMenuEscape ? 80ms : 5s);
  }

  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::optional<ShellHandle> shell_;
};

TEST(ShellEventText, NamesTheVariantWithItsPayload) {
  struct Case {
    ShellEvent event;
    std::string_view text;
  };
  // The window handle is just the number 4660 cast to a pointer: it is printed in decimal and not
  // used as a window. The hotkey row shows raw numbers as well, not key names.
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
  // Goes from id to action and back, so two ids sharing one action would fail. The ASSERT must
  // come first because the next line dereferences the optional.
  for (uint32_t id = 100; id <= 105; ++id) {
    ASSERT_TRUE(tray_action_from_id(id)) << id;
    EXPECT_EQ(static_cast<uint32_t>(*tray_action_from_id(id)), id);
  }
  // 99 and 106 lie just outside the valid range. 0x10064 has 0x64 = 100 in its low 16 bits, so a
  // mapping that cut the id to 16 bits would take it for the first menu item.
  for (uint32_t id : {0u, 1u, 99u, 106u, 0x10064u}) EXPECT_FALSE(tray_action_from_id(id)) << id;
}

TEST_F(ShellThread, MenuListsItsItemsWithTheHotkeyAndTheCheckMarks) {
  struct Case {
    std::optional<Hotkey> hotkey;
    bool paused;
    bool autostart;
    std::optional<std::string> autostart_unavailable;
    std::u16string open;
    std::u16string autostart_item;
    UINT autostart_flags;
  };
  // The part after the tab is the shortcut text, which is left out along with the tab when there
  // is no hotkey. The first two rows swap paused and autostart, so a mix-up of the two marks would
  // be noticed. The last asks for autostart and gives a reason against it at once, and the reason
  // wins.
  const Case cases[] = {
      {kCtrlShiftV, true, false, std::nullopt, u"Open clipboard history\tCtrl+Shift+V", u"Start with Windows",
       MF_STRING},
      {std::nullopt, false, true, std::nullopt, u"Open clipboard history", u"Start with Windows", MF_CHECKED},
      // Greyed with its reason, and never checked: it does nothing.
      {kCtrlShiftV, false, true, "install to %LOCALAPPDATA%\\Programs\\Roziv",
       u"Open clipboard history\tCtrl+Shift+V", u"Start with Windows (install to %LOCALAPPDATA%\\Programs\\Roziv)",
       MF_GRAYED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("paused {} autostart {} {}", c.paused, c.autostart, c.autostart_unavailable.value_or("")));
    ShellConfig cfg = config();
    cfg.hotkey = c.hotkey;
    cfg.paused = c.paused;
    cfg.autostart = c.autostart;
    cfg.autostart_unavailable = c.autostart_unavailable;
    start(std::move(cfg));
    ASSERT_TRUE(ctl::right_click_tray());
    std::optional<ctl::OpenMenu> menu = ctl::answer_menu(ctl::kMenuEscape);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->owner, window());
    EXPECT_EQ(menu->flags, 0x01A2u);
    // The simulated click moves the cursor to the icon, so the cursor position read afterwards is
    // where the menu should have opened.
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(menu->at.x, cursor.x) << "at the icon, where the click moved the cursor";
    EXPECT_EQ(menu->at.y, cursor.y);

    using Row = std::tuple<UINT_PTR, std::u16string, UINT>;
    std::vector<Row> rows;
    // Rows become tuples so that one comparison covers ids, texts, flags and order together. The
    // ids don't follow the display order: About is 105 and stands above Quit, which is 104.
    for (const ctl::MenuItem& item : menu->items) rows.emplace_back(item.id, item.text, item.flags);
    const std::vector<Row> expected = {
        {100, c.open, MF_STRING},
        {0, u"", MF_SEPARATOR},
        {101, u"Pause capturing", c.paused ? MF_CHECKED : MF_STRING},
        {102, c.autostart_item, c.autostart_flags},
        {103, u"Settings\u2026", MF_STRING},
        {105, u"About Roziv", MF_STRING},
        {0, u"", MF_SEPARATOR},
        {104, u"Quit Roziv", MF_STRING},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(events_->quiet()) << "Escape gives no event";
    // The next case needs a shell with its own settings, and the old one must be gone before
    // start() spawns it under the same class name.
    shell_.reset();
  }
}

TEST_F(ShellThread, AnUnavailableAutostartCannotBeChosenNorCheckedByAnUpdate) {
  ShellConfig cfg = config();
  cfg.autostart_unavailable = "not with --data-dir";
  start(std::move(cfg));
  // The update asks for both marks. Pause takes effect, while autostart stays clear because its
  // reason for being unavailable came with the configuration and outlasts updates.
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"Roziv \u2014 paused", true, true}});
  EXPECT_EQ(marks(), std::pair(true, false));
  ASSERT_TRUE(ctl::right_click_tray());
  EXPECT_FALSE(ctl::answer_menu(static_cast<UINT>(TrayAction::ToggleAutostart), 200ms)) << "a greyed item";
  // The refused choice leaves the menu open, so Escape is still needed to close it. Its success
  // also shows that the menu was there and that the greyed item did not dismiss it.
  EXPECT_TRUE(ctl::answer_menu(ctl::kMenuEscape));
  EXPECT_TRUE(events_->quiet());
}

TEST_F(ShellThread, EachMenuItemGivesItsActionAndTheMarksFollowUpdateTray) {
  start();
  // The baseline is taken with no menu open. Comparing the count at the end with it shows a leak
  // from any of the menus opened in between.
  const size_t menus = ctl::live_handles().menus;
  for (TrayAction action : {TrayAction::Open, TrayAction::TogglePause, TrayAction::ToggleAutostart,
                            TrayAction::Settings, TrayAction::About, TrayAction::Quit}) {
    EXPECT_EQ(choose(static_cast<UINT>(action)), event(ShellEvent::Menu{action})) << action_name(action);
  }
  EXPECT_TRUE(IsWindow(window())) << "choosing Quit only tells the owner";
  EXPECT_EQ(choose(ctl::kMenuEscape), std::nullopt);

  shell_->send(ShellCommand{ShellCommand::UpdateTray{"Roziv \u2014 paused", true, true}});
  EXPECT_EQ(marks(), std::pair(true, true));
  // marks() closes its menu with Escape, which brings no event to wait for. This round trip lets
  // the shell thread finish with that menu before the tooltip and the menu count are read.
  sync();
  EXPECT_EQ(tray().tip, u"Roziv \u2014 paused");
  EXPECT_EQ(ctl::live_handles().menus, menus) << "every menu is destroyed";
}

TEST_F(ShellThread, TrayIconShowsTheTooltipCutAt127UnitsWithItsIcon) {
  struct Case {
    std::string tooltip;
    std::u16string tip;
  };
  // The limit counts UTF-16 units. 126 letters and an emoji of two units reach 128, so a plain cut
  // at 127 would keep half the pair; the whole emoji goes and 126 units remain. With 125 letters
  // the emoji ends exactly at 127 and stays, and just the letter after it is lost.
  const Case cases[] = {
      {"Roziv \u2014 Ctrl+Shift+V", u"Roziv \u2014 Ctrl+Shift+V"},
      {std::string(127, 'a'), std::u16string(127, u'a')},
      {std::string(200, 'b'), std::u16string(127, u'b')},
      // A character whose pair the cut would split goes whole.
      {std::string(126, 'c') + "\U0001F600d", std::u16string(126, u'c')},
      {std::string(125, 'e') + "\U0001F600f", std::u16string(125, u'e') + u"\U0001F600"},
  };
  ShellConfig cfg = config();
  cfg.icon = icon_image();
  start(std::move(cfg));
  ctl::TrayIcon icon = tray();
  EXPECT_EQ(icon.hwnd, window());
  EXPECT_EQ(icon.id, 1u);
  EXPECT_EQ(icon.flags, 0x87u);
  EXPECT_EQ(icon.callback_message, 0x800Au);
  EXPECT_EQ(icon.version, NOTIFYICON_VERSION_4);
  EXPECT_EQ(icon.icon_width, 4u);
  for (const Case& c : cases) {
    // send() hands the update to the shell thread, so the tip is read after sync() and not
    // straight away. One shell takes all the cases, which also shows a short tip replaced by a
    // longer one and the reverse.
    shell_->send(ShellCommand{ShellCommand::UpdateTray{c.tooltip, false, false}});
    sync();
    EXPECT_EQ(tray().tip, c.tip) << c.tooltip;
  }
  shell_.reset();

  ShellConfig plain = config();
  // The first tooltip comes from the configuration and not from an update, so the cut has to hold
  // there as well: 300 letters become 127.
  plain.tooltip = std::string(300, 'z');
  start(std::move(plain));
  icon = tray();
  // 0x87 and 0x85 differ in the single bit 0x02, which is set when the icon carries an image.
  EXPECT_EQ(icon.flags, 0x85u) << "no image without an icon";
  EXPECT_EQ(icon.icon_width, 0u);
  EXPECT_EQ(icon.tip, std::u16string(127, u'z'));
}

TEST_F(ShellThread, ClicksHotkeyAndInstanceRequestsBecomeEvents) {
  start();
  ASSERT_TRUE(ctl::click_tray());
  EXPECT_EQ(events_->next(), event(ShellEvent::TrayActivated{}));

  HWND front = ctl::add_window({.pid = 4242, .class_name = u"Notepad", .title = u"notes"});
  ctl::set_foreground_window(front);
  // The event's time must fall between two readings of the same process clock. The second is taken
  // after the event has arrived, so the bracket holds however slowly the shell thread runs.
  const uint64_t before = base::process_micros();
  ASSERT_TRUE(ctl::press_hotkey(MOD_CONTROL | MOD_SHIFT, 'V'));
  std::optional<ShellEvent> pressed = events_->next();
  const uint64_t after = base::process_micros();
  ASSERT_TRUE(pressed);
  auto* hotkey = std::get_if<ShellEvent::Hotkey>(&pressed->value);
  ASSERT_TRUE(hotkey);
  EXPECT_EQ(hotkey->foreground, front);
  EXPECT_GE(hotkey->micros, before);
  EXPECT_LE(hotkey->micros, after);

  EXPECT_TRUE(post_instance_request(kClass, InstanceRequest::Show));
  EXPECT_EQ(events_->next(), event(ShellEvent::ShowRequested{}));
  EXPECT_TRUE(post_instance_request(kClass, InstanceRequest::Quit));
  EXPECT_EQ(events_->next(), event(ShellEvent::QuitRequested{}));
  EXPECT_TRUE(IsWindow(window())) << "the owner decides when to quit";
  EXPECT_TRUE(events_->quiet());
}

TEST_F(ShellThread, AHotkeyHeldByAnotherProgramGivesHotkeyUnavailableAtStartAndAfterSetHotkey) {
  auto peer = std::make_unique<Peer>(std::vector<std::string>{"hotkey", std::to_string(kCtrlAltK.modifiers),
                                                              std::to_string(kCtrlAltK.vk)});
  // The peer's line is awaited before the shell starts. Without it the shell could register the
  // hotkey first, and the conflict under test would not occur.
  ASSERT_EQ(peer->line(), "held");
  ShellConfig cfg = config();
  cfg.hotkey = kCtrlAltK;
  start(std::move(cfg));
  EXPECT_EQ(events_->next(), event(ShellEvent::HotkeyUnavailable{kCtrlAltK}));

  // For changes that should succeed, or that remove the hotkey. A refused hotkey puts
  // HotkeyUnavailable in the inbox ahead of the ShowRequested that sync() expects, which is why
  // the failing change further down is sent without this helper.
  auto set = [&](std::optional<Hotkey> hotkey) {
    shell_->send(ShellCommand{ShellCommand::SetHotkey{hotkey}});
    sync();
  };
  set(kCtrlShiftV);
  EXPECT_TRUE(ctl::press_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk));
  EXPECT_TRUE(std::holds_alternative<ShellEvent::Hotkey>(events_->next()->value));
  set(kCtrlShiftV);  // the same hotkey again: the old registration goes first
  EXPECT_TRUE(ctl::press_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk));
  EXPECT_TRUE(std::holds_alternative<ShellEvent::Hotkey>(events_->next()->value));

  shell_->send(ShellCommand{ShellCommand::SetHotkey{kCtrlAltK}});
  EXPECT_EQ(events_->next(), event(ShellEvent::HotkeyUnavailable{kCtrlAltK}));
  EXPECT_FALSE(ctl::press_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk)) << "the failed one replaced it";
  // The press failing shows that the shell no longer reacts; being able to hold the same keys
  // shows that the registration itself is gone. The hold is released again so that it does not
  // stay in the way.
  EXPECT_TRUE(ctl::hold_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk));
  ctl::release_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk);

  peer.reset();  // the other program ends
  set(kCtrlAltK);
  EXPECT_TRUE(ctl::press_hotkey(kCtrlAltK.modifiers, kCtrlAltK.vk));
  EXPECT_TRUE(std::holds_alternative<ShellEvent::Hotkey>(events_->next()->value));
  set(std::nullopt);
  EXPECT_FALSE(ctl::press_hotkey(kCtrlAltK.modifiers, kCtrlAltK.vk));
  EXPECT_TRUE(events_->quiet()) << "no hotkey is no failure";
}

TEST_F(ShellThread, TaskbarCreatedAddsTheIconAgainWithTheCurrentTooltipAndIcon) {
  ShellConfig cfg = config();
  cfg.icon = icon_image();
  start(std::move(cfg));
  const std::vector<uint8_t> pixels = tray().icon_bgra;
  ASSERT_FALSE(pixels.empty());
  // The tooltip is changed after the start, so an icon added again from the initial configuration
  // would show the wrong text.
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"Roziv \u2014 paused", true, false}});
  ctl::restart_shell();
  // Waits until the shell window has handled the restart; read earlier, the tray might still be
  // without its icon.
  sync();
  ctl::TrayIcon icon = tray();
  EXPECT_EQ(icon.tip, u"Roziv \u2014 paused");
  EXPECT_EQ(icon.icon_bgra, pixels);
  // The version is set on an icon after it is added, so it has to be set again for the new one.
  // The click below depends on it, since the version decides how the callback message is laid out.
  EXPECT_EQ(icon.version, NOTIFYICON_VERSION_4);
  EXPECT_EQ(icon.flags, 0x87u);
  ASSERT_TRUE(ctl::click_tray());
  EXPECT_EQ(events_->next(), event(ShellEvent::TrayActivated{}));
}

TEST_F(ShellThread, WhileTheMenuIsOpenUpdatesHotkeyAndRequestsAreHandled) {
  start();
  const size_t menus = ctl::live_handles().menus;
  ASSERT_TRUE(ctl::right_click_tray());
  // From here the shell thread sits in the menu's own message loop. Updates, hotkeys and requests
  // have to be handled from inside that loop, before anyone answers the menu.
  ASSERT_TRUE(ctl::wait_for_menu());
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"Roziv \u2014 paused", true, true}});
  ASSERT_TRUE(ctl::press_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk));
  EXPECT_TRUE(std::holds_alternative<ShellEvent::Hotkey>(events_->next()->value));
  sync();
  EXPECT_EQ(tray().tip, u"Roziv \u2014 paused");
  ASSERT_TRUE(ctl::right_click_tray()) << "a second click while the menu is open";
  // Makes sure the second click was handled while the first menu was still open. Otherwise it
  // could wait in the queue and open a menu after About was chosen.
  sync();
  ASSERT_TRUE(ctl::answer_menu(static_cast<UINT>(TrayAction::About)));
  EXPECT_EQ(events_->next(), event(ShellEvent::Menu{TrayAction::About}));
  EXPECT_FALSE(ctl::wait_for_menu(100ms)) << "the second click opened no menu";

  // The next menu shows what the update set meanwhile.
  EXPECT_EQ(marks(), std::pair(true, true));
  sync();
  EXPECT_EQ(ctl::live_handles().menus, menus);
  EXPECT_TRUE(events_->quiet());
}

TEST_F(ShellThread, QuitWhileTheMenuIsOpenEndsTheMenuAndTheThreadCleanly) {
  start();
  const size_t menus = ctl::live_handles().menus;
  ASSERT_TRUE(ctl::right_click_tray());
  ASSERT_TRUE(ctl::wait_for_menu());
  HWND hwnd = window();
  shell_->send(ShellCommand{ShellCommand::Quit{}});
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"after quit", false, false}});  // taken, no effect
  // The checks that follow look at the window, icon and hotkey with no further waiting, so stop()
  // must return only once the thread has given them up.
  shell_->stop();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(ctl::tray_icons().empty()) << "no ghost icon";
  EXPECT_TRUE(ctl::hold_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk)) << "the hotkey is free";
  EXPECT_EQ(ctl::live_handles().menus, menus);
  EXPECT_FALSE(ctl::wait_for_menu(50ms));
  EXPECT_TRUE(events_->quiet()) << "a dismissed menu and Quit tell the owner nothing";
  // A handle whose thread has ended must still accept commands and a second stop(), with no
  // effect.
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"dropped", false, false}});
  shell_->stop();
}

TEST_F(ShellThread, WmCloseFromAnotherProcessGivesQuitRequestedAndDestroysNothing) {
  start();
  {
    Peer closer({"close", std::string(kClass)});
    EXPECT_EQ(closer.line(), "posted");
  }
  EXPECT_EQ(events_->next(), event(ShellEvent::QuitRequested{}));
  ASSERT_TRUE(ctl::post_close(u"roziv.shell.test"));
  EXPECT_EQ(events_->next(), event(ShellEvent::QuitRequested{}));

  // Windows destroys a window on WM_CLOSE by default. Here the message has become a question to
  // the owner, so window, icon and hotkey must all still work after two of them.
  EXPECT_TRUE(IsWindow(window()));
  EXPECT_TRUE(tray().window_alive);
  EXPECT_TRUE(ctl::press_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk)) << "the hotkey stays";
  EXPECT_TRUE(std::holds_alternative<ShellEvent::Hotkey>(events_->next()->value));
  Peer second({"post", std::string(kClass), "show"});
  EXPECT_EQ(second.line(), "posted") << "a second start still reaches the instance";
  EXPECT_EQ(events_->next(), event(ShellEvent::ShowRequested{}));
}

TEST_F(ShellThread, ALoopEndedWithoutQuitRemovesTheIconAndTellsTheOwner) {
  start();
  HWND hwnd = window();
  // WM_QUIT makes GetMessage return zero, which ends the loop without a Quit command. The shell
  // has to tell this case apart and report it, since the owner asked for nothing.
  PostMessageW(hwnd, WM_QUIT, 0, 0);  // as a stray PostQuitMessage on the thread would
  EXPECT_EQ(events_->next(), event(ShellEvent::QuitRequested{}));
  // The event may arrive before the thread has finished cleaning up, so the window is polled for
  // up to 500 × 10 ms = 5 s. Calling stop() here would hide whether the thread cleans up on its
  // own.
  for (int i = 0; i < 500 && IsWindow(hwnd); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(ctl::tray_icons().empty()) << "no ghost icon";
  EXPECT_TRUE(ctl::hold_hotkey(kCtrlShiftV.modifiers, kCtrlShiftV.vk));
  EXPECT_FALSE(post_instance_request(kClass, InstanceRequest::Show)) << "no dead window to find";
  shell_->send(ShellCommand{ShellCommand::UpdateTray{"dropped", false, false}});
  shell_->stop();
  EXPECT_TRUE(events_->quiet());
}

TEST_F(ShellThread, AWindowThatCannotBeCreatedFailsTheStart) {
  ShellConfig cfg = config();
  // An empty class name makes creating the window fail. The system's error must come back from
  // spawn() itself, because no shell exists that could send an event.
  cfg.window_class.clear();
  auto shell = ShellHandle::spawn(std::move(cfg), [](ShellEvent) {});
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error(), std::error_code(ERROR_CANNOT_FIND_WND_CLASS, std::system_category()));
}

// ---- the end of the session ----------------------------------------------------------

// Runs the session end on a thread of its own, as Windows does beside the
// program, and gives this window's answer.
std::future<ctl::SessionEndAnswer> end_session_async(HWND hwnd, bool objects = false) {
  // end_session blocks until the windows have answered, so it needs its own thread while the test
  // plays the owner. The future of a std::async task waits for that task in its destructor, so a
  // test that leaves early is still held until the session end returns.
  return std::async(std::launch::async, [hwnd, objects] {
    ctl::SessionEnd end = ctl::end_session(objects);
    for (const ctl::SessionEndAnswer& a : end.windows) {
      if (a.hwnd == hwnd) return a;
    }
    ADD_FAILURE() << "the shell window was not asked";
    return ctl::SessionEndAnswer{};
  });
}

bool returned_within(std::future<ctl::SessionEndAnswer>& f, std::chrono::milliseconds wait) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST_F(ShellThread, ASessionThatGoesOnGivesNothing) {
  start();
  // The argument true makes the session end meet an objection, so it is called off after the
  // question. The shell must agree when asked and must not announce an end that does not come.
  auto end = end_session_async(window(), true);
  ASSERT_TRUE(returned_within(end, 5s));
  EXPECT_EQ(end.get().query, TRUE) << "the program never objects";
  EXPECT_TRUE(events_->quiet());
}

TEST_F(ShellThread, SessionEndWaitsForTheOwnersAcknowledgement) {
  ShellConfig cfg = config();
  // The bound is far above the 5 s allowed below, so a return within those 5 s can come from the
  // acknowledgement but not from the timeout.
  cfg.session_end_timeout = 20s;
  start(std::move(cfg));
  shell_->session_end_done();  // given before the session end: does not count
  auto end = end_session_async(window());
  EXPECT_EQ(events_->next(), event(ShellEvent::SessionEnding{}));
  EXPECT_FALSE(returned_within(end, 200ms)) << "WM_ENDSESSION returned before the owner finished";
  // Read before the acknowledgement is given, so the window's return can't be earlier unless it
  // stopped waiting for some other reason.
  const auto acknowledged = std::chrono::steady_clock::now();
  shell_->session_end_done();
  ASSERT_TRUE(returned_within(end, 5s));
  EXPECT_GE(end.get().returned, acknowledged);
}

TEST_F(ShellThread, SessionEndGivesUpAfterTheBoundOrWhenTheOwnerStopsTheThread) {
  std::vector<std::string> warnings;
  std::mutex mu;
  // The sink may be called on the shell thread, hence the mutex around warnings. It refers to
  // locals of this test, so the previous sink has to be put back before they go out of scope.
  base::LogSink old = base::set_log_sink([&](base::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(mu);
    if (level == base::Level::Warn) warnings.emplace_back(message);
  });
  ShellConfig cfg = config();
  cfg.session_end_timeout = 300ms;
  start(std::move(cfg));
  auto end = end_session_async(window());
  EXPECT_EQ(events_->next(), event(ShellEvent::SessionEnding{}));
  ASSERT_TRUE(returned_within(end, 10s));
  const ctl::SessionEndAnswer answer = end.get();
  EXPECT_GE(answer.returned - answer.sent, 300ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(warnings, std::vector<std::string>{"session ending: the owner did not finish within 300 ms"});
  }
  shell_.reset();

  cfg = config();
  // With a bound of 20 s, a return within 5 s can be put down to stop(). The shell thread is
  // blocked in the session end at that moment, so stop() must wake that wait before it can join
  // the thread.
  cfg.session_end_timeout = 20s;
  start(std::move(cfg));
  end = end_session_async(window());
  EXPECT_EQ(events_->next(), event(ShellEvent::SessionEnding{}));
  shell_->stop();
  ASSERT_TRUE(returned_within(end, 5s)) << "stopping the thread ends the wait";
  base::set_log_sink(std::move(old));
}

}  // namespace
}  // namespace d2idu

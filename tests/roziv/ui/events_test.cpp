// The application's events as the window takes them, over the fake window
// and a real store: clips stored while the strip shows or not, paste
// outcomes and notices in the strip or the toast window, the tray, the menu
// and the instance messages.

#include <gtest/gtest.h>

#include <fstream>

#include "controller_fixture.h"
#include "roziv/log_capture.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/events.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;
namespace ctl = win32::testctl;

class Events : public ui_test::OpenStripTest {
 protected:
  void dispatch(roziv::AppEvent event) {
    with([&](UiState& state) { dispatch_app_event(state, std::move(event)); });
    toolkit_.advance(0ms);  // what it queued and started
  }
  void stored(int64_t id, bool is_new = true) { dispatch({roziv::AppEvent::Worker{{id, is_new, 800}}}); }
  void shell(decltype(d2idu::ShellEvent::value) value) { dispatch({roziv::AppEvent::Shell{{std::move(value)}}}); }
  void menu(d2idu::TrayAction action) { shell(d2idu::ShellEvent::Menu{action}); }
  ui_fake::FakeToastView* toast() {
    ui_fake::FakeToastView* view = nullptr;
    with([&](UiState& state) { view = static_cast<ui_fake::FakeToastView*>(state.toast.get()); });
    return view;
  }
  void hide() {
    with([](UiState& state) { hide_strip(state, false, "esc"); });
    toolkit_.run_pending();  // the focus loss the hide queued finds the strip hidden
  }
};

TEST_F(Events, ACopyWhileTheStripShowsComesFirstWithTheSelectionOnItsClip) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.insert(ids.begin(), add_text("clip " + std::to_string(i)));
  open();
  with([](UiState& s) { select_card(s, 2); });
  const int64_t selected = ids[2];
  const uint64_t total = state().total_clips;
  const int64_t fresh = add_text("fresh copy");
  stored(fresh);
  EXPECT_EQ(results().front(), fresh);
  EXPECT_EQ(results().size(), 6u);
  EXPECT_EQ(results()[state().selected], selected) << "Enter still pastes the clip the user chose";
  EXPECT_EQ(state().total_clips, total + 1);
  EXPECT_EQ(state().recent_ids.front(), fresh);
  EXPECT_EQ(strip().cards().size(), 6u);

  // The same content copied again merges: it moves up, nothing is added.
  stored(ids[4], false);
  EXPECT_EQ(results().front(), ids[4]);
  EXPECT_EQ(results().size(), 6u);
  EXPECT_EQ(state().total_clips, total + 1);
  EXPECT_EQ(results()[state().selected], selected);
}

// A copy stored while the next page is on its way, that page cut from the
// history before the copy or after it: either way the list is the history's
// first clips in order, none lost and none twice, and pages on to its end.
TEST_F(Events, ACopyKeepsAListPagedToItsEndPageable) {
  for (int i = 0; i < 450; ++i) add_text("clip " + std::to_string(i));
  open();
  for (const bool page_first : {true, false}) {
    SCOPED_TRACE(page_first ? "the page cut before the copy" : "the page cut after the copy");
    with([&](UiState& s) {
      s.recent_stale = true;  // the newest page as the store has it
      show_strip(s, target_);
    });
    ASSERT_EQ(results().size(), 200u);
    ASSERT_TRUE(state().has_more);
    const std::vector<int64_t> before = results();
    int64_t fresh = 0;
    if (!page_first) fresh = add_text("fresh copy after");
    // To the end: the next page is asked for (nothing queued runs meanwhile).
    with([](UiState& s) { run_action(s, "end", 0); });
    ASSERT_TRUE(state().loading_more);
    if (page_first) {
      // The search thread has answered; its page waits in the queue.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (toolkit_.queued_tasks() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(toolkit_.queued_tasks(), 1u);
      fresh = add_text("fresh copy before");
    }
    with([&](UiState& s) { dispatch_app_event(s, {roziv::AppEvent::Worker{{fresh, true, 800}}}); });
    EXPECT_EQ(state().search_offset, 201u) << "the page in flight starts after the old end";
    ASSERT_TRUE(settle_until([](UiState& s) { return !s.loading_more; }));
    v2uvad::SearchRequest everything = recent_request();
    everything.limit = 1000;
    const std::vector<int64_t> history = v2uvad::search_blocking(*store_, everything).value().ids;
    ASSERT_EQ(history.front(), fresh);
    const std::vector<int64_t> listed = results();
    EXPECT_EQ(listed.size(), page_first ? 401u : 400u);
    EXPECT_TRUE(std::equal(listed.begin(), listed.end(), history.begin()));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), listed.begin() + 1)) << "the first page, after the copy";
    EXPECT_TRUE(state().has_more);
    // And on to the last page.
    strip().raise_command("end");
    toolkit_.run_pending();
    ASSERT_TRUE(settle_until([](UiState& s) { return !s.loading_more && !s.has_more; }));
    EXPECT_EQ(results(), history);
    hide();
  }
}

TEST_F(Events, AFilteredStripOrAStaleListSearchesAgainAndAHiddenOneOnlyRemembers) {
  const int64_t invoice = add_text("invoice one");
  add_text("other");
  open();
  strip().user_types("invoice");
  ASSERT_TRUE(searched());
  ASSERT_EQ(results(), std::vector<int64_t>{invoice});
  const int64_t second = add_text("invoice two");
  stored(second);
  ASSERT_TRUE(searched());
  EXPECT_EQ(results(), (std::vector<int64_t>{second, invoice}));
  EXPECT_EQ(results()[state().selected], invoice) << "the selection stays on its clip";

  // A list that must be read again is searched, not copied.
  strip().user_types("");
  ASSERT_TRUE(searched());
  with([](UiState& s) { s.recent_stale = true; });
  const int64_t third = add_text("third");
  stored(third);
  ASSERT_TRUE(searched());
  EXPECT_EQ(results().front(), third);
  EXPECT_EQ(results().size(), 4u);

  // Hidden: only the recent list and the count follow; the next show has it.
  hide();
  const int64_t fourth = add_text("fourth");
  stored(fourth);
  EXPECT_EQ(state().recent_ids.front(), fourth);
  with([&](UiState& s) { show_strip(s, target_); });
  EXPECT_EQ(results().front(), fourth);
  EXPECT_EQ(strip().get(TextProperty::CountText), "5 of 5 clips");
}

TEST_F(Events, PasteOutcomesAndNoticesShowInTheToastWhileTheStripIsHidden) {
  open();
  struct Case {
    roziv::PasteOutcome outcome;
    bool paste_to_active_app;
    std::string message;  // empty: nothing shown
    bool warning;
  };
  using enum roziv::PasteOutcome;
  const Case cases[] = {
      {Pasted, true, "", false},
      {Copied, true, "Copied to the clipboard. Press Ctrl+V to paste it.", false},
      {Copied, false, "Copied to the clipboard", false},
      {TargetElevated, true, "Copied. The target app runs as administrator, so press Ctrl+V there.", true},
      {FocusFailed, true, "Copied. Couldn't switch back to the previous window, so press Ctrl+V there.", true},
      {Failed, true, "Couldn't paste that item.", true},
  };
  hide();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (toast()) toast()->hide();
    app_->settings_value.paste_to_active_app = c.paste_to_active_app;
    dispatch({roziv::AppEvent::PasteDone{c.outcome}});
    if (c.message.empty()) {
      EXPECT_TRUE(!toast() || !toast()->shown());
      continue;
    }
    ASSERT_NE(toast(), nullptr);
    EXPECT_TRUE(toast()->shown());
    EXPECT_EQ(toast()->message(), c.message);
    EXPECT_EQ(toast()->warning(), c.warning);
  }
  // A notice of the application: the toast with the warning look while
  // hidden, the pill while the strip shows (and no toast).
  toast()->hide();
  dispatch({roziv::AppEvent::Notice{"Settings file has an error"}});
  EXPECT_TRUE(toast()->shown());
  EXPECT_TRUE(toast()->warning());
  toast()->hide();
  with([&](UiState& s) { show_strip(s, target_); });
  dispatch({roziv::AppEvent::Notice{"Settings file has an error"}});
  EXPECT_EQ(notice(), "Settings file has an error");
  EXPECT_FALSE(toast()->shown());
}

// A notice of the program's start came before any window: it waits for the
// strip's first opening instead of a toast nobody sees, and shows once.
TEST_F(Events, AStartNoticeWaitsForTheStripToOpen) {
  start();
  const std::string error = "Settings file has an error, using defaults: TOML parse error at line 2, column 22";
  dispatch({roziv::AppEvent::Notice{error, true}});
  EXPECT_TRUE(!toast() || !toast()->shown());
  with([&](UiState& s) { show_strip(s, target_); });
  EXPECT_EQ(notice(), error);
  hide();
  with([&](UiState& s) { show_strip(s, target_); });
  EXPECT_EQ(notice(), "") << "shown once";

  // Any other notice of a hidden strip is the toast's at once.
  hide();
  dispatch({roziv::AppEvent::Notice{"Couldn't save that copy"}});
  ASSERT_NE(toast(), nullptr);
  EXPECT_TRUE(toast()->shown());
  with([&](UiState& s) { show_strip(s, target_); });
  EXPECT_EQ(notice(), "");
}

TEST_F(Events, TheToastSitsOnThePasteTargetsMonitorForFourSecondsFromItsLastNotice) {
  // The target on the 144 dpi monitor to the right.
  SetWindowPos(target_, nullptr, 2200, 100, 800, 600, SWP_NOZORDER);
  open();
  hide();
  dispatch({roziv::AppEvent::Notice{"first"}});
  ASSERT_NE(toast(), nullptr);
  EXPECT_EQ(toast()->native_geometry(), (NativeRect{1920 + (1920 - 780) / 2, 1040 - 36 - 90, 780, 90}));
  EXPECT_TRUE(toast()->get(ThemeFlag::Dark));
  // A non-activating tool window with round corners, and the window in
  // front keeps the focus.
  HWND hwnd = reinterpret_cast<HWND>(toast()->native_handle());
  const auto info = ctl::window_info(hwnd);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->ex_style & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW), DWORD(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));
  EXPECT_FALSE(info->ex_style & WS_EX_APPWINDOW);
  EXPECT_EQ(ctl::dwm_record(hwnd).attributes.at(DWMWA_WINDOW_CORNER_PREFERENCE), DWORD(DWMWCP_ROUND));
  EXPECT_NE(GetForegroundWindow(), hwnd);
  // Owned, like the strip, by the program's hidden window: no taskbar button.
  const HWND owner = GetWindow(hwnd, GW_OWNER);
  EXPECT_NE(owner, nullptr);
  EXPECT_EQ(owner, GetWindow(reinterpret_cast<HWND>(strip().native_handle()), GW_OWNER));
  EXPECT_FALSE(IsWindowVisible(owner));
  toolkit_.advance(3000ms);
  dispatch({roziv::AppEvent::Notice{"second"}});
  EXPECT_EQ(toast()->message(), "second");
  toolkit_.advance(3500ms);
  EXPECT_TRUE(toast()->shown()) << "4 s from the second notice";
  toolkit_.advance(500ms);
  EXPECT_FALSE(toast()->shown());
  EXPECT_EQ(toast()->shows(), 2) << "made once, shown again";

  // Without a paste target: the monitor under the cursor.
  with([](UiState& s) { s.paste_target = nullptr; });
  ctl::set_cursor_pos(POINT{300, 300});
  dispatch({roziv::AppEvent::Notice{"third"}});
  EXPECT_EQ(toast()->native_geometry(), (NativeRect{700, 956, 520, 60}));
}

TEST(ToastRect, SizedByTheMonitorsScaleCentredAboveTheBottom) {
  struct Case {
    WorkArea area;
    NativeRect want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040, 96}, {700, 956, 520, 60}},
      {{0, 0, 1920, 1040, 144}, {570, 914, 780, 90}},   // 150 %: 36 px above the bottom
      {{0, 0, 1920, 1040, 120}, {635, 935, 650, 75}},   // 125 %: margin 30
      {{-1920, 40, 0, 1080, 96}, {-1220, 996, 520, 60}},  // a monitor to the left, taskbar on top
      {{0, 0, 400, 300, 96}, {-60, 216, 520, 60}},      // narrower than the toast
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area.dpi);
    EXPECT_EQ(toast_rect(c.area), c.want);
  }
}

TEST_F(Events, TheTrayIconTogglesButNotRightAfterTheStripHidByLosingTheFocus) {
  add_text("clip");
  start();
  menu(d2idu::TrayAction::Open);
  EXPECT_TRUE(state().visible);
  shell(d2idu::ShellEvent::TrayActivated{});
  EXPECT_FALSE(state().visible);
  shell(d2idu::ShellEvent::TrayActivated{});
  EXPECT_TRUE(state().visible);
  // The click on the tray icon took the focus first: the strip hid, and the
  // click that follows does nothing.
  ctl::set_foreground_window(target_);
  toolkit_.run_pending();
  ASSERT_FALSE(state().visible);
  shell(d2idu::ShellEvent::TrayActivated{});
  EXPECT_FALSE(state().visible);
  menu(d2idu::TrayAction::Open);
  EXPECT_FALSE(state().visible);
  with([](UiState& s) { s.hidden_at = std::chrono::steady_clock::now() - 401ms; });
  shell(d2idu::ShellEvent::TrayActivated{});
  EXPECT_TRUE(state().visible);
}

TEST_F(Events, TheTrayMenuPausesSwitchesAutostartOpensTheSettingsAndAbout) {
  start();
  app_->data_dir_value = dir_.path();
  menu(d2idu::TrayAction::TogglePause);
  EXPECT_TRUE(app_->paused_value);
  menu(d2idu::TrayAction::TogglePause);
  EXPECT_FALSE(app_->paused_value);
  menu(d2idu::TrayAction::ToggleAutostart);
  EXPECT_EQ(app_->autostart_toggles, 1);
  EXPECT_EQ(notice(), "") << "no notice for either";

  std::ofstream(dir_.path() / "settings.toml") << "# settings\n";
  const size_t before = ctl::shell_executions().size();
  menu(d2idu::TrayAction::Settings);
  ASSERT_EQ(ctl::shell_executions().size(), before + 1);
  EXPECT_EQ(ctl::shell_executions().back().file, ui_test::wide((dir_.path() / "settings.toml").string()));
  EXPECT_FALSE(state().visible) << "the strip is not touched";

  menu(d2idu::TrayAction::About);
  EXPECT_TRUE(state().visible);
  EXPECT_EQ(DialogKind(strip().get(NumberProperty::DialogKind)), DialogKind::About);
  menu(d2idu::TrayAction::Quit);
  EXPECT_FALSE(state().visible);
  EXPECT_TRUE(toolkit_.quit_requested());
}

TEST_F(Events, ASecondStartOpensForTheWindowInFrontWhenAPasteCanGoThere) {
  start();
  ctl::set_foreground_window(target_);
  toolkit_.run_pending();
  roziv::test::LogCapture log("roziv::ui");
  shell(d2idu::ShellEvent::ShowRequested{});
  EXPECT_TRUE(state().visible);
  EXPECT_EQ(state().paste_target, target_);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "INFO show requested");
  shell(d2idu::ShellEvent::ShowRequested{});
  EXPECT_TRUE(state().visible) << "while it shows nothing else happens";
  hide();
  // A window that cannot take a paste (a tool window) in front: the window
  // the user came from instead.
  HWND tool = ctl::add_window({.pid = 78, .class_name = u"Tool", .title = u"palette", .style = WS_VISIBLE,
                               .ex_style = WS_EX_TOOLWINDOW, .owner = nullptr, .cloaked = 0});
  ctl::set_foreground_window(tool);
  toolkit_.run_pending();
  shell(d2idu::ShellEvent::ShowRequested{});
  EXPECT_TRUE(state().visible);
  EXPECT_NE(state().paste_target, tool);
}

TEST_F(Events, ATakenHotkeyIsLoggedAndShown) {
  start();
  roziv::test::LogCapture log("roziv::ui");
  const d2idu::Hotkey hotkey{d2idu::kModControl | d2idu::kModShift, 'V'};
  shell(d2idu::ShellEvent::HotkeyUnavailable{hotkey});
  EXPECT_FALSE(state().hotkey_registered);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "WARN hotkey Ctrl+Shift+V is taken by another app");
  ASSERT_NE(toast(), nullptr);
  EXPECT_EQ(toast()->message(), "Ctrl+Shift+V is used by another app. Pick another hotkey in the settings file.");
  EXPECT_TRUE(toast()->warning());
}

// A second instance finds the hotkey taken before its strip's set-up has read
// the theme; the toast has the theme of its own moment, and so has each one
// after it while the strip stays hidden.
TEST_F(Events, EachToastHasTheThemeOfTheMomentItShows) {
  setenv("ROZIV_THEME", "light", 1);
  auto made = toolkit_.create_strip_window();
  ASSERT_TRUE(made.has_value());
  auto app = std::make_unique<ui_test::TestApp>(store_);
  app_ = app.get();
  controller_ = std::make_unique<Controller>(toolkit_, std::move(*made), std::move(app), ControllerOptions{});
  with([](UiState& s) { EXPECT_FALSE(s.strip_hwnd) << "before the start-up task"; });
  shell(d2idu::ShellEvent::HotkeyUnavailable{{d2idu::kModControl | d2idu::kModShift, 'V'}});
  ASSERT_NE(toast(), nullptr);
  EXPECT_TRUE(toast()->shown());
  EXPECT_FALSE(toast()->get(ThemeFlag::Dark));
  EXPECT_FALSE(strip().get(ThemeFlag::Dark)) << "the set-up since";

  setenv("ROZIV_THEME", "dark", 1);
  dispatch({roziv::AppEvent::Notice{"later"}});
  EXPECT_TRUE(toast()->get(ThemeFlag::Dark));
  EXPECT_FALSE(state().dark) << "the hidden strip follows at its next show";
}

}  // namespace

// The application object in-process: a real store in a temporary data folder,
// the real watcher, capture worker and shell thread on the stand-in, and the
// test playing both the user (tray, menu, hotkey, settings editor, log-off)
// and the owner's event loop.

#include "roziv/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "d2idu/formats.h"
#include "d2idu/instance.h"
#include "d2idu/registry.h"
#include "roziv/capture_support.h"
#include "roziv/paths.h"
#include "test_support/temp_dir.h"
#include "test_support/threads.h"
#include "test_support/wait.h"
#include "v2uvad/store/store.h"

namespace roziv {
namespace {

namespace ctl = win32::testctl;
namespace fs = std::filesystem;
using namespace test;

// The per-user list of commands that Windows runs at log-on.
constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr UINT kCtrlShift = d2idu::kModControl | d2idu::kModShift;
constexpr UINT kWinAlt = d2idu::kModWin | d2idu::kModAlt;
constexpr DWORD kEditorPid = 700;

// Asks for the size first and for the data second. A failure of either call gives nullopt, so the
// tests read nullopt as "no such value".
std::optional<std::string> run_value(std::string_view name) {
  std::vector<WCHAR> key = d2idu::to_wide(kRunKey), value = d2idu::to_wide(name);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.data(), value.data(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != 0) {
    return std::nullopt;
  }
  Bytes bytes(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.data(), value.data(), RRF_RT_REG_SZ, nullptr, bytes.data(), &size) != 0) {
    return std::nullopt;
  }
  return d2idu::text_from_utf16(bytes);
}

// Binary mode keeps line ends as written, because tests compare the whole file with
// settings_file_text. A file that cannot be opened reads as empty.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The test program's own path, as GetModuleFileNameW gives it.
std::string own_exe_text() {
  std::vector<WCHAR> own(4096);
  // The call returns the number of units written without the terminator, so the resize cuts the
  // buffer to the bare path.
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return d2idu::text_from_wide(std::span<const WCHAR>(own.data(), own.size()));
}

std::u16string u16(std::string_view text) {
  std::vector<WCHAR> wide = d2idu::to_wide(text);
  // The last unit is the terminating zero, which must not become part of the string.
  return std::u16string(wide.begin(), wide.end() - 1);
}

// Null when the event holds another alternative. The pointer refers into the event and is good
// only as long as it lives.
template <typename T>
const T* as(const AppEvent& event) {
  return std::get_if<T>(&event.value);
}
// Shell events are a variant inside a variant, so both layers have to match; otherwise the result
// is null.
template <typename T>
const T* shell_as(const AppEvent& event) {
  const auto* shell = as<AppEvent::Shell>(event);
  return shell ? std::get_if<T>(&shell->event.value) : nullptr;
}

// Runs an App against the simulated system behind ctl. The sink passed to App::start pushes its
// events into events_, and next_event takes them out on the test thread, parking in kept_ what the
// test did not ask for, so events can be awaited in another order than they came. Files, processes
// and held hotkeys that the start should meet have to be set up before calling start.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    ctl::set_session_dir(root_.path() / "session");
    ::setenv("LOCALAPPDATA", (root_.path() / "local").c_str(), 1);
    // LOCALAPPDATA has to point into the temporary folder by now, so that the default data folder
    // lies inside it.
    data_dir_ = default_data_dir();
    settings_path_ = data_dir_ / "settings.toml";
  }

  void TearDown() override {
    // The App goes first, because its threads still use the simulated system that the reset
    // clears.
    app_.reset();
    ctl::reset();
    ::unsetenv("LOCALAPPDATA");
  }

  // A failed assertion in here leaves just this helper: the test goes on with app_ unchanged,
  // which is null on the first start.
  void start(bool paused = false, App::Hooks hooks = {}) {
    // The sink copies the shared pointers and not the fixture, so an event sent from another
    // thread does not depend on the fixture's own members.
    auto sink = [events = events_, last = last_stored_](AppEvent e) {
      if (as<AppEvent::Worker>(e)) *last = std::chrono::steady_clock::now();
      events->push(std::move(e));
    };
    auto started = App::start(data_dir_, sink, paused, std::move(hooks));
    ASSERT_TRUE(started.has_value()) << started.error();
    app_ = std::move(*started);
  }

  // The next event that `want` accepts; the others are kept for later.
  template <typename Want>
  std::optional<AppEvent> next_event(Want want, std::chrono::milliseconds timeout = 10s) {
    // Parked events are searched first and in order of arrival, so one passed over by an earlier
    // wait is still found.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (want(*it)) {
        AppEvent e = std::move(*it);
        kept_.erase(it);
        return e;
      }
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // The timeout covers the whole wait and not each event, so the rest is worked out again
      // after every event that was not wanted. Rounding down can give 0 ms just before the
      // deadline, which the max below lifts to 1 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<AppEvent> e = events_->next(std::max(left, 1ms));
      if (!e) break;
      if (want(*e)) return e;
      kept_.push_back(std::move(*e));
    }
    return std::nullopt;
  }
  // Stored reports that arrived so far.
  int stored_so_far() {
    // Moves what the inbox holds into kept_, then removes and counts the Worker events there. A
    // second call therefore counts newer ones only, and events of other kinds stay available to
    // next_event.
    int n = 0;
    for (AppEvent& e : events_->drain()) kept_.push_back(std::move(e));
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (as<AppEvent::Worker>(*it)) {
        ++n;
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
    return n;
  }
  // Takes one report per call, the oldest first; nullopt means none came within the default ten
  // seconds.
  std::optional<Stored> next_stored() {
    auto e = next_event([](const AppEvent& e) { return as<AppEvent::Worker>(e) != nullptr; });
    return e ? std::optional(as<AppEvent::Worker>(*e)->stored) : std::nullopt;
  }
  // Stops once 50 ms pass without another notice, so expecting an empty list costs that wait. The
  // notices returned are used up.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    while (auto e = next_event([](const AppEvent& e) { return as<AppEvent::Notice>(e) != nullptr; }, 50ms)) {
      out.push_back(as<AppEvent::Notice>(*e)->text);
    }
    return out;
  }

  // Another program copies; returns once the watcher has read it.
  void copy(const std::vector<ctl::Format>& formats, std::optional<DWORD> pid = std::nullopt) {
    DWORD seq = ctl::copy(formats, pid);
    // Without this wait a following copy could replace the clipboard before this one was read. The
    // space after the number keeps seq 1 from matching seq 12.
    ASSERT_TRUE(log_.wait_for(fmt::format("DEBUG d2idu::watcher: clipboard read: seq {} ", seq)));
  }

  // The user saves settings.toml in an editor; each save gets a later time stamp.
  void save_settings(std::string_view text) {
    {
      std::ofstream out(settings_path_, std::ios::binary | std::ios::trunc);
      out << text;
    }
    // The stream is closed by now, as a later flush would stamp the file anew. Two quick saves
    // could share a time stamp and look like one, so the first save lies one second ahead of the
    // clock, the second two, and so on.
    fs::last_write_time(settings_path_, fs::file_time_type::clock::now() + std::chrono::seconds(++saves_));
  }
  void save_settings(const Settings& settings) { save_settings(*settings_file_text(settings)); }

  // Passes over icons whose window is gone, so a leftover icon does not count as the tray.
  std::optional<ctl::TrayIcon> tray() {
    for (const ctl::TrayIcon& icon : ctl::tray_icons()) {
      if (icon.window_alive) return icon;
    }
    return std::nullopt;
  }
  // Waits until the tray's tooltip reads `tip` (tray updates are posted).
  bool wait_for_tip(std::u16string_view tip) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto icon = tray(); icon && icon->tip == tip) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Opens the tray menu, reads it and presses Escape.
  std::optional<ctl::OpenMenu> look_at_menu() {
    if (!ctl::right_click_tray()) return std::nullopt;
    // Escape closes the menu without a choice, so a look leaves nothing to act on.
    return ctl::answer_menu(ctl::kMenuEscape);
  }
  // An id that is not in the menu records a failure as well as returning false, so an EXPECT_FALSE
  // on the result cannot hide a missing item.
  static bool checked(const ctl::OpenMenu& menu, UINT id) {
    for (const ctl::MenuItem& item : menu.items) {
      if (item.id == id) return item.checked();
    }
    ADD_FAILURE() << "no menu item " << id;
    return false;
  }

  // The user chooses `action` in the tray menu; the test, as the owner's
  // loop, receives the event and acts on it as the headless loop does.
  void choose(d2idu::TrayAction action) {
    ASSERT_TRUE(ctl::right_click_tray());
    // The action's value doubles as the menu item's id, which is how the tests come to look up 101
    // for pausing and 102 for autostart.
    ASSERT_TRUE(ctl::answer_menu(static_cast<UINT>(action)));
    auto e = next_event([&](const AppEvent& e) {
      auto* menu = shell_as<d2idu::ShellEvent::Menu>(e);
      return menu && menu->action == action;
    });
    ASSERT_TRUE(e.has_value()) << "no menu event";
    // These two actions are carried out here; for any other the event is taken and nothing
    // follows.
    if (action == d2idu::TrayAction::TogglePause) app_->set_paused(!app_->paused());
    if (action == d2idu::TrayAction::ToggleAutostart) app_->toggle_autostart();
  }

  // A failed query gives -1, which cannot be mistaken for an empty store. The store has to be
  // open: after end_session the pointer is null.
  int64_t clips() {
    auto stats = app_->store()->stats();
    return stats ? stats->clips : -1;
  }

  // The program runs as the installed copy from now on (until the reset).
  static void run_as_installed() {
    // Gives this very process the installed copy's path as its image path. Call it before start
    // where the start itself has to see it.
    ctl::add_process(GetCurrentProcessId(), {.image_path = u16(path_text(*installed_exe_path()))});
  }
  // The pointer refers into menu.items, so the menu must outlive it. A missing id records a
  // failure and gives null.
  static const ctl::MenuItem* item(const ctl::OpenMenu& menu, UINT id) {
    for (const ctl::MenuItem& item : menu.items) {
      if (item.id == id) return &item;
    }
    ADD_FAILURE() << "no menu item " << id;
    return nullptr;
  }

  test_support::TempDir root_;
  fs::path data_dir_;
  fs::path settings_path_;
  LogRecorder log_;
  std::shared_ptr<Inbox<AppEvent>> events_ = std::make_shared<Inbox<AppEvent>>();
  // When the last Stored report reached the sink (written on the worker, read after it ended).
  std::shared_ptr<std::chrono::steady_clock::time_point> last_stored_ =
      std::make_shared<std::chrono::steady_clock::time_point>();
  // Events taken from the inbox while waiting for another kind, in order of arrival.
  std::deque<AppEvent> kept_;
  std::unique_ptr<App> app_;
  int saves_ = 0;
};

// ---- start, the tray, the hotkey ------------------------------------------------------------

TEST_F(AppTest, StartWritesTheDefaultsAndCapturesEveryCopyWithItsApplication) {
  // Process 77 is named as the source of the copy below, and of its full path just the file name
  // is expected on the card.
  ctl::add_process(77, {.image_path = u"C:\\Apps\\notes.exe"});
  start();
  EXPECT_EQ(read_file(settings_path_), *settings_file_text(settings_default()));
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(log_.count("INFO roziv::app: store opened in "), 1u);

  copy({text_format("first copy")}, 77);
  std::optional<Stored> stored = next_stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->is_new);
  auto cards = app_->store()->load_cards(std::vector<int64_t>{stored->id});
  ASSERT_TRUE(cards && cards->size() == 1);
  EXPECT_EQ((*cards)[0].preview, "first copy");
  EXPECT_EQ((*cards)[0].exe_name, "notes.exe");

  std::optional<ctl::TrayIcon> icon = tray();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->tip, u"Roziv \u2014 Ctrl+Shift+V");
  EXPECT_EQ(icon->icon_width, 16u);
}

TEST_F(AppTest, TrayIconSizeFollowsTheSystemDpi) {
  // The table fits dpi / 6 rounded down, raised to the next of 16, 20, 24, 32, 40 and 48 and
  // capped at 48. So 101 gives 16 and stays there, 102 gives 17 and takes 20, and 150 gives 25 and
  // takes 32.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 16},   {96, 16},  {101, 16}, {102, 20}, {120, 20},
                                                 {125, 20}, {126, 24}, {144, 24}, {149, 24}, {150, 32},
                                                 {168, 32}, {192, 32}, {197, 32}, {198, 40}, {245, 40},
                                                 {246, 48}, {288, 48}, {1000, 48}};
  for (auto [dpi, size] : cases) EXPECT_EQ(tray_icon_size(dpi), size) << dpi << " dpi";

  // Set before the start that creates the icon; 144 / 6 = 24 is one of the sizes exactly.
  ctl::set_system_dpi(144);
  start();
  std::optional<ctl::TrayIcon> icon = tray();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->icon_width, 24u);
  EXPECT_EQ(icon->icon_height, 24u);
}

TEST_F(AppTest, StartedPausedTheWatcherReadsNothingAndTheTraySaysSo) {
  run_as_installed();  // where "Start with Windows" can be checked
  start(true);
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 paused"));
  std::optional<ctl::OpenMenu> menu = look_at_menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_TRUE(checked(*menu, 101));
  EXPECT_TRUE(checked(*menu, 102));

  // Made straight through ctl, because the fixture's copy would fail waiting for the very log line
  // that must not appear here.
  DWORD seq = ctl::copy({text_format("not captured")});
  EXPECT_FALSE(log_.wait_for(fmt::format("DEBUG d2idu::watcher: clipboard read: seq {} ", seq), 100ms));
}

TEST_F(AppTest, PauseAndResumeFromTheTrayMenu) {
  start();
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 Ctrl+Shift+V"));

  choose(d2idu::TrayAction::TogglePause);
  EXPECT_TRUE(app_->paused());
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 paused"));
  std::optional<ctl::OpenMenu> menu = look_at_menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_TRUE(checked(*menu, 101));
  EXPECT_EQ(log_.count("INFO roziv::app: capturing paused"), 1u);
  // Still on the clipboard when capturing resumes, which must not pick it up; the clip count at
  // the end tells.
  ctl::copy({text_format("copied while paused")});

  choose(d2idu::TrayAction::TogglePause);
  EXPECT_FALSE(app_->paused());
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 Ctrl+Shift+V"));
  menu = look_at_menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_FALSE(checked(*menu, 101));
  EXPECT_EQ(log_.count("INFO roziv::app: capturing resumed"), 1u);

  copy({text_format("copied after resuming")});
  std::optional<Stored> stored = next_stored();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(clips(), 1) << "the copy made while paused was never read";
}

TEST_F(AppTest, UnparsableHotkeyRegistersCtrlShiftVAndTheTooltipShowsTheText) {
  Settings settings = settings_default();
  settings.hotkey = "Ctrl+Shift";
  // The start would create the folder, but the file has to be in it beforehand.
  fs::create_directories(data_dir_);
  save_settings(settings);
  start();
  EXPECT_EQ(notices(), std::vector<std::string>{"Unknown hotkey \"Ctrl+Shift\", using Ctrl+Shift+V"});
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 Ctrl+Shift"));
  ASSERT_TRUE(ctl::press_hotkey(kCtrlShift, 'V'));
  EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::Hotkey>(e) != nullptr; }));
}

// A settings error tells the user where it is in one line and the log the
// whole message with the file's path, at start-up as on a reload.
TEST_F(AppTest, ASettingsErrorIsOneLineForTheUserAndWholeInTheLog) {
  auto next_notice = [&] {
    auto e = next_event([](const AppEvent& e) { return as<AppEvent::Notice>(e) != nullptr; });
    return e ? std::optional(*as<AppEvent::Notice>(*e)) : std::nullopt;
  };
  // Loads the file again to get the full message, so it has to be called while the broken text is
  // still in place.
  auto whole_error = [&] { return "WARN roziv::app: settings: " + Settings::load(settings_path_).error.value_or(""); };
  fs::create_directories(data_dir_);
  save_settings("hotkey = \"Win+Alt+V\"\nstart_with_windows = \"yes\"\n");
  start();
  std::optional<AppEvent::Notice> notice = next_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, "Settings file has an error, using defaults: TOML parse error at line 2, column 22");
  EXPECT_TRUE(notice->at_start) << "it waits for the window";
  EXPECT_EQ(log_.matching("WARN roziv::app: settings: "), std::vector<std::string>{whole_error()});
  EXPECT_NE(whole_error().find(settings_path_.string() + ": TOML parse error at line 2, column 22\n"),
            std::string::npos);
  EXPECT_EQ(app_->settings()->copy(), settings_default());

  // A good reload comes first, so that the previous settings differ from the defaults and keeping
  // the one cannot pass for falling back to the other.
  Settings win_alt = settings_default();
  win_alt.hotkey = "Win+Alt+V";
  save_settings(win_alt);
  app_->reload_settings_if_changed();
  save_settings("hotkey = \"Ctrl+F12\"\nkeep_history = \"often\"\n");
  // Drops the warning from the start, so the match below finds the reload's alone.
  log_.clear();
  app_->reload_settings_if_changed();
  notice = next_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text, "Settings file has an error, keeping previous settings: TOML parse error at line 2, column 16");
  EXPECT_FALSE(notice->at_start);
  EXPECT_EQ(log_.matching("WARN roziv::app: settings: "), std::vector<std::string>{whole_error()});
  EXPECT_EQ(app_->settings()->copy(), win_alt);
}

TEST_F(AppTest, HotkeyHeldByAnotherProgramGivesHotkeyUnavailable) {
  // Taken before the start, so the App's own registration meets a combination already in use.
  ASSERT_TRUE(ctl::hold_hotkey(kCtrlShift, 'V'));
  start();
  auto e = next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::HotkeyUnavailable>(e) != nullptr; });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(shell_as<d2idu::ShellEvent::HotkeyUnavailable>(*e)->hotkey, (d2idu::Hotkey{kCtrlShift, 'V'}));
  // Modifiers 6 is control, 2, plus shift, 4; 86 is the code of the letter V.
  EXPECT_EQ(debug_text(*e), "Shell(HotkeyUnavailable(Hotkey { modifiers: 6, vk: 86 }))");
  ctl::release_hotkey(kCtrlShift, 'V');
}

TEST_F(AppTest, ARestartedTaskbarGetsTheIconBackWithTheCurrentTooltip) {
  start();
  // Paused first, so that the restored icon has to show the current tooltip and not the one it was
  // created with.
  choose(d2idu::TrayAction::TogglePause);
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 paused"));
  const std::vector<uint8_t> pixels = tray()->icon_bgra;
  ASSERT_FALSE(pixels.empty());

  ctl::restart_shell();
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 paused"));
  EXPECT_EQ(tray()->icon_bgra, pixels);
  // The new icon must also be tied to the shell window, so a click on it still has to arrive as an
  // event.
  ASSERT_TRUE(ctl::click_tray());
  EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::TrayActivated>(e) != nullptr; }));
}

TEST_F(AppTest, WmCloseFromOutsideAsksTheOwnerAndTakesNothingDown) {
  start();
  // The class name is derived from the data folder, so the message goes to this test's own shell
  // window.
  ASSERT_TRUE(ctl::post_close(u16(instance_names(data_dir_).shell_class)));
  ASSERT_TRUE(
      next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::QuitRequested>(e) != nullptr; }));

  // Until the owner acts on it, the instance runs on whole.
  ASSERT_TRUE(tray().has_value());
  EXPECT_TRUE(ctl::press_hotkey(kCtrlShift, 'V'));
  EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::Hotkey>(e) != nullptr; }));
  EXPECT_TRUE(post_instance_request(instance_names(data_dir_).shell_class, d2idu::InstanceRequest::Show));
  EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::ShowRequested>(e) != nullptr; }));
  copy({text_format("still captured")});
  EXPECT_TRUE(next_stored().has_value());

  // The owner quits: nothing is left behind.
  app_.reset();
  EXPECT_TRUE(ctl::tray_icons().empty()) << "no ghost icon";
  // Holding succeeds only if nobody has the combination registered, which shows that the App gave
  // it up.
  EXPECT_TRUE(ctl::hold_hotkey(kCtrlShift, 'V')) << "the hotkey is free";
  ctl::release_hotkey(kCtrlShift, 'V');
  for (std::string_view name : {"q2-worker", "q2-clipboard", "q2-shell"}) {
    EXPECT_EQ(test_support::threads_left(name), std::vector<std::string>{}) << name;
  }
}

TEST_F(AppTest, WhileTheTrayMenuIsOpenUpdatesTheHotkeyAndTheDropGoThrough) {
  start();
  // Counted before the menu opens, so the comparison at the end shows that this menu's handle was
  // destroyed too.
  const size_t menus = ctl::live_handles().menus;
  ASSERT_TRUE(ctl::right_click_tray());
  // Without this wait the calls below could be handled before the menu's loop runs and would show
  // nothing about it.
  ASSERT_TRUE(ctl::wait_for_menu());

  // The menu's nested loop takes the tray update, the new hotkey and its press.
  app_->set_paused(true);
  Settings settings = settings_default();
  settings.hotkey = "Win+Alt+V";
  save_settings(settings);
  app_->reload_settings_if_changed();
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 paused"));
  // Tried repeatedly, because the shell thread may register the new hotkey only after the reload
  // has returned.
  ASSERT_TRUE(test_support::wait_until([] { return ctl::press_hotkey(kWinAlt, 'V'); }))
      << "the new hotkey was registered while the menu was open";
  EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::Hotkey>(e) != nullptr; }));
  // A wait of 0 ms asks just whether the menu is open at this moment.
  EXPECT_TRUE(ctl::wait_for_menu(0ms)) << "the menu is still open";

  // The owner quits with the menu still open.
  app_.reset();
  EXPECT_TRUE(ctl::tray_icons().empty()) << "no ghost icon";
  EXPECT_FALSE(ctl::wait_for_menu(50ms));
  EXPECT_EQ(ctl::live_handles().menus, menus);
  EXPECT_TRUE(ctl::hold_hotkey(kWinAlt, 'V')) << "the hotkey is free";
  ctl::release_hotkey(kWinAlt, 'V');
  for (std::string_view name : {"q2-worker", "q2-clipboard", "q2-shell"}) {
    EXPECT_EQ(test_support::threads_left(name), std::vector<std::string>{}) << name;
  }
}

// ---- settings reloads -----------------------------------------------------------------------

TEST_F(AppTest, ReloadAppliesWhatChangedInTheFile) {
  start();
  // The steps build on one another: each starts from the file and the registered hotkey that the
  // one before left, so their order matters. An empty tip or hotkey means the step does not check
  // it.
  struct Step {
    std::string name;
    std::function<void()> edit;
    std::vector<std::string> notices;  // prefixes
    bool reloaded;                     // "settings reloaded" logged
    std::optional<std::u16string> tip;
    std::optional<std::pair<UINT, UINT>> hotkey;  // registered afterwards
  };
  Settings win_alt = settings_default();
  win_alt.hotkey = "Win+Alt+V";
  Settings unknown = settings_default();
  unknown.hotkey = "Ctrl+Nope";
  const std::string broken = "hotkey = \n";
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, {}, false, u"Roziv \u2014 Ctrl+Shift+V", std::pair{kCtrlShift, UINT{'V'}}},
      {"saved without changes", [&] { save_settings(settings_default()); }, {}, true, u"Roziv \u2014 Ctrl+Shift+V",
       std::pair{kCtrlShift, UINT{'V'}}},
      {"a new hotkey", [&] { save_settings(win_alt); }, {}, true, u"Roziv \u2014 Win+Alt+V",
       std::pair{kWinAlt, UINT{'V'}}},
      {"a hotkey that does not parse keeps the registered one", [&] { save_settings(unknown); },
       {"Unknown hotkey \"Ctrl+Nope\""}, true, u"Roziv \u2014 Ctrl+Nope", std::pair{kWinAlt, UINT{'V'}}},
      {"a file with an error keeps the previous settings", [&] { save_settings(broken); },
       {"Settings file has an error, keeping previous settings: "}, false, u"Roziv \u2014 Ctrl+Nope",
       std::pair{kWinAlt, UINT{'V'}}},
      {"the same broken file is not read again", [] {}, {}, false, std::nullopt, std::nullopt},
      {"a deleted file gives the defaults without a notice", [&] { fs::remove(settings_path_); }, {}, true,
       u"Roziv \u2014 Ctrl+Shift+V", std::pair{kCtrlShift, UINT{'V'}}},
      {"and nothing more until it exists again", [] {}, {}, false, std::nullopt, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Cleared for each step, so the count below covers this reload alone.
    log_.clear();
    step.edit();
    app_->reload_settings_if_changed();
    std::vector<std::string> got = notices();
    ASSERT_EQ(got.size(), step.notices.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(step.notices[i])) << got[i];
    EXPECT_EQ(log_.count("INFO roziv::app: settings reloaded"), step.reloaded ? 1u : 0u);
    if (step.tip) {
      EXPECT_TRUE(wait_for_tip(*step.tip));
    }
    if (step.hotkey) {
      // The press works only for a registered combination, which tells the registered hotkey from
      // the displayed one: after "Ctrl+Nope" the tooltip changes while Win+Alt+V still answers.
      ASSERT_TRUE(ctl::press_hotkey(step.hotkey->first, step.hotkey->second));
      EXPECT_TRUE(next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::Hotkey>(e) != nullptr; }));
    }
  }
  EXPECT_FALSE(fs::exists(settings_path_)) << "a reload never writes the file";
  EXPECT_EQ(app_->settings()->copy(), settings_default());
}

TEST_F(AppTest, ChangedKeepHistoryRunsRetentionAtOnce) {
  {
    // The store gets a clock set back three days of 86,400,000 ms, which dates the clip. The
    // enclosing block closes this store before the App opens the same folder.
    auto clock = std::make_shared<base::ManualClock>(base::now_ms() - 3 * 86'400'000);
    auto store = v2uvad::ClipStore::open(data_dir_, {}, clock);
    ASSERT_TRUE(store.has_value());
    v2uvad::CapturedClip clip;
    clip.text = "three days old";
    ASSERT_TRUE((*store)->ingest(std::move(clip)));
  }
  start();
  // Still there after the start, so its removal below is the work of the reload.
  EXPECT_EQ(clips(), 1);

  Settings settings = settings_default();
  settings.keep_history = KeepHistory::Day;
  save_settings(settings);
  app_->reload_settings_if_changed();
  // The removal may still be under way when the reload returns, so the clips are counted only
  // after this line is logged.
  ASSERT_TRUE(log_.wait_for("INFO roziv::capture: retention removed 1 clips"));
  EXPECT_EQ(clips(), 0);

  settings.keep_history = KeepHistory::Forever;
  save_settings(settings);
  app_->reload_settings_if_changed();
  // Storing a probe gives a retention run asked for by this reload time to reach the log; the
  // count must still be that of the one earlier run.
  copy({text_format("probe")});
  ASSERT_TRUE(next_stored());
  EXPECT_EQ(log_.count("INFO roziv::capture: retention"), 1u);
}

TEST_F(AppTest, AnEditSavedWhileTheFileIsReadIsReadAtTheNextReload) {
  Settings edited = settings_default();
  edited.hotkey = "Win+Alt+V";
  // Only the first read is overtaken by an edit. Saving at each read would make the file newer
  // every time.
  int reads = 0;
  App::Hooks hooks;
  hooks.after_settings_read = [&] {
    // The user saves between our read and the look at the time stamp.
    if (++reads == 1) save_settings(edited);
  };
  fs::create_directories(data_dir_);
  save_settings(settings_default());
  start(false, std::move(hooks));
  // The first read saw the defaults. If the App had remembered the edited file's time stamp along
  // with them, the reload below would find nothing new.
  EXPECT_EQ(app_->settings()->copy().hotkey, "Ctrl+Shift+V");

  app_->reload_settings_if_changed();
  EXPECT_EQ(app_->settings()->copy().hotkey, "Win+Alt+V");
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 Win+Alt+V"));
  EXPECT_TRUE(ctl::press_hotkey(kWinAlt, 'V'));
}

// ---- autostart ------------------------------------------------------------------------------

TEST_F(AppTest, ToggleAutostartTakesInTheUsersEditsFirst) {
  // Any other copy would have the toggle refused.
  run_as_installed();
  start();
  Settings edited = settings_default();
  edited.hotkey = "Win+Alt+V";
  edited.keep_history = KeepHistory::Week;
  // The extra line shows what a save does to the file: it is written afresh from the settings, so
  // the note is gone from the text compared below, while the edited values are kept.
  save_settings("# my own note\n" + *settings_file_text(edited));

  choose(d2idu::TrayAction::ToggleAutostart);
  Settings expected = edited;
  // The edit left this at its default of true, so one toggle gives false.
  expected.start_with_windows = false;
  EXPECT_EQ(read_file(settings_path_), *settings_file_text(expected));
  EXPECT_EQ(app_->settings()->copy(), expected);
  EXPECT_EQ(log_.count("INFO roziv::app: settings reloaded"), 1u);
  ASSERT_TRUE(wait_for_tip(u"Roziv \u2014 Win+Alt+V"));
  std::optional<ctl::OpenMenu> menu = look_at_menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_FALSE(checked(*menu, 102));
  EXPECT_TRUE(ctl::press_hotkey(kWinAlt, 'V'));

  // The program's own save is no edit of the user's.
  log_.clear();
  app_->reload_settings_if_changed();
  EXPECT_EQ(log_.count("INFO roziv::app: settings reloaded"), 0u);
}

TEST_F(AppTest, ToggleAutostartNeverWritesAFileThatDoesNotLoad) {
  run_as_installed();
  start();
  // A string where a switch belongs makes the load fail, and the note is the kind of text a
  // rewrite would lose.
  const std::string broken = "start_with_windows = \"yes\"\n# the user's half-done edit\n";
  save_settings(broken);

  choose(d2idu::TrayAction::ToggleAutostart);
  EXPECT_EQ(read_file(settings_path_), broken);
  std::vector<std::string> got = notices();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("Settings file has an error, keeping previous settings: ")) << got[0];
  EXPECT_EQ(log_.count("WARN roziv::app: could not save settings: "), 1u);
  EXPECT_FALSE(app_->settings()->copy().start_with_windows) << "the click still counts";

  // Clicked again before the file is mended: still not written.
  choose(d2idu::TrayAction::ToggleAutostart);
  EXPECT_EQ(read_file(settings_path_), broken);
  // In memory the two clicks went from true to false and back to true, while the file stayed as
  // the user left it.
  EXPECT_TRUE(app_->settings()->copy().start_with_windows);
}

TEST_F(AppTest, OnlyTheInstalledDefaultInstanceTouchesTheRunValue) {
  const fs::path installed = *installed_exe_path();
  std::string upper = path_text(installed);
  // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
  // the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "old" is planted before each start. A case that may write replaces it with the command,
  // switching off removes it, and a case that may not touch it leaves "old".
  struct Case {
    std::string name;
    std::string exe;
    fs::path data_dir;
    bool start_with_windows;
    std::optional<std::string> value;  // the Run value afterwards; "old" was there before
  };
  // The quotes keep a path with spaces in one piece.
  const std::string command = fmt::format("\"{}\" --background", path_text(installed));
  const std::vector<Case> cases = {
      {"installed, default folder", path_text(installed), default_data_dir(), true, command},
      {"installed in other letter case", upper, default_data_dir(), true, command},
      {"installed, switched off", path_text(installed), default_data_dir(), false, std::nullopt},
      {"installed, the default folder spelled with a slash", path_text(installed),
       path_from_utf8(path_text(default_data_dir()) + "/"), true, command},
      {"run from elsewhere", path_text(root_.path() / "build" / "roziv.exe"), default_data_dir(), false, "old"},
      {"installed, another data folder", path_text(installed), root_.path() / "other", false, "old"},
  };
  const DWORD self = GetCurrentProcessId();
  // The real path is saved before the loop, because add_process changes what this process reports
  // as its own; it is put back at the end.
  std::vector<WCHAR> own(4096);
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted anew for each case, so a result does not carry over and "left alone" can be told
    // from "absent".
    ASSERT_TRUE(d2idu::set_autostart("Roziv", "old"));
    ctl::add_process(self, {.image_path = u16(c.exe)});
    // save_settings and start go by the fixture's paths, so they have to follow the case.
    data_dir_ = c.data_dir;
    settings_path_ = data_dir_ / "settings.toml";
    Settings settings = settings_default();
    settings.start_with_windows = c.start_with_windows;
    fs::create_directories(data_dir_);
    save_settings(settings);
    start();
    EXPECT_EQ(run_value("Roziv"), c.value);
    // The start assigns app_ only once the new App is up, so without this reset two would run at
    // the same time.
    app_.reset();
  }
  ctl::add_process(self, {.image_path = std::u16string(own.begin(), own.end())});
}

// All four paths are passed in, so the rule is tested without an App or the registry. The place of
// the program is judged before the data folder, and an unknown path on either side counts as not
// installed: a copy that fails on both counts is told to install.
TEST(AutostartRefusal, OnlyTheInstalledCopyOnTheDefaultFolderMayAndEveryOtherSaysWhy) {
  const fs::path installed = path_from_utf8("C:\\Users\\ann\\AppData\\Local\\Programs\\Roziv\\roziv.exe");
  const fs::path elsewhere = path_from_utf8("C:\\Program Files\\Roziv\\roziv.exe");
  const fs::path data = path_from_utf8("C:\\Users\\ann\\AppData\\Local\\Roziv");
  const fs::path other = path_from_utf8("D:\\clips");
  const std::string install = "install to %LOCALAPPDATA%\\Programs\\Roziv";
  struct Case {
    std::string name;
    std::optional<fs::path> exe;
    std::optional<fs::path> installed;
    fs::path data_dir;
    std::optional<std::string> reason;  // none: allowed
  };
  const Case cases[] = {
      {"installed", installed, installed, data, std::nullopt},
      {"installed, in other letter case", path_from_utf8("c:\\users\\ANN\\appdata\\local\\programs\\roziv\\ROZIV.EXE"),
       installed, data, std::nullopt},
      {"unpacked elsewhere", elsewhere, installed, data, install},
      {"elsewhere and on another folder: the place first", elsewhere, installed, other, install},
      {"installed, on another folder", installed, installed, other, "not with --data-dir"},
      {"no LOCALAPPDATA", installed, std::nullopt, data, install},
      {"own path unknown", std::nullopt, installed, data, install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AutostartRefusal> refusal = autostart_refusal(c.exe, c.installed, c.data_dir, data);
    // From here on both are present or both absent, so the reason can be dereferenced below.
    ASSERT_EQ(refusal.has_value(), c.reason.has_value());
    if (!refusal) continue;
    EXPECT_EQ(refusal->reason, *c.reason);
    EXPECT_FALSE(refusal->detail.empty());
  }
  EXPECT_EQ(autostart_refusal(elsewhere, installed, data, data)->detail,
            "this copy runs from C:\\Program Files\\Roziv\\roziv.exe; only "
            "C:\\Users\\ann\\AppData\\Local\\Programs\\Roziv\\roziv.exe starts with Windows");
}

// Unpacked anywhere but the installed place, "Start with Windows" would do
// nothing: it is greyed with the reason, the log says why, and a switch
// asked for all the same changes neither the file nor the Run value.
TEST_F(AppTest, ACopyThatMayNotStartWithWindowsShowsWhyAndChangesNothing) {
  // Started without run_as_installed, so the test program's own path counts, which is not the
  // installed one.
  start();
  const std::string why = fmt::format("this copy runs from {}; only {} starts with Windows",
                                      own_exe_text(), path_text(*installed_exe_path()));
  EXPECT_EQ(log_.count("INFO roziv::app: autostart unavailable: " + why), 1u);
  std::optional<ctl::OpenMenu> menu = look_at_menu();
  ASSERT_TRUE(menu.has_value());
  const ctl::MenuItem* autostart = item(*menu, 102);
  ASSERT_NE(autostart, nullptr);
  EXPECT_EQ(autostart->text, u"Start with Windows (install to %LOCALAPPDATA%\\Programs\\Roziv)");
  EXPECT_FALSE(autostart->enabled());
  EXPECT_FALSE(autostart->checked()) << "the settings say true, which does nothing here";

  const std::string before = read_file(settings_path_);
  // Called directly, as a greyed item cannot be chosen from the menu.
  app_->toggle_autostart();
  EXPECT_EQ(log_.count("WARN roziv::app: Start with Windows is unavailable: " + why), 1u);
  EXPECT_EQ(read_file(settings_path_), before);
  EXPECT_TRUE(app_->settings()->copy().start_with_windows);
  EXPECT_EQ(run_value("Roziv"), std::nullopt);

  // The user switches it off in the file: the log says again why nothing changed.
  Settings off = settings_default();
  off.start_with_windows = false;
  save_settings(off);
  app_->reload_settings_if_changed();
  // The log was not cleared, so this counts the line from the start and the one from the reload.
  EXPECT_EQ(log_.count("INFO roziv::app: autostart unavailable: " + why), 2u);
  EXPECT_EQ(run_value("Roziv"), std::nullopt);
}

// ---- the end of a run -----------------------------------------------------------------------

TEST_F(AppTest, SessionEndWaitsUntilEveryQueuedCopyIsStored) {
  start();
  const auto names = instance_names(data_dir_);
  // Filled inside the block below and read after it, hence the optional.
  std::optional<std::future<ctl::SessionEnd>> ended;
  {
    // The worker is busy with something large while the copies come in.
    std::unique_lock stalled(app_->settings()->lock);
    // copy waits just for the watcher to read the clipboard, so it returns even though the worker
    // is held up by the settings lock and the clips pile up in the queue.
    for (int i = 0; i < 30; ++i) copy({text_format("queued copy " + std::to_string(i))});
    // The call comes back only when the windows have answered, so it gets a thread of its own
    // while this one plays the owner.
    ended = std::async(std::launch::async, [] { return ctl::end_session(); });
    ASSERT_TRUE(
        next_event([](const AppEvent& e) { return shell_as<d2idu::ShellEvent::SessionEnding>(e) != nullptr; }));
  }
  // The lock has to be free by now: the worker needs it to empty the queue, and this call waits
  // for the worker.
  app_->end_session();
  ctl::SessionEnd end = ended->get();
  EXPECT_TRUE(end.ending);
  bool found = false;
  for (const ctl::SessionEndAnswer& w : end.windows) {
    // Other windows may be in the list as well; the shell window is the one that has to hold back
    // its answer until the last clip is stored.
    if (w.class_name != u16(names.shell_class)) continue;
    found = true;
    EXPECT_GE(w.returned, *last_stored_) << "WM_ENDSESSION returned before the queue was stored";
  }
  EXPECT_TRUE(found);
  // Counted without waiting, so all thirty reports must have arrived before end_session returned.
  EXPECT_EQ(stored_so_far(), 30);
  EXPECT_EQ(app_->store(), nullptr);
  EXPECT_EQ(test_support::threads_left("q2-worker"), std::vector<std::string>{});
  EXPECT_EQ(test_support::threads_left("q2-clipboard"), std::vector<std::string>{});

  app_->paste({.clip_id = 1});
  auto refused = next_event([](const AppEvent& e) { return as<AppEvent::PasteDone>(e) != nullptr; }, 10ms);
  ASSERT_TRUE(refused.has_value()) << "a paste after the session ended still reports";
  EXPECT_EQ(as<AppEvent::PasteDone>(*refused)->outcome, PasteOutcome::Failed);

  app_.reset();
  // Opened again from disk, which shows that the clips were written and not just reported.
  auto store = v2uvad::ClipStore::open(data_dir_);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ((*store)->stats()->clips, 30);
}

TEST_F(AppTest, APasteReportsOnceAndTheDropWaitsForOneInFlight) {
  ctl::add_process(kEditorPid, {.image_path = u"C:\\Apps\\editor.exe"});
  ctl::ForeignWindow editor;
  editor.pid = kEditorPid;
  editor.class_name = u"Editor";
  const HWND target = ctl::add_window(editor);
  start();
  copy({text_format("pasted text")}, kEditorPid);
  std::optional<Stored> stored = next_stored();
  ASSERT_TRUE(stored.has_value());

  auto paste_done = [](const AppEvent& e) { return as<AppEvent::PasteDone>(e) != nullptr; };
  // With no target window the clip goes to the clipboard and nothing is typed, hence Copied.
  app_->paste({.clip_id = stored->id, .target = nullptr});
  std::optional<AppEvent> done = next_event(paste_done);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(as<AppEvent::PasteDone>(*done)->outcome, PasteOutcome::Copied);

  ctl::press_key(VK_LCONTROL);  // holds the next paste in its wait for the modifiers
  app_->paste({.clip_id = stored->id, .target = target});
  // Once the target is in front the paste has begun and sits in its wait, so the reset below meets
  // it in flight.
  ASSERT_TRUE(test_support::wait_until([&] { return GetForegroundWindow() == target; }));
  app_.reset();
  // The inbox belongs to the fixture, so the report can be read after the App is gone. The short
  // wait demands that it is already there.
  done = next_event(paste_done, 10ms);
  ASSERT_TRUE(done.has_value()) << "reported before the drop returned";
  EXPECT_EQ(as<AppEvent::PasteDone>(*done)->outcome, PasteOutcome::Pasted);
  for (std::string_view name : {"q2-paste", "q2-worker", "q2-clipboard", "q2-shell"}) {
    EXPECT_EQ(test_support::threads_left(name), std::vector<std::string>{}) << name << " outlived the App";
  }
  const std::vector<ctl::SentInput> sent = ctl::sent_inputs();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().inputs.size(), 4u);
  EXPECT_EQ(sent.back().foreground, target);
}

TEST_F(AppTest, DroppingTheAppJoinsEveryThreadOnceNoPasteHoldsTheWatcher) {
  start();
  // Seen running first; otherwise a misspelt name would make the later checks for its absence
  // pass.
  for (std::string_view name : {"q2-worker", "q2-clipboard", "q2-shell"}) {
    EXPECT_TRUE(test_support::thread_appears(name)) << name;
  }
  // A paste worker still holds the watcher.
  ASSERT_TRUE(app_->watcher().has_value());
  // The copy shares the watcher's thread, which ends with the last holder. It sits in a unique_ptr
  // so that the test can let go of it at a chosen moment.
  auto paste_holds = std::make_unique<d2idu::ClipboardWatcher>(*app_->watcher());
  app_.reset();
  EXPECT_EQ(test_support::threads_left("q2-worker"), std::vector<std::string>{});
  EXPECT_EQ(test_support::threads_left("q2-shell"), std::vector<std::string>{});
  EXPECT_FALSE(test_support::threads_named("q2-clipboard").empty());
  EXPECT_FALSE(tray().has_value()) << "the tray icon went with the shell thread";
  paste_holds.reset();
  EXPECT_EQ(test_support::threads_left("q2-clipboard"), std::vector<std::string>{});
}

TEST_F(AppTest, AFailedStartReturnsTheErrorAndLeavesNoThread) {
  // The store's database is a folder: the open fails after the settings.
  fs::create_directories(data_dir_ / "roziv.db");
  // Not through the fixture's start, which asserts success.
  auto started = App::start(data_dir_, [](AppEvent) {}, false);
  ASSERT_FALSE(started.has_value());
  EXPECT_FALSE(started.error().empty());

  // The data folder is a file.
  std::ofstream(root_.path() / "a file") << "x";
  started = App::start(root_.path() / "a file", [](AppEvent) {}, false);
  ASSERT_FALSE(started.has_value());
  // Compared by its beginning, because the rest of the message is not fixed here.
  EXPECT_TRUE(started.error().starts_with("Roziv could not create its data folder " + path_text(root_.path() / "a file")))
      << started.error();
  for (std::string_view name : {"q2-worker", "q2-clipboard", "q2-shell"}) {
    // One check covers both failed attempts.
    EXPECT_EQ(test_support::threads_left(name), std::vector<std::string>{}) << name;
  }
}

// ---- the reports' text forms ----------------------------------------------------------------

TEST(AppEventText, EachEventHasItsLogForm) {
  const std::pair<AppEvent, std::string> cases[] = {
      {AppEvent{AppEvent::Worker{Stored{12, true, 840}}}, "Worker(Stored { id: 12, new: true, micros: 840 })"},
      {AppEvent{AppEvent::PasteDone{PasteOutcome::TargetElevated}}, "PasteDone(TargetElevated)"},
      {AppEvent{AppEvent::Shell{d2idu::ShellEvent{d2idu::ShellEvent::Menu{d2idu::TrayAction::About}}}},
       "Shell(Menu(About))"},
      {AppEvent{AppEvent::Notice{"plain"}}, "Notice(\"plain\")"},
      {AppEvent{AppEvent::Notice{"say \"hi\" \\ now\n\tthen\r\x01\x7f\xc2\x85 end \xc3\xa9"}},
       "Notice(\"say \\\"hi\\\" \\\\ now\\n\\tthen\\r\\u{1}\\u{7f}\\u{85} end \xc3\xa9\")"},
      {AppEvent{AppEvent::Notice{std::string("nul\0inside", 10)}}, "Notice(\"nul\\0inside\")"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(debug_text(event), text);
}

}  // namespace
}  // namespace roziv

/*
 * Builds one run from a settings file, a clip store and three background parts, and takes it apart
 * again. App::start brings the parts up one by one and gives the capture worker and the shell a
 * copy of the event sink, so their reports do not touch the App. Later settings, from the file or
 * the tray switch, go into the shared settings first and then to the parts they concern. The
 * reload lock and the settings lock are taken one after the other, not nested. A start that fails
 * halfway runs the ordinary destructor, which must cope with empty members.
 */
#include "roziv/app.h"

#include <chrono>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/clock.h"
#include "base/log.h"
#include "d2idu/formats.h"
#include "d2idu/hotkey.h"
#include "d2idu/registry.h"
#include "roziv/paths.h"
#include "roziv/start_failure.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/windows.h"

namespace roziv {
namespace {

#include "roziv/tray_icons.inc"

constexpr std::string_view kTarget = "roziv::app";
constexpr std::string_view kProduct = "Roziv";
constexpr std::string_view kRunValue = "Roziv";
// Must stay the combination that App::start names in its notice about an unknown hotkey,
// Ctrl+Shift+V: 0x56 is the virtual-key code of V.
constexpr d2idu::Hotkey kDefaultHotkey{d2idu::kModControl | d2idu::kModShift, 0x56};

namespace fs = std::filesystem;

std::span<const unsigned char> tray_icon_png(uint32_t size) {
  switch (size) {
    case 16: return kTrayIcon16;
    case 20: return kTrayIcon20;
    case 24: return kTrayIcon24;
    case 32: return kTrayIcon32;
    case 40: return kTrayIcon40;
    default: return kTrayIcon48;
  }
}

// None stands for a missing file as well as for a failed query. Two such results compare equal, so
// a file that stays missing does not look changed at a reload.
std::optional<fs::file_time_type> file_mtime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// The running program's executable; none when the system does not say.
std::optional<fs::path> running_exe_path() {
  // GetModuleFileNameW cuts a path that does not fit and then returns the buffer size, so a
  // smaller result means a whole path. A path of 1500 units fails the first round and fits the
  // second; one too long for both counts as unknown.
  for (DWORD units : {DWORD{1024}, DWORD{32768}}) {
    std::vector<WCHAR> buffer(units, 0);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), units);
    if (n == 0) return std::nullopt;
    if (n < units) return path_from_utf8(d2idu::text_from_wide(std::span<const WCHAR>(buffer.data(), n)));
  }
  return std::nullopt;
}

std::optional<v2uvad::RgbaImage> tray_icon() {
  auto decoded = v2uvad::decode_png(tray_icon_png(tray_icon_size(GetDpiForSystem())));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

void expire_at_start(v2uvad::ClipStore& store, KeepHistory keep) {
  if (std::optional<int64_t> cutoff = retention_cutoff_ms(keep, base::now_ms())) (void)store.expire_clips(*cutoff);
}

// What the tray menu says in brackets when the program runs from elsewhere.
constexpr std::string_view kInstallHint = "install to %LOCALAPPDATA%\\Programs\\Roziv";

}  // namespace

// The missing values are tested first, because the later tests dereference exe and installed. The
// first test that applies gives the reason, so a copy run from elsewhere on another data folder is
// refused for its path.
std::optional<AutostartRefusal> autostart_refusal(const std::optional<fs::path>& exe,
                                                  const std::optional<fs::path>& installed, const fs::path& data_dir,
                                                  const fs::path& default_dir) {
  if (!installed) {
    return AutostartRefusal{std::string(kInstallHint), "LOCALAPPDATA is not set, so no copy is installed"};
  }
  if (!exe) {
    return AutostartRefusal{std::string(kInstallHint), "the system does not say where this copy of roziv.exe is"};
  }
  if (!base::equal_ignoring_ascii_case(path_text(*exe), path_text(*installed))) {
    return AutostartRefusal{std::string(kInstallHint),
                            fmt::format("this copy runs from {}; only {} starts with Windows", path_text(*exe),
                                        path_text(*installed))};
  }
  if (instance_key(data_dir) != instance_key(default_dir)) {
    return AutostartRefusal{"not with --data-dir",
                            fmt::format("this instance keeps its data in {}; only the one of {} starts with Windows",
                                        path_text(data_dir), path_text(default_dir))};
  }
  return std::nullopt;
}

uint32_t tray_icon_size(uint32_t dpi) {
  // The product is 96 times the wanted side in pixels, so the limits below stand for 17, 21, 25,
  // 33 and 41 pixels: an icon serves until a full pixel more is wanted. At 120 DPI 1920 gives 20;
  // at 168 DPI 2688, or 28 pixels, gives 32. A DPI of 0 counts as 96, and 64 bits keep a huge one
  // from overflowing.
  const uint64_t scaled = uint64_t{dpi < 97 ? 96 : dpi} * 16;
  if (scaled < 1632) return 16;
  if (scaled < 2016) return 20;
  if (scaled < 2400) return 24;
  if (scaled < 3168) return 32;
  if (scaled < 3936) return 40;
  return 48;
}

std::string tray_tooltip(bool paused, std::string_view hotkey_text) {
  return paused ? fmt::format("{} \u2014 paused", kProduct) : fmt::format("{} \u2014 {}", kProduct, hotkey_text);
}

std::expected<std::unique_ptr<App>, std::string> App::start(const fs::path& data_dir, EventSink events,
                                                            bool start_paused, Hooks hooks) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (!ec && !fs::is_directory(data_dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(data_folder_failure(data_dir, ec));

  // From here on an early return destroys a half-started App, and its destructor stops what is
  // already running. The constructor is private, hence no make_unique.
  std::unique_ptr<App> app(new App());
  // An empty sink becomes one that does nothing, because the callbacks below call their copies
  // without a test.
  app->events_ = events ? std::move(events) : [](AppEvent) {};
  app->hooks_ = std::move(hooks);
  app->data_dir_ = data_dir;
  app->settings_path_ = data_dir / "settings.toml";
  app->paused_ = start_paused;

  // The time stamp comes first (promise 2); when there was no file, the one
  // just written holds the defaults we loaded.
  app->settings_mtime_ = file_mtime(app->settings_path_);
  SettingsLoad loaded = load_settings_at_start(app->settings_path_);
  if (app->hooks_.after_settings_read) app->hooks_.after_settings_read();
  if (!app->settings_mtime_) app->settings_mtime_ = file_mtime(app->settings_path_);
  if (loaded.error) app->report_settings_error(loaded, true);

  const auto opening = std::chrono::steady_clock::now();
  auto opened = v2uvad::ClipStore::open(data_dir, v2uvad::StoreOptions{});
  if (!opened) return std::unexpected(store_open_failure(data_dir, opened.error()));
  base::log_info(kTarget, "store opened in {:.1f} ms",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count());
  app->store_ = std::move(*opened);
  // Has to come before the next line moves the settings away, and runs before the capture worker
  // and the watcher can add clips.
  expire_at_start(*app->store_, loaded.settings.keep_history);
  app->settings_ = std::make_shared<SharedSettings>(std::move(loaded.settings));

  auto capture = CaptureWorker::spawn(
      app->store_, app->settings_,
      [events = app->events_](const Stored& stored) { events(AppEvent{AppEvent::Worker{stored}}); },
      [events = app->events_](std::string text) { events(AppEvent{AppEvent::Notice{std::move(text)}}); });
  if (!capture) return std::unexpected(thread_start_failure("its capture worker", capture.error().message()));
  app->capture_.emplace(std::move(*capture));

  d2idu::WatcherConfig watcher_config;
  watcher_config.paused = start_paused;
  auto watcher = d2idu::ClipboardWatcher::spawn(watcher_config, app->capture_->watcher_sink());
  if (!watcher) return std::unexpected(thread_start_failure("its clipboard watcher", watcher.error().message()));
  app->watcher_.emplace(std::move(*watcher));

  const Settings settings = app->settings_->copy();
  std::optional<d2idu::Hotkey> hotkey = d2idu::parse_hotkey(settings.hotkey);
  if (!hotkey) {
    app->notice(fmt::format("Unknown hotkey \"{}\", using Ctrl+Shift+V", settings.hotkey), true);
    hotkey = kDefaultHotkey;
  }
  d2idu::ShellConfig shell_config;
  shell_config.window_class = instance_names(data_dir).shell_class;
  shell_config.tooltip = tray_tooltip(start_paused, settings.hotkey);
  shell_config.hotkey = hotkey;
  shell_config.icon = tray_icon();
  shell_config.paused = start_paused;
  shell_config.autostart = settings.start_with_windows;
  // Decided once, and ahead of sync_autostart below, which relies on it to leave the registry
  // alone.
  app->autostart_refusal_ = autostart_refusal(running_exe_path(), installed_exe_path(), data_dir, default_data_dir());
  if (app->autostart_refusal_) shell_config.autostart_unavailable = app->autostart_refusal_->reason;
  auto shell = d2idu::ShellHandle::spawn(std::move(shell_config), [events = app->events_](d2idu::ShellEvent event) {
    events(AppEvent{AppEvent::Shell{std::move(event)}});
  });
  if (!shell) return std::unexpected(thread_start_failure("its tray and hotkey thread", shell.error().message()));
  app->shell_.emplace(std::move(*shell));

  app->sync_autostart();
  return app;
}

App::~App() {
  // A paste holds the store and the watcher: none may outlive the App and
  // close them during the process's exit.
  pastes_.join_all();
  // Gives up this reference only; the capture worker has its own and still writes what is queued
  // until it is stopped below.
  store_.reset();
  settings_.reset();
  // Goes before the worker's stop, so that a watcher not held elsewhere adds nothing behind the
  // copies still to be stored.
  watcher_.reset();
  if (shell_) shell_->stop();
  shell_.reset();
  if (capture_) capture_->stop();
  capture_.reset();
  events_ = nullptr;
}

void App::notice(std::string text, bool at_start) const {
  if (events_) events_(AppEvent{AppEvent::Notice{std::move(text), at_start}});
}

void App::report_settings_error(const SettingsLoad& loaded, bool at_start) const {
  base::log_warn(kTarget, "settings: {}", loaded.error.value_or(""));
  notice(at_start ? fmt::format("Settings file has an error, using defaults: {}", loaded.error_line)
                  : fmt::format("Settings file has an error, keeping previous settings: {}", loaded.error_line),
         at_start);
}

void App::update_tray(const Settings& settings) {
  if (!shell_) return;
  shell_->send(d2idu::ShellCommand{
      d2idu::ShellCommand::UpdateTray{tray_tooltip(paused_, settings.hotkey), paused_, settings.start_with_windows}});
}

void App::set_paused(bool paused) {
  paused_ = paused;
  if (watcher_) watcher_->send(d2idu::WatcherCommand{d2idu::WatcherCommand::SetPaused{paused}});
  update_tray(settings_->copy());
  base::log_info(kTarget, "capturing {}", paused ? "paused" : "resumed");
}

std::optional<SettingsLoad> App::read_settings_if_changed_locked() {
  std::optional<fs::file_time_type> now = file_mtime(settings_path_);
  // Tests for a difference, not for a later time, so a restored older file is read too. The new
  // stamp is kept even when the load fails, which spares the user the same error at each opening
  // of the window until the file changes again.
  if (now == settings_mtime_) return std::nullopt;
  settings_mtime_ = now;
  SettingsLoad loaded = Settings::load(settings_path_);
  if (hooks_.after_settings_read) hooks_.after_settings_read();
  return loaded;
}

void App::apply_changes(const Settings& before, const Settings& now) {
  if (before.hotkey != now.hotkey) {
    // A text that does not parse sends nothing, so the hotkey in force stays; unlike at the start,
    // the default does not step in.
    if (std::optional<d2idu::Hotkey> hotkey = d2idu::parse_hotkey(now.hotkey)) {
      if (shell_) shell_->send(d2idu::ShellCommand{d2idu::ShellCommand::SetHotkey{hotkey}});
    } else {
      notice(fmt::format("Unknown hotkey \"{}\"", now.hotkey));
    }
  }
  if (before.keep_history != now.keep_history && capture_) capture_->apply_retention(now.keep_history);
}

void App::reload_settings_if_changed() {
  std::optional<SettingsLoad> loaded;
  {
    std::lock_guard guard(reload_lock_);
    loaded = read_settings_if_changed_locked();
  }
  if (!loaded) return;
  if (loaded->error) {
    report_settings_error(*loaded, false);
    return;
  }
  Settings before;
  {
    std::unique_lock guard(settings_->lock);
    // Swapped in one step under the exclusive lock, so a reader sees the old settings or the new
    // ones, not a mixture. The loaded value is copied, as it is still read below.
    before = std::exchange(settings_->value, loaded->settings);
  }
  const Settings& now = loaded->settings;
  apply_changes(before, now);
  // Has to follow the swap, since sync_autostart reads the switch from the shared settings; an
  // unchanged switch causes no registry write.
  if (before.start_with_windows != now.start_with_windows) sync_autostart();
  update_tray(now);
  base::log_info(kTarget, "settings reloaded");
}

void App::toggle_autostart() {
  if (autostart_refusal_) {
    // The menu offers no such switch; whatever asked for it changes nothing.
    base::log_warn(kTarget, "Start with Windows is unavailable: {}", autostart_refusal_->detail);
    return;
  }
  std::optional<SettingsLoad> loaded;
  {
    // What the user saved since the last reload comes first (promise 3).
    std::lock_guard guard(reload_lock_);
    loaded = read_settings_if_changed_locked();
  }
  const bool broken = loaded && loaded->error;
  const bool reloaded = loaded && !loaded->error;
  Settings before;
  Settings now;
  {
    std::unique_lock guard(settings_->lock);
    // Taken ahead of the reload so that apply_changes also sees the edits read just now. With the
    // switch off in memory and on in the file, the file's value is adopted and then flipped,
    // leaving it off.
    before = settings_->value;
    if (reloaded) settings_->value = loaded->settings;
    settings_->value.start_with_windows = !settings_->value.start_with_windows;
    now = settings_->value;
  }
  // With an error in the file just read, or when the save fails, the flip still holds in memory,
  // and the registry entry and the tray follow it.
  if (broken) {
    base::log_warn(kTarget, "could not save settings: the file has an error, so it is kept as it is");
    report_settings_error(*loaded, false);
  } else {
    std::lock_guard guard(reload_lock_);
    if (auto saved = Settings::save(now, settings_path_); !saved) {
      base::log_warn(kTarget, "could not save settings: {}", saved.error().message());
    } else {
      settings_mtime_ = file_mtime(settings_path_);  // our own write is no edit of the user's
    }
  }
  if (reloaded) apply_changes(before, now);
  sync_autostart();
  update_tray(now);
  if (reloaded) base::log_info(kTarget, "settings reloaded");
}

void App::sync_autostart() {
  // A copy of the program running from anywhere else, or an instance on
  // another data folder, leaves the entry to the installed default instance.
  if (autostart_refusal_) {
    base::log_info(kTarget, "autostart unavailable: {}", autostart_refusal_->detail);
    return;
  }
  const std::optional<fs::path> installed = installed_exe_path();
  if (!installed) return;
  bool on = false;
  {
    std::shared_lock guard(settings_->lock);
    on = settings_->value.start_with_windows;
  }
  // The quotes keep a path with spaces in one piece when Windows parses the command line.
  const std::string command = fmt::format("\"{}\" --background", path_text(*installed));
  auto written = d2idu::set_autostart(kRunValue, on ? std::optional<std::string_view>(command) : std::nullopt);
  if (!written) base::log_warn(kTarget, "could not update autostart: registry error {}", written.error());
}

void App::paste(const PasteRequest& request) {
  auto report = [events = events_](PasteOutcome outcome) {
    if (events) events(AppEvent{AppEvent::PasteDone{outcome}});
  };
  // Reached after end_session. The refusal still reports, so the owner is not left waiting for the
  // outcome.
  if (!store_ || !watcher_) {
    base::log_warn(kTarget, "paste of clip {} refused: the session is ending", request.clip_id);
    report(PasteOutcome::Failed);
    return;
  }
  PasteJob job{report,
               store_,
               *watcher_,
               request.clip_id,
               request.target,
               request.plain,
               request.paste_to_active_app,
               request.shift_insert};
  if (!pastes_.start(std::move(job))) report(PasteOutcome::Failed);
}

void App::end_session() {
  pastes_.join_all();
  if (watcher_) {
    // The reset below drops one reference, and a copy of the watcher held elsewhere would go on
    // capturing; the pause stops that as well.
    watcher_->send(d2idu::WatcherCommand{d2idu::WatcherCommand::SetPaused{true}});
    watcher_.reset();
  }
  // Returns once the queue is worked off, so it has to come before session_end_done lets Windows
  // end the process.
  if (capture_) {
    capture_->stop();
    capture_.reset();
  }
  store_.reset();
  base::log_info(kTarget, "session ending: every queued copy stored");
  if (shell_) shell_->session_end_done();
}

}  // namespace roziv

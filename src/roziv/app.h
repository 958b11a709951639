#pragma once
// The application object: the running core of one run. `App::start` loads
// the settings (writing the defaults when the file is missing), opens the
// clip store, applies retention and starts, in this order, the capture
// worker, the clipboard watcher and the shell thread (tray icon, hotkey,
// instance messages, session end); every report of theirs reaches the owner
// through its `EventSink`. The owner (the history window's UI state or the
// headless loop) calls the methods below when the user pauses capturing,
// switches autostart or opens the window, and drops the `App` at the end.
//
// Promises:
//  (1) Dropping the `App` first waits for every paste it started, then
//      releases the store and the settings, then the watcher (it stops unless
//      someone else still holds a copy), stops the shell thread, then lets
//      the capture worker store everything queued and end, then releases the
//      sink: every thread it started is joined.
//  (2) The settings file's time stamp is taken before each read of it, so an
//      edit saved while it is being read is read again at the next reload.
//  (3) `toggle_autostart` first takes in what the user saved to the file
//      since the last reload, then flips and saves; a file that does not load
//      is never written.
//  (4) Only the instance of the default data folder, running from the
//      installed executable, writes or removes the autostart entry. Any
//      other shows "Start with Windows" greyed with the reason, logs why at
//      its start and when its settings change the switch, and refuses the
//      switch (logged) without touching the settings file.
//  (5) On the shell's `SessionEnding` the owner calls `end_session`: the
//      pastes in flight end, the watcher stops capturing, everything queued
//      is stored, the store is released, and only then may Windows end the
//      process.
//  (6) Each `paste` reports exactly one `PasteDone`.
//
// Threads: `start`, every method and the drop run on the owner's thread,
// never at the same time. Log target `roziv::app`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "d2idu/shell.h"
#include "d2idu/watcher.h"
#include "roziv/app_event.h"
#include "roziv/capture.h"
#include "roziv/pasteflow.h"
#include "roziv/settings.h"

namespace v2uvad {
class ClipStore;
}

namespace roziv {

// The tray icon's side in pixels for the system DPI: 16, 20, 24, 32, 40 or 48.
uint32_t tray_icon_size(uint32_t dpi);

// "Roziv — paused", or "Roziv — " and the hotkey text as the settings hold it.
std::string tray_tooltip(bool paused, std::string_view hotkey_text);

// Why a run may not write the autostart entry (promise 4).
struct AutostartRefusal {
  std::string reason;  // in the tray menu, after "Start with Windows"
  std::string detail;  // in the log
  friend bool operator==(const AutostartRefusal&, const AutostartRefusal&) = default;
};

// The refusal for a program running as `exe` (none: unknown) on `data_dir`,
// with `installed` the executable that may start with Windows (none:
// LOCALAPPDATA is not set) and `default_dir` the default data folder; none
// when this run may write the entry. Paths compare ignoring ASCII case.
std::optional<AutostartRefusal> autostart_refusal(const std::optional<std::filesystem::path>& exe,
                                                  const std::optional<std::filesystem::path>& installed,
                                                  const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& default_dir);

class App {
 public:
  // One paste as the window asks for it; the `App` adds the store, the
  // watcher and the sink.
  struct PasteRequest {
    int64_t clip_id = 0;
    HWND__* target = nullptr;         // the window in front when the history window opened; may be null
    bool plain = false;               // plain text only
    bool paste_to_active_app = true;  // false: copy only
    bool shift_insert = false;        // the target takes Shift+Insert instead of Ctrl+V
  };

  // Seams for tests; the program passes none.
  struct Hooks {
    // Runs right after each read of settings.toml, before what was read is used.
    std::function<void()> after_settings_read;
  };

  // Starts the run on `data_dir` (created when missing). It may call
  // `events` with notices before it returns. Errors: the data folder's, the
  // store's, or a thread's that could not start, as a text for the user
  // (roziv/start_failure.h); whatever had started is stopped again.
  static std::expected<std::unique_ptr<App>, std::string> start(const std::filesystem::path& data_dir,
                                                                EventSink events, bool start_paused,
                                                                Hooks hooks = {});

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Pauses or resumes capturing; the tray's tooltip and check mark follow.
  void set_paused(bool paused);
  bool paused() const { return paused_; }

  // Flips "start with Windows" after taking in the file's changes, saves the
  // file, and brings the autostart entry and the tray menu up to date. A run
  // that may not write the entry only logs the attempt (promise 4).
  void toggle_autostart();

  // Rereads settings.toml when its time stamp changed and applies what
  // changed: hotkey, autostart, retention, tray. One file-time query when
  // nothing changed, so the window may call it each time it opens.
  void reload_settings_if_changed();

  // Writes or removes the autostart entry to follow `start_with_windows`
  // (promise 4).
  void sync_autostart();

  // Starts the paste on a "q2-paste" thread of its own, which reports its
  // outcome as `PasteDone`; `Failed` at once when the thread cannot start or
  // after `end_session`. Threads that have ended are joined here.
  void paste(const PasteRequest& request);

  // The session is ending (the shell's `SessionEnding`): stops capturing,
  // stores what is queued, releases the store and then lets the session end.
  // Release your own references to the store first. Afterwards the `App`
  // only waits to be dropped: `store()` is null and the methods above change
  // nothing but the settings.
  void end_session();

  // Shared with the paste workers, the search thread and the window.
  const std::shared_ptr<v2uvad::ClipStore>& store() const { return store_; }
  const std::shared_ptr<SharedSettings>& settings() const { return settings_; }
  // Absent after `end_session`.
  const std::optional<d2idu::ClipboardWatcher>& watcher() const { return watcher_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& settings_path() const { return settings_path_; }
  const EventSink& events() const { return events_; }

 private:
  App() = default;

  // REQUIRES: reload_lock_ held.
  std::optional<SettingsLoad> read_settings_if_changed_locked();
  // The hotkey and retention of a reload; the caller brings autostart and the tray up to date.
  void apply_changes(const Settings& before, const Settings& now);
  void update_tray(const Settings& settings);
  void notice(std::string text, bool at_start = false) const;
  // The whole error, with the file's path, to the log; its first line to the
  // user.
  void report_settings_error(const SettingsLoad& loaded, bool at_start) const;

  // Declared in the order of start; the destructor releases them in the
  // order of promise 1.
  EventSink events_;
  std::filesystem::path data_dir_;
  std::filesystem::path settings_path_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::shared_ptr<SharedSettings> settings_;
  std::optional<CaptureWorker> capture_;
  std::optional<d2idu::ClipboardWatcher> watcher_;
  std::optional<d2idu::ShellHandle> shell_;
  PasteThreads pastes_;
  Hooks hooks_;

  std::mutex reload_lock_;  // serializes reads and saves of settings.toml
  std::optional<std::filesystem::file_time_type> settings_mtime_;  // guarded by reload_lock_
  bool paused_ = false;
  std::optional<AutostartRefusal> autostart_refusal_;  // fixed for the run
};

}  // namespace roziv

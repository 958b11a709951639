#pragma once
// The user's preferences and their file, `settings.toml` in the data folder:
// a fixed comment header followed by one TOML entry per field. Loading never
// fails: a missing file gives the defaults, and a file that cannot be read or
// parsed, or holds a value of the wrong type, gives the complete default record
// plus an error text for the caller to show. Keys it does not know are skipped.
// Text the TOML reader cannot take safely is refused before it reads it, with
// the same kind of positioned error (settings_precheck.h).
//
// Saving rewrites the whole file from the record (the user's comments and
// extra keys are lost) through a temporary file forced to disk and renamed
// over the target. A file whose last load failed is never overwritten while it
// still exists, so a typo in the user's file cannot get it replaced by
// defaults; such a save is refused with a warning until a load succeeds again.
//
// The functions keep no state beyond that guard and may run on any thread;
// callers serialise saves and reloads of one file. Log target `roziv::settings`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace roziv {

// How long unpinned clips stay in the history after their last use.
enum class KeepHistory : uint8_t { Day = 0, Week = 1, Month = 2, Year = 3, Forever = 4 };

// "day", "week", "month", "year", "forever": the names the file holds.
std::string_view keep_history_name(KeepHistory keep);
// Exact, case-sensitive inverse of keep_history_name.
std::optional<KeepHistory> parse_keep_history(std::string_view name);
// The retention window in milliseconds (a month is 31 days, a year 366);
// nullopt for Forever, whose retention removes nothing.
std::optional<int64_t> keep_history_window_ms(KeepHistory keep);

struct SettingsLoad;

// Field order is the key order of the file.
struct Settings {
  std::string hotkey = "Ctrl+Shift+V";
  bool start_with_windows = true;
  KeepHistory keep_history = KeepHistory::Forever;
  bool paste_to_active_app = true;
  bool always_paste_plain_text = false;
  std::vector<std::string> ignore_apps = {"keepass.exe",   "keepassxc.exe", "1password.exe",  "bitwarden.exe",
                                          "enpass.exe",    "nordpass.exe",  "proton pass.exe"};
  bool capture_images = true;
  bool capture_files = true;
  bool hide_from_screen_capture = false;
  std::vector<std::string> shift_insert_apps = {"mintty.exe", "putty.exe"};

  bool operator==(const Settings&) const = default;

  // Reads `path`; see the module comment for what a failure gives.
  static SettingsLoad load(const std::filesystem::path& path);
  // Writes `settings` to `path`. Errors: the writer's (a string that is not
  // valid UTF-8), the file system's, or `SettingsErrc::LastLoadFailed`.
  static std::expected<void, std::error_code> save(const Settings& settings, const std::filesystem::path& path);
};

// What a load gives: a usable record, and the error text when the file could
// not be used (the record is then the default one): "{path}: {cause}", where
// a reader's cause spans several lines. `error_line` is the cause's first
// line without the path ("TOML parse error at line L, column C" for the
// reader's), for a notice that has room for one line; empty without an error.
struct SettingsLoad {
  Settings settings;
  std::optional<std::string> error;
  std::string error_line;
};

Settings settings_default();

// The whole file for `settings`: the comment header and the TOML body.
std::expected<std::string, std::error_code> settings_file_text(const Settings& settings);

// Loading at start-up: first `remove_stale_settings_temporaries`, then
// `Settings::load`, then, when no file exists at `path`, saving the (default)
// record loaded; a failed save is logged at warn as "could not write {path}:
// {error}". The load's error is handed back as is.
SettingsLoad load_settings_at_start(const std::filesystem::path& path);

// Removes the temporary files that saves of `path` killed part-way left in
// its folder: regular files named by `base::unique_temp_path` for `path`, or
// `path` with ".tmp" appended; links and anything else stay. Returns how many
// went. REQUIRES: no save of `path` runs (start-up of the one instance).
size_t remove_stale_settings_temporaries(const std::filesystem::path& path);

enum class SettingsErrc {
  InvalidUtf8 = 1,     // a string of the record is not valid UTF-8
  LastLoadFailed = 2,  // the file on disk did not load; it is kept as it is
};
const std::error_category& settings_category();
std::error_code make_error_code(SettingsErrc e);

}  // namespace roziv

template <>
struct std::is_error_code_enum<roziv::SettingsErrc> : std::true_type {};

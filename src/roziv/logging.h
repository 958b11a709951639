#pragma once
// The program's log file: the sink behind the base logging facade. Every line
// is "<UTC time stamp with milliseconds> <level padded to 5> <target>: <message>"
// ended by a line feed. The file stays open between lines; once it has grown
// past LOG_ROTATE_BYTES the next line renames it to "<name>.log.old"
// (replacing the older generation) and starts a fresh file, so the log exceeds
// the limit by at most one line. A file that cannot be opened or written
// costs the lines and nothing else; the lines lost are counted, and the next
// line that can be written is preceded by "N log lines were lost" (and by a
// line feed when a write stopped inside its line).
//
// Thread-safe: any thread may log; a line is formatted outside the lock and
// written whole under it, so lines of different threads never interleave.
// `init_logging` is meant for the main thread at start-up, once per process.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"

namespace roziv {

// What passes: a record passes when its level is at least as severe as the
// filter; Off lets nothing through.
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view filter_name(LevelFilter filter);

// The filter a ROZIV_LOG value asks for: one of the six names in any ASCII
// letter case, nothing trimmed; Info for anything else and for an unset value.
LevelFilter parse_level_filter(std::optional<std::string_view> value);
// parse_level_filter of the process's ROZIV_LOG.
LevelFilter level_filter_from_env();

inline bool level_passes(base::Level level, LevelFilter filter) {
  return static_cast<int>(level) <= static_cast<int>(filter);
}

// A file larger than this is rotated before the next line.
inline constexpr uint64_t LOG_ROTATE_BYTES = 1'048'576;

// "2025-01-31 13:05:09.042Z INFO  roziv::app: message\n" for Unix
// milliseconds `unix_ms` (a negative time counts as 1970-01-01 00:00:00.000).
std::string format_log_line(int64_t unix_ms, base::Level level, std::string_view target,
                            std::string_view message);

class Logger {
 public:
  // Opens `path` for appending (created when missing, never truncated); a
  // failure is silent and each later line tries again.
  Logger(LevelFilter level, std::filesystem::path path,
         std::shared_ptr<const base::Clock> clock = base::system_clock());
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool enabled(base::Level level) const { return level_passes(level, level_); }
  // Writes one line for a record that passes the filter; ignores the others.
  void log(base::Level level, std::string_view target, std::string_view message);
  // Waits for a line being written by another thread. Writes are unbuffered,
  // so nothing else is left to push.
  void flush();

  LevelFilter level() const { return level_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void open_locked();
  void close_locked();
  // Writes `line`, after the report of the lines lost before it; counts it
  // lost when the write fails.
  void write_locked(int64_t unix_ms, const std::string& line);

  const LevelFilter level_;
  const std::filesystem::path path_;
  const std::shared_ptr<const base::Clock> clock_;
  std::mutex mutex_;
  // Guarded by mutex_: the open file, or -1 (no file: not openable, or just
  // rotated away). A Windows HANDLE fits in it as well.
  intptr_t file_ = -1;
  uint64_t lost_ = 0;  // lines not written since the last one that was; guarded by mutex_
  bool torn_ = false;  // the file ends inside a line that was cut short; guarded by mutex_
};

// Builds the Logger for `path` with the filter of ROZIV_LOG and installs it as
// the process's logger with the facade's maximum level set to that filter.
// The first installation in a process wins: later calls discard their Logger
// and leave the level alone. Every call (re)installs the panic hook.
void init_logging(const std::filesystem::path& path);

// The installed Logger, or null before init_logging. It lives until the
// process ends.
Logger* installed_logger();

// Flushes the installed Logger, if there is one.
void flush_log();

}  // namespace roziv

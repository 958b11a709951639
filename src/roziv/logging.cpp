/*
 * Formats log records as UTC lines and appends them to a file with direct system calls, without a
 * buffer in the process. A record is filtered and formatted first; then, under the mutex, the file
 * is rotated if it has grown too large, reopened if it is closed, and written. Callers never learn
 * of a failure: a count of lost lines and a torn flag carry it over to the next write, which
 * reports it. init_logging places a single Logger in a global pointer and connects it to the base
 * facade.
 */
#include "roziv/logging.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii.h"
#include "roziv/panic.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace roziv {
namespace {

// Has to equal the initial value of Logger::file_; otherwise open_locked would take a new Logger
// for one that already has a file and never open it.
constexpr intptr_t kNoFile = -1;

// The file primitives the logger needs: open for appending with sharing that
// lets other processes read, write and delete the file; the size of the open
// file; one write; close.
#ifdef _WIN32
intptr_t open_append(const std::filesystem::path& path) {
  // Append access without general write access makes the system put the data at the current end of
  // the file, even when another process has added to it.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<intptr_t>(h);
}
std::optional<uint64_t> file_size(intptr_t file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(file), &info)) return std::nullopt;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}
// Bytes written, 0 for a write that accepted nothing, -1 for an error, -2
// for an interrupted write (never on Windows).
int64_t write_some(intptr_t file, const char* data, size_t size) {
  // WriteFile takes a 32-bit count, so a larger size is cut to 1 GiB and the loop in write_locked
  // sends the rest.
  DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD written = 0;
  if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr)) return -1;
  return written;
}
void close_file(intptr_t file) { ::CloseHandle(reinterpret_cast<HANDLE>(file)); }
#else
intptr_t open_append(const std::filesystem::path& path) {
  // O_APPEND moves to the end as part of the write itself; O_CLOEXEC closes the descriptor in
  // programs this process executes.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return fd < 0 ? kNoFile : fd;
}
std::optional<uint64_t> file_size(intptr_t file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}
int64_t write_some(intptr_t file, const char* data, size_t size) {
  size_t chunk = size > (1u << 30) ? (1u << 30) : size;
  ssize_t n = ::write(static_cast<int>(file), data, chunk);
  if (n < 0) return errno == EINTR ? -2 : -1;
  return n;
}
void close_file(intptr_t file) { ::close(static_cast<int>(file)); }
#endif

// Proleptic Gregorian date of a day count since 1970-01-01 (days >= 0).
struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};
// Counts in years that start on 1 March, which puts the leap day last and gives the months before
// it a fixed pattern of lengths. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of
// it, day 306 of that year, month index 10, hence 1970-01-01.
CivilDate civil_from_days(int64_t days) {
  days += 719468;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  // The corrections take the leap days out before dividing, giving 0 to 399. The last term matters
  // for day 146096, the end of the era, which would otherwise fall into year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Set once by init_logging and never cleared, so a pointer read from it stays valid.
std::atomic<Logger*> g_installed{nullptr};

}  // namespace

std::string_view filter_name(LevelFilter filter) {
  switch (filter) {
    case LevelFilter::Off: return "OFF";
    case LevelFilter::Error: return "ERROR";
    case LevelFilter::Warn: return "WARN";
    case LevelFilter::Info: return "INFO";
    case LevelFilter::Debug: return "DEBUG";
    case LevelFilter::Trace: return "TRACE";
  }
  return "?";
}

LevelFilter parse_level_filter(std::optional<std::string_view> value) {
  if (!value) return LevelFilter::Info;
  for (LevelFilter f : {LevelFilter::Off, LevelFilter::Error, LevelFilter::Warn, LevelFilter::Info,
                        LevelFilter::Debug, LevelFilter::Trace}) {
    if (base::equal_ignoring_ascii_case(*value, filter_name(f))) return f;
  }
  return LevelFilter::Info;
}

LevelFilter level_filter_from_env() {
  // A value that is not valid UTF-8 cannot match an ASCII name, so it gives
  // Info like any other unknown value.
  const char* value = std::getenv("ROZIV_LOG");
  if (!value) return parse_level_filter(std::nullopt);
  return parse_level_filter(std::string_view(value));
}

std::string format_log_line(int64_t unix_ms, base::Level level, std::string_view target,
                            std::string_view message) {
  // Negative time would give negative remainders below and break civil_from_days, which needs days
  // >= 0.
  if (unix_ms < 0) unix_ms = 0;
  const int64_t secs = unix_ms / 1000;
  const int64_t millis = unix_ms % 1000;
  const int64_t days = secs / 86400;
  const int64_t sod = secs % 86400;
  const CivilDate date = civil_from_days(days);
  // Second 47109 of the day prints as 13:05:09. The closing line feed is what write_locked looks
  // for to tell a whole line from a cut one.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}Z {:<5} {}: {}\n", date.year, date.month,
                     date.day, sod / 3600, sod / 60 % 60, sod % 60, millis, base::level_name(level), target,
                     message);
}

Logger::Logger(LevelFilter level, std::filesystem::path path, std::shared_ptr<const base::Clock> clock)
    : level_(level), path_(std::move(path)), clock_(std::move(clock)) {
  std::lock_guard lock(mutex_);
  open_locked();
}

Logger::~Logger() {
  std::lock_guard lock(mutex_);
  close_locked();
}

void Logger::open_locked() {
  if (file_ == kNoFile) file_ = open_append(path_);
}

void Logger::close_locked() {
  if (file_ != kNoFile) close_file(file_);
  file_ = kNoFile;
}

void Logger::log(base::Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  // Stamped and formatted before the lock, so waiting does not age the line.
  const int64_t now = clock_->now_ms();
  const std::string line = format_log_line(now, level, target, message);

  std::lock_guard lock(mutex_);
  if (file_ != kNoFile) {
    std::optional<uint64_t> size = file_size(file_);
    // A file of exactly the limit still takes another line, and one whose size cannot be read is
    // not rotated.
    if (size && *size > LOG_ROTATE_BYTES) {
      // Closed before the rename, so that open_locked below creates a fresh file at path_ instead
      // of going on with the renamed one. If the rename fails, the same file is reopened, keeps
      // growing, and the next line tries again.
      close_locked();
      std::filesystem::path old = path_;
      old.replace_extension("log.old");
      std::error_code ignored;
      std::filesystem::rename(path_, old, ignored);
    }
  }
  open_locked();
  if (file_ == kNoFile) {
    ++lost_;
    return;
  }
  write_locked(now, line);
}

void Logger::write_locked(int64_t unix_ms, const std::string& line) {
  std::string out;
  // Ends the cut line first, so that new text starts on a line of its own.
  if (torn_) out += '\n';
  if (lost_ > 0) {
    out += format_log_line(unix_ms, base::Level::Warn, "roziv::logging",
                           lost_ == 1 ? std::string("1 log line was lost")
                                      : fmt::format("{} log lines were lost", lost_));
  }
  // Once this many bytes are out, the earlier losses have been reported, even if the new line then
  // fails.
  const size_t report_end = out.size();
  out += line;

  size_t written = 0;
  while (written < out.size()) {
    int64_t n = write_some(file_, out.data() + written, out.size() - written);
    if (n == -2) continue;
    // A write that accepts nothing also stops the loop, which could otherwise spin forever with
    // the mutex held.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (written == out.size()) {
    lost_ = 0;
    torn_ = false;
    return;
  }
  // With 3 lines lost before, a write that stops inside the report leaves 4; one that gets past
  // the report but not through the line leaves 1.
  lost_ = written >= report_end ? 1 : lost_ + 1;
  // When nothing was written the end of the file is as before, so the old flag stands.
  if (written > 0) torn_ = out[written - 1] != '\n';
}

void Logger::flush() { std::lock_guard lock(mutex_); }

void init_logging(const std::filesystem::path& path) {
  auto logger = std::make_unique<Logger>(level_filter_from_env(), path);
  Logger* expected = nullptr;
  // When another Logger is already installed, the unique_ptr destroys this one and its file is
  // closed.
  if (g_installed.compare_exchange_strong(expected, logger.get())) {
    Logger* installed = logger.release();  // lives until the process ends
    base::set_log_sink([installed](base::Level level, std::string_view target, std::string_view message) {
      installed->log(level, target, message);
    });
    if (installed->level() == LevelFilter::Off) {
      base::set_logging_off();
    } else {
      // The cast relies on LevelFilter and base::Level sharing their numbers; Off has no such
      // level and is handled apart.
      base::set_max_level(static_cast<base::Level>(installed->level()));
    }
  }
  install_panic_hook();
}

// Acquire ensures that a thread seeing the pointer also sees the finished Logger behind it.
Logger* installed_logger() { return g_installed.load(std::memory_order_acquire); }

void flush_log() {
  if (Logger* logger = installed_logger()) logger->flush();
}

}  // namespace roziv

#pragma once
// The logging facade every layer writes through. A record is a level, a
// target naming the module (`v2uvad::store`, `roziv::capture`) and a message.
// Records go to one process-wide sink, which the application installs at
// start-up (a file sink); until then, and in tests, they go nowhere unless a
// test installs its own sink.
//
// Thread-safe: any thread may log at any time; the sink is called on the
// logging thread and must serialise its own output. Formatting happens only
// when the level is enabled.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace base {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// Parses a level name, case-insensitively; nullopt for anything else.
std::optional<Level> parse_level(std::string_view text);

using LogSink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs the sink (an empty function removes it) and returns the old one.
LogSink set_log_sink(LogSink sink);
// Records above this level are dropped before they are formatted. Default Info.
void set_max_level(Level level);
// Lets no record through until the next set_max_level.
void set_logging_off();
// The current maximum level; nullopt while logging is off.
std::optional<Level> max_level();

namespace detail {
extern std::atomic<int> g_max_level;
void emit(Level level, std::string_view target, std::string_view message);
}  // namespace detail

inline bool log_enabled(Level level) {
  return static_cast<int>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!log_enabled(level)) return;
  detail::emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  log(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace base

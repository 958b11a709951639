/*
 * Holds the two settings that all logging shares, a maximum level and a sink. The level is a
 * relaxed atomic, where 0 lies below Error and so shuts out all levels; the sink is called under a
 * shared lock and swapped under an exclusive one.
 */
#include "base/log.h"

#include <mutex>
#include <shared_mutex>

namespace base {
namespace detail {
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
}  // namespace detail

namespace {
std::shared_mutex g_sink_mutex;
LogSink& sink_slot() {
  static LogSink sink;
  return sink;
}
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::optional<Level> parse_level(std::string_view text) {
  // Only `text` is upper-cased, so `name` must be in capitals: "warn" matches WARN, "warning"
  // fails on its length.
  auto eq = [&](std::string_view name) {
    if (text.size() != name.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != name[i]) return false;
    }
    return true;
  };
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    if (eq(level_name(l))) return l;
  }
  return std::nullopt;
}

LogSink set_log_sink(LogSink sink) {
  std::unique_lock lock(g_sink_mutex);
  std::swap(sink_slot(), sink);
  return sink;
}

void set_max_level(Level level) {
  detail::g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

void set_logging_off() { detail::g_max_level.store(0, std::memory_order_relaxed); }

std::optional<Level> max_level() {
  int level = detail::g_max_level.load(std::memory_order_relaxed);
  if (level == 0) return std::nullopt;
  return static_cast<Level>(level);
}

namespace detail {
void emit(Level level, std::string_view target, std::string_view message) {
  // Held while the sink runs, so set_log_sink returns only once no thread is inside the old sink.
  // A sink must therefore not call set_log_sink itself.
  std::shared_lock lock(g_sink_mutex);
  const LogSink& sink = sink_slot();
  if (sink) sink(level, target, message);
}
}  // namespace detail

}  // namespace base

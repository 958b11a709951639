#pragma once
// The performance trace: one line per timed event on standard error,
// "Q2PERF <event> qpc=<counter> <key=value ...>", for measuring the history
// window's latencies from outside. It is off unless the history window's run
// function switches it on, which it does only when ROZIV_PERF is exactly "1".
//
// The switch is set once, before the first trace call; `perf_trace` may then
// be called from any thread (in practice the UI thread). Callers test
// `perf_trace_on()` before reading the counter, so an off trace costs one load.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace roziv::ui {

namespace detail {
extern std::atomic<bool> g_perf_on;
void write_perf_line(std::string_view event, uint64_t qpc, std::string_view fields);
}  // namespace detail

inline bool perf_trace_on() { return detail::g_perf_on.load(std::memory_order_relaxed); }
void set_perf_trace(bool on);

// True only for the value "1"; an unset variable (nullopt) is false.
bool perf_requested(std::optional<std::string_view> value);
// perf_requested of the process's ROZIV_PERF.
bool perf_requested_by_env();

// Writes "Q2PERF {event} qpc={qpc} {fields}\n" to standard error while the
// switch is on, under the stream's lock so lines never interleave. A failed
// write is dropped.
template <typename... Args>
void perf_trace(std::string_view event, uint64_t qpc, fmt::format_string<Args...> fields, Args&&... args) {
  if (!perf_trace_on()) return;
  detail::write_perf_line(event, qpc, fmt::format(fields, std::forward<Args>(args)...));
}

}  // namespace roziv::ui

/*
 * Builds each trace line completely before taking the stream's lock, so formatting never holds up
 * other writers, and keeps the on/off switch in one atomic flag.
 */
#include "roziv/ui/perf.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace roziv::ui {
namespace detail {

std::atomic<bool> g_perf_on{false};

void write_perf_line(std::string_view event, uint64_t qpc, std::string_view fields) {
  std::string line = fmt::format("Q2PERF {} qpc={} {}\n", event, qpc, fields);
  // One fwrite of the whole line under the stream's own (reentrant) lock.
#ifdef _WIN32
  _lock_file(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  _unlock_file(stderr);
#else
  ::flockfile(stderr);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
#endif
}

}  // namespace detail

// Relaxed order is enough because the flag publishes no other data.
void set_perf_trace(bool on) { detail::g_perf_on.store(on, std::memory_order_relaxed); }

bool perf_requested(std::optional<std::string_view> value) { return value && *value == "1"; }

bool perf_requested_by_env() {
  const char* value = std::getenv("ROZIV_PERF");
  // A string_view must not be built from null, so an unset variable is answered here.
  return value ? perf_requested(std::string_view(value)) : false;
}

}  // namespace roziv::ui

#pragma once
// The process clock: microseconds since a base instant taken once per
// process, the first time the clock is read (the entry point reads it at
// start-up). Monotonic; time stamps on it compare across threads, and the
// Windows layer converts them to performance-counter values.
//
// Thread-safe: any thread may read it; the first reads race safely.

#include <cstdint>

namespace base {

// Microseconds since the process clock's base.
uint64_t process_micros();

}  // namespace base

#pragma once
// The handler of fatal internal errors: an uncaught exception, a call of
// std::terminate, and the fatal signals (segmentation fault, bus error,
// floating-point trap, illegal instruction, abort). Each is logged once at
// error level, target `roziv::logging`, as "panic: <what happened>\n<stack
// trace of the failing thread>", and the log is flushed; then the process dies
// the way it would have without the handler, except that nothing is printed on
// standard error.
//
// `install_panic_hook` is called by `init_logging`; installing again is harmless.
// `report_panic` may be called from any thread.

#include <string>
#include <string_view>

namespace roziv {

void install_panic_hook();

// Logs the panic line when the facade lets errors through, and flushes the
// installed logger in any case.
void report_panic(std::string_view what);

// The calling thread's stack, one frame per line.
std::string capture_backtrace();

}  // namespace roziv

/*
 * Turns std::terminate and the fatal signals into one logged panic line, after which the process
 * still dies by the same abort or signal. `install_panic_hook` registers the two handlers; each
 * builds a short text and hands it to `report_panic`, which adds the stack trace and flushes the
 * log. The handlers share `g_in_panic`: whichever exchanges it first logs, and a later one goes
 * straight to dying.
 */
#include "roziv/panic.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "base/log.h"
#include "roziv/logging.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define ROZIV_HAVE_CXXABI 1
#endif
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define ROZIV_HAVE_EXECINFO 1
#endif

namespace roziv {
namespace {

// Set by the first panic; a second one (a fault inside the handler, or
// another thread failing at the same time) dies without logging.
std::atomic<bool> g_in_panic{false};

std::string demangle(const char* name) {
#ifdef ROZIV_HAVE_CXXABI
  int status = 0;
  // `__cxa_demangle` allocates its result with malloc, hence the free deleter. A name it rejects
  // gives a nonzero status and is returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  &std::free);
  if (status == 0 && out) return out.get();
#endif
  return name;
}

std::string current_exception_text() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "std::terminate called without an active exception";
  try {
    // Rethrowing is how the handler reaches the exception's type and message. A thrown int ends in
    // the second handler, where only the runtime can name the type: "uncaught exception int".
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("uncaught exception {}: {}", demangle(typeid(ex).name()), ex.what());
  } catch (...) {
#ifdef ROZIV_HAVE_CXXABI
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      return fmt::format("uncaught exception {}", demangle(type->name()));
    }
#endif
    return "uncaught exception of unknown type";
  }
}

[[noreturn]] void on_terminate() {
  if (!g_in_panic.exchange(true)) report_panic(current_exception_text());
  // With the default action back, abort ends the process directly instead of first entering
  // `on_fatal_signal`.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

const int kFatalSignals[] = {
    SIGSEGV, SIGFPE, SIGILL, SIGABRT,
#ifdef SIGBUS
    SIGBUS,
#endif
};

std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
#ifdef SIGBUS
    case SIGBUS: return "SIGBUS";
#endif
  }
  return "signal";
}

// Not async-signal-safe: formatting and the log's mutex may deadlock if the
// fault hit inside them. Accepted, since the process is dying anyway and the
// line is the only record of why.
void on_fatal_signal(int sig) {
  if (!g_in_panic.exchange(true)) report_panic(fmt::format("fatal signal {} ({})", signal_name(sig), sig));
  // The default action must be restored before the raise, or the signal would come back to this
  // handler. Raising the same signal keeps the cause of death visible to the parent process.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

std::string capture_backtrace() {
#ifdef ROZIV_HAVE_EXECINFO
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The symbols are one malloc block holding the pointers and their strings, so a single free
  // releases all. If that allocation fails, the loop prints bare addresses.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string frame = symbols ? symbols.get()[i] : fmt::format("{}", frames[i]);
    // "binary(mangled+0x1f) [0x...]": demangle the name between '(' and '+'.
    size_t open = frame.find('(');
    // The search starts at the parenthesis so that a '+' in the binary's path is not taken for the
    // offset. "app(_Z3foov+0x1f)" becomes "app(foo()+0x1f)"; "app(+0x1f)" has no name and stays as
    // it is.
    size_t plus = frame.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      std::string name = frame.substr(open + 1, plus - open - 1);
      frame.replace(open + 1, plus - open - 1, demangle(name.c_str()));
    }
    if (i > 0) out += '\n';
    out += fmt::format("  #{} {}", i, frame);
  }
  return out;
#else
  return "  (no stack trace on this platform)";
#endif
}

void report_panic(std::string_view what) {
  if (base::log_enabled(base::Level::Error)) {
    base::log_error("roziv::logging", "panic: {}\n{}", what, capture_backtrace());
  }
  // The flush does not depend on the level check, so lines logged before the panic are pushed out
  // even when errors are filtered.
  if (Logger* logger = installed_logger()) logger->flush();
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  for (int sig : kFatalSignals) std::signal(sig, on_fatal_signal);
}

}  // namespace roziv

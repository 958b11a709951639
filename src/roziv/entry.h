#pragma once
// The program's start: everything `main` does between reading the clock and
// returning the exit code. It reads the command line, settles the data
// folder and its instance names, hands --quit to the running instance, lets
// a second start ask the running one to show its window (or, with
// --background, just leave), migrates the former product's folder for the
// default data folder, takes the locks of the data folder (the folder's own
// and roziv.lock, held for the whole run: a start that finds one taken is a
// second start too, whatever path or session it came from),
// starts logging and runs headless mode or the history window.
//
// Exit codes: 0 for a normal end, a second start or a --quit that found the
// instance gone; 1 for a --quit that waited in vain or a failed start (the
// data folder's lock, the run's start); 2 for a failed migration, or a start
// of the history window in a build that has none (an empty `run_window`).
//
// Runs on the process's main thread, which becomes the headless loop's or
// the window's thread. Log target `roziv`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "roziv/migrate.h"
#include "roziv/run_options.h"

namespace roziv {

inline constexpr std::string_view kProductName = "Roziv";
inline constexpr std::string_view kVersion = "0.1.0";

// How a run with the history window goes, on the calling thread, once the
// instance and logging are settled: the data folder and the command line's
// options in, the exit code out. The window is a library of its own that the
// application core does not depend on, so the program hands it in.
using WindowRun = std::function<int(const std::filesystem::path& data_dir, const RunOptions& options)>;

// The whole run for the arguments after the program's name (UTF-8);
// `started` is the monotonic instant main read first; `run_window` runs the
// window (empty in a build without one). Returns the exit code.
int run_program(std::span<const std::string> args, std::chrono::steady_clock::time_point started,
                const WindowRun& run_window);

// What --quit does: asks the instance holding the mutex `mutex` to quit
// through its shell window `shell_class`, then waits until the mutex is free:
// 0 once it is (or when nothing ran), 1 when it is still held `limit` after
// the request went out. When no window can be reached yet (an instance still
// starting), the request is retried every 20 ms for up to `limit`. The
// mutex is only ever tried, never kept.
int quit_running_instance(std::string_view mutex, std::string_view shell_class,
                          std::chrono::milliseconds limit = std::chrono::seconds(5));

// A start-up failure that happens before logging: starts logging to
// `error.log_path`, then reports it as `report_start_failure` (start_failure.h) does.
void report_fatal_start_error(const MigrationError& error, bool headless);


}  // namespace roziv

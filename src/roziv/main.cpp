// The program's entry point; everything it runs is in entry.h. The history
// window is in builds that have the UI toolkit (ROZIV_HAS_WINDOW).

#include <chrono>
#include <cstdio>

#include "base/process_clock.h"
#include "d2idu/arguments.h"
#include "roziv/entry.h"
#ifdef ROZIV_HAS_WINDOW
#include "roziv/ui/run.h"
#include "roziv/ui/view.h"
#endif
#ifdef _WIN32
#include "win32/windows.h"
#endif

namespace {

#ifdef _WIN32
// A program of the GUI subsystem starts with no console, so a start from
// one would print nothing: standard output and error that were not
// redirected go to the console of the program that started this one, when
// there is one. From the desktop there is none and nothing changes.
void attach_parent_console() {
  const auto unset = [](DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool out = unset(STD_OUTPUT_HANDLE);
  const bool err = unset(STD_ERROR_HANDLE);
  if ((!out && !err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) (void)std::freopen("CONOUT$", "w", stdout);
  if (err) (void)std::freopen("CONOUT$", "w", stderr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  base::process_micros();  // the process clock's base is the start of the process
#ifdef _WIN32
  attach_parent_console();
#endif
  roziv::WindowRun run_window;
#ifdef ROZIV_HAS_WINDOW
  run_window = [](const std::filesystem::path& data_dir, const roziv::RunOptions& options) {
    return roziv::ui::run_ui(data_dir, options,
                             [](const roziv::ui::ToolkitOptions& o) { return roziv::ui::start_qt_toolkit(o); });
  };
#endif
  return roziv::run_program(d2idu::utf8_arguments(argc, argv), started, run_window);
}

// The program's entry point; everything it runs is in entry.h. The history
// window is in builds that have the UI toolkit (ROZIV_HAS_WINDOW).

#include <chrono>

#include "base/process_clock.h"
#include "d2idu/arguments.h"
#include "roziv/entry.h"
#ifdef ROZIV_HAS_WINDOW
#include "roziv/ui/run.h"
#include "roziv/ui/view.h"
#endif

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  base::process_micros();  // the process clock's base is the start of the process
  roziv::WindowRun run_window;
#ifdef ROZIV_HAS_WINDOW
  run_window = [](const std::filesystem::path& data_dir, const roziv::RunOptions& options) {
    return roziv::ui::run_ui(data_dir, options,
                             [](const roziv::ui::ToolkitOptions& o) { return roziv::ui::start_qt_toolkit(o); });
  };
#endif
  return roziv::run_program(d2idu::utf8_arguments(argc, argv), started, run_window);
}

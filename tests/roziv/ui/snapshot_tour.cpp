// The snapshot tour in a process of its own, for the tests of a scale: the
// toolkit takes its scale only before its application object exists, and the
// test program's own is started at 1. Log lines of roziv::ui go to standard
// output as "LEVEL message".
//
//   snapshot_tour DATA_DIR SNAPSHOT_DIR [DEMO_CLIPS]
// ROZIV_SCALE is read as by the program; the exit code is run_ui's (2 for
// wrong arguments).

#include <chrono>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "roziv/ui/run.h"
#include "roziv/ui/view.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: snapshot_tour DATA_DIR SNAPSHOT_DIR [DEMO_CLIPS]\n");
    return 2;
  }
  base::set_max_level(base::Level::Info);
  base::set_log_sink([](base::Level level, std::string_view target, std::string_view message) {
    if (target != "roziv::ui") return;
    const std::string line = std::string(base::level_name(level)) + " " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  roziv::RunOptions options;
  options.started = std::chrono::steady_clock::now();
  options.snapshot_dir = argv[2];
  if (argc == 4) options.seed_demo = uint32_t(std::stoul(argv[3]));
  return roziv::ui::run_ui(argv[1], options,
                           [](const roziv::ui::ToolkitOptions& o) { return roziv::ui::start_qt_toolkit(o); });
}

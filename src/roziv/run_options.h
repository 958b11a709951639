#pragma once
// What the entry point hands to the history window's run function: the
// instant the process started, for the window's "ready" measurements, and the
// flags of the command line. The demo and snapshot fields are for callers
// other than the entry point, which always leaves them empty.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace roziv {

struct RunOptions {
  std::optional<uint32_t> seed_demo;                 // demo clips to seed first
  std::optional<std::filesystem::path> snapshot_dir;  // run the window-snapshot tour into this folder
  std::chrono::steady_clock::time_point started;     // read as the very first step of main
  bool show = false;                                 // --show: show the window once ready
  bool no_capture = false;                           // --no-capture: start paused
};

}  // namespace roziv

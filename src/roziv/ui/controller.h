#pragma once
// Bringing the history window's controller up over a toolkit, a window and
// the application, and taking it down again in a fixed order. run_ui wraps
// it with the toolkit's and the App's start; tests use it directly.
//
// Start: the search thread, the first page of history, the count and the
// pinboards, the window's fixed models and texts, its callbacks, the state in
// the slot, then the start-up task queued on the event loop.
//
// Stop, in this order: (1) the UI poster is closed, so no thread queues
// anything more and whatever it still reports is freed unrun; (2) the state
// leaves the slot; (3) the search thread stops and is joined; (4) the App
// (its threads joined) and then the window go.
//
// Threads: UI thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "roziv/ui/state.h"
#include "roziv/ui/strip_window.h"
#include "roziv/ui/view.h"

namespace roziv::ui {

struct ControllerOptions {
  bool show = false;  // open the strip right after start-up, for the window then in front
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // With a folder, the snapshot tour runs once the window is up, at the
  // scale the toolkit draws at, and then ends the program (ui/snapshot.h).
  std::optional<std::filesystem::path> snapshot_dir = std::nullopt;
  float snapshot_scale = 1.0f;
};

class Controller {
 public:
  // Everything but the event loop: afterwards toolkit.run() drives the window.
  Controller(UiToolkit& toolkit, std::unique_ptr<StripView> strip, std::unique_ptr<AppServices> app,
             const ControllerOptions& options);
  // The stop order above.
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

 private:
  UiToolkit& toolkit_;
  std::shared_ptr<UiPoster> poster_;
  HWND__* owner_ = nullptr;
};

}  // namespace roziv::ui

#pragma once
// The main of the UI thread in every run that is not headless: the toolkit,
// the history window, the application, the controller, the event loop until
// the program quits, and the teardown in the controller's order. The events
// of the application's threads reach the UI thread through the toolkit's
// poster and are dispatched there with the state borrowed.
//
// Threads: UI thread (the calling thread becomes it).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "roziv/app_event.h"
#include "roziv/run_options.h"
#include "roziv/ui/events.h"
#include "roziv/ui/state.h"
#include "roziv/ui/view.h"

namespace roziv::ui {

// How the UI toolkit starts on this thread (the program's: start_qt_toolkit).
using ToolkitStarter =
    std::function<std::expected<std::unique_ptr<UiToolkit>, std::string>(const ToolkitOptions& options)>;

// Runs the UI until the program quits. Returns 0 after a normal end of the
// event loop, 1 when the toolkit, the window or the application does not
// start (logged under roziv::ui). ROZIV_SCALE sets the toolkit's scale only
// for a snapshot folder; demo clips are seeded after the application started.
int run_ui(const std::filesystem::path& data_dir, const RunOptions& options, const ToolkitStarter& start_toolkit);

// The application object as the window uses it.
std::unique_ptr<AppServices> app_services(std::unique_ptr<App> app);

// The sink the application reports through: it runs on the application's
// threads and only posts, each event to be dispatched on the UI thread; once
// the poster is closed (the teardown began) an event is freed unrun.
EventSink posting_sink(std::weak_ptr<UiPoster> poster);


}  // namespace roziv::ui

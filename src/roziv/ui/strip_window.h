#pragma once
// The strip's native window: the start-up task that finishes it once it
// exists, the message hook that watches it from inside its window procedure,
// and the focus-loss hook.
//
//   start-up task: started by the controller → the window shown off-screen,
//   which creates the native window → set-up (handle, styles, message hook,
//   corners, theme, backdrop) → hidden → ready report → (the first show when
//   asked) → (with a snapshot folder: the window parked at the tour's size,
//   the tour started 300 ms later) → ended. Until the set-up, show_strip
//   does nothing.
//
// The message hook runs inside the window procedure, while the toolkit may
// be in the middle of its own work and the state borrowed: it only traces
// and posts closures (re-placing the strip) through the UI poster.
//
// Threads: UI thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "d2idu/window.h"
#include "roziv/ui/state.h"

struct HWND__;

namespace roziv::ui {

// Where the message hook posts its closures; set by the controller for the
// process, cleared at its teardown.
void set_hook_poster(std::shared_ptr<UiPoster> poster);

struct StartupOptions {
  bool show = false;  // open the strip right after start-up
  // The snapshot tour runs only with a folder, on the loop of `toolkit`,
  // which must then be set; the scale is the one the toolkit draws at.
  std::optional<std::filesystem::path> snapshot_dir = std::nullopt;
  float snapshot_scale = 1.0f;
  UiToolkit* toolkit = nullptr;
};

// The start-up task; it borrows the state for its set-up, its report and
// the tour's parking. With a snapshot folder the tour starts even when the
// state was not there, so that the snapshot run always ends.
void on_strip_window_created(const StartupOptions& options);

// The strip's message hook (installed by the set-up).
void strip_message_hook(const d2idu::HookedMessage& message);

// The window lost the keyboard focus: a visible strip hides without giving
// the focus back, and remembers when.
void on_focus_lost();

// Frames counted by the message hook while the trace is on.
uint64_t presented_frames();

}  // namespace roziv::ui

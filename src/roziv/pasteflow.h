#pragma once
// The paste worker: one short-lived thread, "q2-paste", per paste. It loads a
// stored clip, has the clipboard watcher put it on the clipboard, marks it
// used, brings back the window that was in front when the history window
// opened and types Ctrl+V (or Shift+Insert) into it, then reports exactly one
// `PasteOutcome`. `build_paste_payload` is the conversion from a stored clip
// to clipboard formats that the window's copy command shares.
//
// Promises:
//  (1) Every job reports exactly once, also when something throws inside it.
//  (2) One process-wide lock is held from the clipboard write to the
//      keystroke, so two pastes never interleave: each target receives the
//      keystroke while the clipboard holds its own clip.
//  (3) The keystroke goes out only when the target is the foreground window
//      just before it; otherwise the outcome is `FocusFailed` and nothing is
//      typed, so a window that took the foreground meanwhile never receives
//      the paste.
//  (4) `PasteThreads` keeps every paste thread it starts until it has joined
//      it: no paste thread outlives its owner, which joins them all before it
//      lets go of the store and the watcher.
//
// Threads: `paste_worker_main` runs on its own thread and touches no UI
// state; `build_paste_payload` is pure (it only logs) and runs on any thread.
// A `PasteThreads` is owned by one thread (the application object's owner),
// which starts and joins through it. Log target `roziv::pasteflow`; a thread
// that cannot be started is logged under `roziv::app`.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/thread.h"
#include "d2idu/watcher.h"
#include "roziv/paste_outcome.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/payload.h"

struct HWND__;

namespace v2uvad {
class ClipStore;
}

namespace roziv {

// Where a paste's outcome goes. Called once, from the paste thread; it must
// return at once.
using PasteSink = std::function<void(PasteOutcome)>;

// One paste, moved whole into its thread, which drops it (and with it its
// references to the store and the watcher) before the thread ends.
struct PasteJob {
  PasteSink events;
  std::shared_ptr<v2uvad::ClipStore> store;
  d2idu::ClipboardWatcher watcher;
  int64_t clip_id = 0;
  HWND__* target = nullptr;        // the window in front when the history window opened; may be null
  bool plain = false;              // plain text only (Shift+Enter, or always_paste_plain_text)
  bool paste_to_active_app = true; // false: copy only
  bool shift_insert = false;       // the target's program is listed in shift_insert_apps
};

// The clipboard formats for a stored clip. Plain: its text alone (also an
// empty one), else its file paths joined by CR LF as one text, else (an
// image) the full payload. Full: every stored part as it is, and for a PNG
// also a CF_DIB of its pixels; a PNG that does not decode, or whose bitmap
// cannot be built (out of memory), is offered as PNG only, with a warning.
// Never fails.
d2idu::ClipboardPayload build_paste_payload(v2uvad::ClipPayload payload, bool plain);

// The body of a "q2-paste" thread: the whole paste, then one call of
// `job.events`.
void paste_worker_main(PasteJob job);

// The paste threads of one application object.
class PasteThreads {
 public:
  PasteThreads() = default;
  PasteThreads(PasteThreads&&) noexcept = default;
  PasteThreads& operator=(PasteThreads&& other) noexcept;
  PasteThreads(const PasteThreads&) = delete;
  PasteThreads& operator=(const PasteThreads&) = delete;
  // `join_all`.
  ~PasteThreads();

  // Joins the paste threads that have ended, then starts `paste_worker_main`
  // with `job` on a new "q2-paste" thread. When the thread cannot be created
  // it logs error "could not start paste thread: {}" and returns the error;
  // the job is dropped unreported.
  std::expected<void, std::error_code> start(PasteJob job);

  // Waits for every paste started here. Each is bounded (a store read, a
  // clipboard write and two waits of 150 ms), so this returns.
  void join_all();

  // Threads started and not joined yet, ended ones included until the next
  // `start` reaps them.
  size_t size() const { return threads_.size(); }

 private:
  struct Running {
    base::Thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Running> threads_;
};

namespace detail {
// `build_paste_payload` with the bitmap encoder given, so a test can make
// the encoding fail as it would without memory.
using DibEncoder = std::function<std::optional<std::vector<uint8_t>>(const v2uvad::RgbaImage&)>;
d2idu::ClipboardPayload build_paste_payload(v2uvad::ClipPayload payload, bool plain, const DibEncoder& encode);
}  // namespace detail

}  // namespace roziv

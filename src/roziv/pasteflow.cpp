/*
 * Carries a stored clip to the clipboard and on into another window as a keystroke.
 * `PasteThreads::start` gives each job its own thread, where `paste_worker_main` wraps `run_paste`
 * and passes the outcome to the job's sink. `run_paste` loads and converts the clip first, then
 * takes the process-wide lock for writing, focusing and typing, since the clipboard and the
 * foreground window are shared by all pastes. Each early return names the step that stopped the
 * paste, and the lock is released on every way out.
 */
#include "roziv/pasteflow.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "base/log.h"
#include "d2idu/formats.h"
#include "d2idu/paste_input.h"
#include "d2idu/process.h"
#include "v2uvad/store/store.h"
#include "win32/windows.h"

namespace roziv {
namespace {

constexpr std::string_view kTarget = "roziv::pasteflow";
constexpr auto kFocusTimeout = std::chrono::milliseconds(150);
constexpr auto kModifierTimeout = std::chrono::milliseconds(150);
// The stack a thread gets on Windows when none is asked for.
constexpr size_t kPasteStack = size_t{1} << 20;
constexpr WORD kVkV = 0x56;

using Clock = std::chrono::steady_clock;

// Held from the clipboard write to the keystroke (promise 2).
std::mutex& paste_lock() {
  static std::mutex lock;
  return lock;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Only a token that can be read and says so counts: unlike a target, this
// process is never assumed elevated.
bool this_process_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  const bool read = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &length) != 0;
  CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

// Windows drops input from a lower-integrity process into an elevated window;
// a target that cannot be opened at all is tried.
bool target_refuses_input(HWND target) {
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  // A process id of 0 means the window is gone; that is not treated as a refusal, so the focus
  // step decides the outcome.
  if (pid == 0 || this_process_elevated()) return false;
  return d2idu::is_elevated(pid).value_or(false);
}

INPUT key_event(WORD vk, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  // The scan code is filled in as well, for programs that read keys by scan code instead of
  // virtual key.
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = flags;
  in.ki.time = 0;
  in.ki.dwExtraInfo = 0;
  return in;
}

// The number of events SendInput inserted.
UINT send_keystroke(bool shift_insert) {
  const WORD modifier = static_cast<WORD>(shift_insert ? VK_SHIFT : VK_CONTROL);
  const WORD key = shift_insert ? static_cast<WORD>(VK_INSERT) : kVkV;
  // Insert shares its scan code with the numeric keypad's 0 key; the extended flag marks it as the
  // separate Insert key. V needs no such flag.
  const DWORD extended = shift_insert ? KEYEVENTF_EXTENDEDKEY : 0;
  INPUT inputs[4] = {
      key_event(modifier, 0),
      key_event(key, extended),
      key_event(key, KEYEVENTF_KEYUP | extended),
      key_event(modifier, KEYEVENTF_KEYUP),
  };
  // One call for all four events keeps the user's own typing from landing between them. The
  // modifier goes down first and up last, so the key is pressed and released while it is held.
  return SendInput(4, inputs, sizeof(INPUT));
}

PasteOutcome run_paste(PasteJob& job) {
  const auto t0 = Clock::now();
  // Loading and converting happen before the lock is taken, so a large image or a failed read does
  // not hold up another paste.
  auto stored = job.store->read_payload(job.clip_id);
  if (!stored) {
    base::log_warn(kTarget, "paste: {}", stored.error().text());
    return PasteOutcome::Failed;
  }
  d2idu::ClipboardPayload payload = build_paste_payload(std::move(*stored), job.plain);

  std::unique_lock lock(paste_lock());
  if (auto written = job.watcher.write(std::move(payload)); !written) {
    base::log_warn(kTarget, "paste: clipboard write failed: {}", written.error().text());
    return PasteOutcome::Failed;
  }
  (void)job.store->touch_clip(job.clip_id);  // the paste goes on without the new recency
  // Despite its label in the log line below, this time also covers the load, the conversion and
  // any wait for the lock.
  const double write_ms = ms_since(t0);

  if (!job.paste_to_active_app || !job.target) return PasteOutcome::Copied;
  // Checked before focusing, so a target that would drop the keys is not brought to the front for
  // nothing.
  if (target_refuses_input(job.target)) return PasteOutcome::TargetElevated;
  if (!d2idu::focus_target(job.target, kFocusTimeout)) return PasteOutcome::FocusFailed;
  // A modifier the user still holds would join the keystroke: with Shift down, Ctrl+V would arrive
  // as Ctrl+Shift+V.
  d2idu::release_modifiers(kModifierTimeout);
  // The modifier wait can last 150 ms: another window may have come forward.
  if (GetForegroundWindow() != job.target) {
    base::log_debug(kTarget, "paste of clip {}: the target lost the foreground; nothing typed", job.clip_id);
    return PasteOutcome::FocusFailed;
  }
  const UINT sent = send_keystroke(job.shift_insert);
  lock.unlock();

  if (base::log_enabled(base::Level::Debug)) {
    base::log_debug(kTarget, "paste of clip {} took {:.1f} ms (clipboard write {:.1f} ms)", job.clip_id, ms_since(t0),
                    write_ms);
  }
  // SendInput may insert fewer events than asked; 3 of 4, for example, counts as a failure
  // although the clip is on the clipboard.
  return sent == 4 ? PasteOutcome::Pasted : PasteOutcome::Failed;
}

}  // namespace

namespace detail {

d2idu::ClipboardPayload build_paste_payload(v2uvad::ClipPayload payload, bool plain, const DibEncoder& encode) {
  d2idu::ClipboardPayload out;
  // Presence is tested, not content: an empty stored text still wins over the files. A plain paste
  // with neither text nor files falls through to the full conversion.
  if (plain && payload.text) {
    out.text = std::move(payload.text);
    return out;
  }
  if (plain && payload.files) {
    std::string joined;
    // The separator goes between paths only: "a" and "b" give "a\r\nb", one path stands alone, and
    // an empty list gives an empty text.
    for (size_t i = 0; i < payload.files->size(); ++i) {
      if (i > 0) joined += "\r\n";
      joined += (*payload.files)[i];
    }
    out.text = std::move(joined);
    return out;
  }
  out.text = std::move(payload.text);
  out.html = std::move(payload.html);
  out.rtf = std::move(payload.rtf);
  out.files = std::move(payload.files);
  if (payload.png) {
    // Programs that read only bitmaps get a CF_DIB beside the PNG.
    if (auto pixels = v2uvad::decode_png(*payload.png); !pixels) {
      base::log_warn(kTarget, "stored image does not decode: {}", pixels.error().text());
    } else {
      try {
        out.dib = encode(*pixels);
      } catch (const std::bad_alloc&) {
        out.dib.reset();
      }
      // Reached both when the encoder returns nothing and when it ran out of memory; the PNG is
      // still offered below.
      if (!out.dib) {
        base::log_warn(kTarget, "stored image of {}x{} could not be made a bitmap; pasting it as PNG only",
                       pixels->width, pixels->height);
      }
    }
    out.png = std::move(payload.png);
  }
  return out;
}

}  // namespace detail

d2idu::ClipboardPayload build_paste_payload(v2uvad::ClipPayload payload, bool plain) {
  return detail::build_paste_payload(std::move(payload), plain, &d2idu::encode_dib);
}

void paste_worker_main(PasteJob job) {
  // Starts as `Failed` so that an exception caught below is reported as a failure too.
  PasteOutcome outcome = PasteOutcome::Failed;
  try {
    outcome = run_paste(job);
  } catch (const std::exception& e) {
    base::log_warn(kTarget, "paste: {}", e.what());
  }
  if (job.events) job.events(outcome);
}

PasteThreads& PasteThreads::operator=(PasteThreads&& other) noexcept {
  if (this != &other) {
    // The threads held so far are joined before their entries are overwritten; otherwise they
    // would leave the list unjoined.
    join_all();
    threads_ = std::move(other.threads_);
  }
  return *this;
}

PasteThreads::~PasteThreads() { join_all(); }

std::expected<void, std::error_code> PasteThreads::start(PasteJob job) {
  std::erase_if(threads_, [](Running& r) {
    // The acquire pairs with the release store at the end of the thread's body. That store is the
    // thread's last step, so the join after it barely waits, while threads still pasting are left
    // in the list.
    if (!r.ended->load(std::memory_order_acquire)) return false;
    r.thread.join();
    return true;
  });
  // Shared by the list entry and the thread, so the flag stays at one address when the vector
  // grows or moves its entries.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::Thread::spawn("q2-paste", kPasteStack, [job = std::move(job), ended]() mutable {
    // The job is moved into the call and destroyed by the time it returns, so a set flag also
    // means the job's references to the store and watcher are gone.
    paste_worker_main(std::move(job));
    ended->store(true, std::memory_order_release);
  });
  if (!thread) {
    base::log_error("roziv::app", "could not start paste thread: {}", thread.error().message());
    return std::unexpected(thread.error());
  }
  threads_.push_back(Running{std::move(*thread), std::move(ended)});
  return {};
}

void PasteThreads::join_all() {
  for (Running& r : threads_) r.thread.join();
  // Emptying the list makes a second call harmless, such as the destructor's after an explicit
  // `join_all`.
  threads_.clear();
}

}  // namespace roziv

/*
 * Carries copies from the clipboard watcher's thread to the store through a queue that counts
 * bytes. The watcher's callback names the owning program, reserves the bytes and queues the
 * snapshot; one worker thread takes the messages in order, filters them by the settings, turns
 * them into clips and reports what was stored. Retention changes and the order to stop use the
 * same queue, so they take effect after the copies sent ahead of them. The handle, the thread and
 * the sinks share the queue, which outlives whichever ends first.
 */
#include "roziv/capture.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/log.h"
#include "d2idu/formats.h"
#include "d2idu/icon.h"
#include "d2idu/process.h"
#include "roziv/save_notices.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/ingest.h"
#include "v2uvad/store/store.h"

namespace roziv {

struct CaptureWorker::Queue {
  explicit Queue(uint64_t cap_bytes) : cap(cap_bytes) {}

  base::Channel<CaptureMessage> channel;
  // Bytes of the snapshots queued or in the worker's hands.
  std::shared_ptr<std::atomic<uint64_t>> bytes = std::make_shared<std::atomic<uint64_t>>(0);
  const uint64_t cap;
};

namespace {

constexpr std::string_view kTarget = "roziv::capture";
constexpr std::string_view kAppTarget = "roziv::app";
constexpr size_t kStackSize = 1024 * 1024;
constexpr uint32_t kIconSize = 64;

using SteadyClock = std::chrono::steady_clock;

uint64_t micros_since(SteadyClock::time_point from) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - from).count();
  return us < 0 ? 0 : static_cast<uint64_t>(us);
}

// Microseconds pass 32 bits after about 71 minutes; a longer wait reads as the maximum instead of
// wrapping to a small number.
uint32_t saturate_u32(uint64_t value) { return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX)); }

// What a snapshot holds in memory, near enough for the cap.
uint64_t snapshot_bytes(const d2idu::ClipboardSnapshot& s) {
  uint64_t bytes = sizeof(s);
  if (s.image) bytes += s.image->bytes.size();
  if (s.text) bytes += s.text->size();
  if (s.html) bytes += s.html->size();
  if (s.rtf) bytes += s.rtf->size();
  if (s.files) {
    for (const std::string& f : *s.files) bytes += sizeof(f) + f.size();
  }
  return bytes;
}

// Takes `bytes` of the cap; false (nothing taken) when an image would pass it.
bool reserve(CaptureWorker::Queue& queue, uint64_t bytes, bool droppable) {
  std::atomic<uint64_t>& held = *queue.bytes;
  // Copies without an image are taken whatever the count, so they can push it past the cap.
  if (!droppable) {
    held.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  uint64_t current = held.load(std::memory_order_relaxed);
  do {
    // The first test keeps the subtraction from wrapping when copies without an image have pushed
    // the count past the cap. With a cap of 100 and 90 held, 20 more are refused and 10 pass. A
    // failed exchange loads the new count into current, so the test runs again on it. Relaxed
    // order is enough, as the counter publishes no other data.
    if (current > queue.cap || bytes > queue.cap - current) return false;
  } while (!held.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
  return true;
}

std::string pid_text(std::optional<uint32_t> pid) { return pid ? fmt::format("Some({})", *pid) : "None"; }

void queue_snapshot(CaptureWorker::Queue& queue, d2idu::ClipboardSnapshot snapshot) {
  CaptureMessage::Snapshot message;
  message.received = SteadyClock::now();
  // The owner can exit, and its process id be reused, while the copy waits
  // behind a large image: name it now.
  if (snapshot.owner_pid) {
    message.exe_path = d2idu::process_image_path(*snapshot.owner_pid);
    message.path_lookup_us = saturate_u32(micros_since(message.received));
  }
  const uint64_t bytes = snapshot_bytes(snapshot);
  if (!reserve(queue, bytes, snapshot.image.has_value())) {
    base::log_warn(kAppTarget, "capture queue is full ({} MiB waiting): dropped a copied image of {} bytes",
                   queue.bytes->load(std::memory_order_relaxed) >> 20, bytes);
    return;
  }
  message.queued = QueuedBytes(queue.bytes, bytes);
  message.snapshot = std::move(snapshot);
  // A closed queue means the worker has ended; the copy is dropped.
  queue.channel.send(CaptureMessage{std::move(message)});
}

// `on_watcher_event`: runs on the watcher's thread.
void on_watcher_event(CaptureWorker::Queue& queue, d2idu::ClipboardEvent event) {
  // An exception, such as running out of memory on a large copy, costs this one event and does not
  // reach the watcher.
  try {
    if (auto* captured = std::get_if<d2idu::ClipboardEvent::Captured>(&event.value)) {
      queue_snapshot(queue, std::move(captured->snapshot));
    } else if (auto* skipped = std::get_if<d2idu::ClipboardEvent::Skipped>(&event.value)) {
      base::log_info(kAppTarget, "skipped a confidential copy ({}, pid {})", d2idu::mark_name(skipped->reason),
                     pid_text(skipped->pid));
    } else if (auto* failed = std::get_if<d2idu::ClipboardEvent::Failed>(&event.value)) {
      base::log_warn(kAppTarget, "clipboard read failed: {}", failed->error.text());
    }
  } catch (const std::exception& e) {
    base::log_warn(kAppTarget, "copy dropped: {}", e.what());
  } catch (...) {
    base::log_warn(kAppTarget, "copy dropped: unknown error");
  }
}

// Built on the caller's thread, then moved into the worker thread and used there alone, so its
// caches and counters need no lock of their own.
class Worker {
 public:
  Worker(std::shared_ptr<v2uvad::ClipStore> store, std::shared_ptr<const SharedSettings> settings,
         CaptureWorker::Notify notify, CaptureWorker::Notice notice)
      : store_(std::move(store)),
        settings_(std::move(settings)),
        notify_(std::move(notify)),
        notice_(std::move(notice)) {}

  void handle(CaptureMessage& message) {
    if (auto* snapshot = std::get_if<CaptureMessage::Snapshot>(&message.value)) {
      handle_snapshot(*snapshot);
    } else if (auto* retention = std::get_if<CaptureMessage::ApplyRetention>(&message.value)) {
      run_retention(retention->keep, true);
    }
  }

 private:
  void tell(std::optional<std::string> text) {
    if (text && notice_) notice_(std::move(*text));
  }

  void handle_snapshot(CaptureMessage::Snapshot& message) {
    // One copy for the whole snapshot: a reload halfway cannot mix old and new settings, and no
    // lock is held during the slow work.
    const Settings settings = settings_->copy();
    d2idu::ClipboardSnapshot& snap = message.snapshot;
    const uint64_t queued_us = micros_since(message.received);

    auto lookup_start = SteadyClock::now();
    const std::optional<std::string>& exe_path = message.exe_path;
    const std::string* display_name = nullptr;
    if (exe_path) {
      auto it = names_.find(*exe_path);
      // The display name is looked up once per path and run. The pointer taken below stays valid
      // because unordered_map does not move its elements when it grows.
      if (it == names_.end()) it = names_.emplace(*exe_path, d2idu::app_display_name(*exe_path)).first;
      display_name = &it->second;
    }
    const uint64_t app_lookup_us = message.path_lookup_us + micros_since(lookup_start);

    std::string exe_name;
    if (exe_path) {
      exe_name = v2uvad::exe_file_name(*exe_path);
      // The whole name has to match, ignoring ASCII case. A match ends the work: nothing is
      // stored, no icon is cached and the copy does not count towards periodic retention.
      for (const std::string& ignored : settings.ignore_apps) {
        if (base::equal_ignoring_ascii_case(exe_name, ignored)) {
          base::log_info(kTarget, "ignored copy from {}", exe_name);
          return;
        }
      }
    }

    if (!settings.capture_images && !snap.text) snap.image.reset();
    if (!settings.capture_files) snap.files.reset();

    v2uvad::CapturedClip clip;
    if (exe_path) clip.app = v2uvad::CapturedApp{*exe_path, *display_name};
    if (snap.html) {
      if (std::optional<d2idu::CfHtml> parsed = d2idu::parse_cf_html(*snap.html)) {
        clip.source_url = std::move(parsed->source_url);
      }
    }
    if (snap.image) {
      // A PNG is handed on still encoded, a bitmap as decoded pixels. A bitmap that does not
      // decode costs the clip its image, while its other forms still go to the store.
      if (snap.image->kind == d2idu::SnapshotImage::Kind::Png) {
        clip.image = v2uvad::ClipImage{v2uvad::ClipImage::Png{std::move(snap.image->bytes)}};
      } else if (auto decoded = d2idu::decode_dib(snap.image->bytes)) {
        clip.image = v2uvad::ClipImage{std::move(*decoded)};
      } else {
        base::log_warn(kTarget, "could not decode clipboard bitmap: {}", decoded.error().text());
      }
      snap.image.reset();
    }
    clip.captured_at = base::now_ms();
    clip.text = std::move(snap.text);
    clip.html = std::move(snap.html);
    clip.rtf = std::move(snap.rtf);
    clip.files = std::move(snap.files);

    auto outcome = store_->ingest(std::move(clip));
    // There are three results: an error is logged and may become a notice, an empty success is
    // passed over in silence, and a stored clip is reported.
    if (!outcome) {
      base::log_warn(kTarget, "ingest failed: {}", outcome.error().text());
      tell(notices_.failed(outcome.error().cause(), outcome.error().text(), SteadyClock::now()));
    } else if (*outcome) {
      tell(notices_.saved());
      Stored stored{(*outcome)->id, (*outcome)->kind == v2uvad::IngestOutcome::Kind::Inserted,
                    saturate_u32(micros_since(message.received))};
      base::log_debug(kTarget,
                      "stored clip {} (new={}) in {:.1f} ms after the read (queued {} µs, app lookup {} µs), "
                      "clipboard held {} µs",
                      stored.id, stored.is_new, stored.micros / 1000.0, queued_us, app_lookup_us, snap.held_us);
      // Called without a test, so spawn needs a Notify that is not empty.
      notify_(stored);
    }

    // Comes after the report, so that reading an icon does not delay it; it is also done when the
    // ingest failed.
    if (exe_path) cache_icon(*exe_path, exe_name);

    // The reset follows the run, so a retention that throws is tried again at the next copy.
    if (++counted_ >= kRetentionEverySnapshots) {
      run_retention(settings.keep_history, false);
      counted_ = 0;
    }
  }

  // The icon is looked for until the store holds one under the name, so an
  // executable without one is tried again on every copy.
  void cache_icon(const std::string& exe_path, const std::string& exe_name) {
    auto start = SteadyClock::now();
    // Icons are kept by file name, not by path, so two programs of the same name in different
    // folders share the first one saved.
    if (!store_->has_app_icon(exe_name)) {
      if (std::optional<v2uvad::RgbaImage> icon = d2idu::extract_exe_icon(exe_path, kIconSize)) {
        auto png = v2uvad::encode_png(*icon);
        if (!png) {
          base::log_debug(kTarget, "icon encode failed for {}: {}", exe_name, png.error().text());
        } else {
          (void)store_->save_app_icon(exe_name, *png);
        }
      }
    }
    const uint64_t us = micros_since(start);
    if (us > 5000) base::log_debug(kTarget, "icon for {} cached in {:.1f} ms", exe_name, us / 1000.0);
  }

  // The report flag governs the logging, not the work: the periodic run removes clips, or fails
  // to, in silence.
  void run_retention(KeepHistory keep, bool report) {
    std::optional<int64_t> cutoff = retention_cutoff_ms(keep, base::now_ms());
    if (!cutoff) return;
    auto removed = store_->expire_clips(*cutoff);
    if (!report) return;
    if (!removed) {
      base::log_warn(kTarget, "retention failed: {}", removed.error().text());
    } else if (*removed > 0) {
      base::log_info(kTarget, "retention removed {} clips", *removed);
    }
  }

  std::shared_ptr<v2uvad::ClipStore> store_;
  std::shared_ptr<const SharedSettings> settings_;
  CaptureWorker::Notify notify_;
  CaptureWorker::Notice notice_;
  SaveNotices notices_;
  std::unordered_map<std::string, std::string> names_;  // executable path -> display name, for the run
  uint32_t counted_ = 0;                               // snapshots since the last periodic retention
};

void capture_thread_main(const std::shared_ptr<CaptureWorker::Queue>& queue, Worker worker) {
  while (std::optional<CaptureMessage> message = queue->channel.receive()) {
    // Tested ahead of handle, so that copies queued before Stop are stored and later messages are
    // not handled.
    if (std::holds_alternative<CaptureMessage::Stop>(message->value)) break;
    try {
      worker.handle(*message);
    } catch (const std::exception& e) {
      base::log_warn(kTarget, "capture failed: {}", e.what());
    } catch (...) {
      base::log_warn(kTarget, "capture failed: unknown error");
    }
  }
  // Later copies are refused by the closed queue; any still queued go now.
  queue->channel.close();
  while (queue->channel.try_receive()) {
  }
}

}  // namespace

std::string debug_text(const Stored& stored) {
  return fmt::format("Stored {{ id: {}, new: {}, micros: {} }}", stored.id, stored.is_new, stored.micros);
}

std::optional<int64_t> retention_cutoff_ms(KeepHistory keep, int64_t now_ms) {
  std::optional<int64_t> window = keep_history_window_ms(keep);
  if (!window) return std::nullopt;
  // A clock before 1970 counts as 0. At 100000 with a window of 30000 the cutoff is 70000; a
  // window longer than the time gives a negative cutoff.
  return std::max<int64_t>(now_ms, 0) - *window;
}

std::expected<CaptureWorker, std::error_code> CaptureWorker::spawn(std::shared_ptr<v2uvad::ClipStore> store,
                                                                  std::shared_ptr<const SharedSettings> settings,
                                                                  Notify notify, Notice notice,
                                                                  uint64_t queue_cap_bytes) {
  auto queue = std::make_shared<Queue>(queue_cap_bytes);
  auto thread = base::Thread::spawn(
      "q2-worker", kStackSize,
      [queue, worker = Worker(std::move(store), std::move(settings), std::move(notify), std::move(notice))]() mutable {
        capture_thread_main(queue, std::move(worker));
      });
  if (!thread) return std::unexpected(thread.error());
  return CaptureWorker(std::move(queue), std::move(*thread));
}

CaptureWorker& CaptureWorker::operator=(CaptureWorker&& other) noexcept {
  if (this != &other) {
    // The worker held so far has to end before its handle is overwritten. The other object is left
    // with a null queue, which makes its stop do nothing.
    stop();
    queue_ = std::move(other.queue_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

CaptureWorker::~CaptureWorker() { stop(); }

d2idu::EventCallback CaptureWorker::watcher_sink() const {
  // Owns a share of the queue, so a watcher may still call it after stop; the copy then meets the
  // closed queue and is dropped.
  return [queue = queue_](d2idu::ClipboardEvent event) { on_watcher_event(*queue, std::move(event)); };
}

void CaptureWorker::apply_retention(KeepHistory keep) const {
  if (queue_) queue_->channel.send(CaptureMessage{CaptureMessage::ApplyRetention{keep}});
}

void CaptureWorker::stop() {
  if (!queue_) return;
  // Goes behind what is queued, so the join below can take as long as the worker needs for the
  // waiting copies.
  queue_->channel.send(CaptureMessage{CaptureMessage::Stop{}});
  thread_.join();
  // A null queue marks the worker as stopped, so a second stop, or the destructor after one,
  // returns at once.
  queue_.reset();
}

}  // namespace roziv

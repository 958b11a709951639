#pragma once
// The capture worker: one thread, "q2-worker", that turns every clipboard
// read into a stored clip. The clipboard watcher's callback (`watcher_sink`)
// puts each snapshot on the capture queue; the worker names the owning
// application, drops copies from ignored applications, applies the image and
// file settings, keeps the CF_HTML source address, decodes a bitmap, hands
// the clip to the store, reports `Stored`, caches the application's icon in
// the store and runs retention every 200 counted snapshots. A copy the store
// cannot save becomes a notice for the user (save_notices.h). The watcher's
// thread never waits for the database, the disk or an icon.
//
// Promises:
//  (1) The owner's executable path is looked up on the watcher's thread right
//      after the read and travels with the snapshot, so an owner that exits
//      (or whose process id is reused) while the copy waits in the queue is
//      still the application recorded and tested against `ignore_apps`.
//  (2) Snapshots are handled one at a time in arrival order; everything queued
//      before `stop` is handled before the thread ends.
//  (3) The queue holds at most `queue_cap_bytes` of snapshot data (counted
//      from the read until the worker is done with the snapshot): a snapshot
//      with an image that would pass the cap is dropped with a warning; text
//      and file lists always pass (they count towards the cap). Sending never
//      blocks.
//  (4) No failure and no exception stops the worker or the watcher's thread:
//      each is logged and the next message is handled.
//
// Threads: `watcher_sink`'s callable runs on "q2-clipboard"; `notify` and
// `notice` run on "q2-worker" and must not block; the handle is owned by one thread (the
// application object). Log targets `roziv::capture` (the worker) and
// `roziv::app` (the watcher's callback).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "base/rwlock.h"
#include "base/thread.h"
#include "d2idu/watcher.h"
#include "roziv/settings.h"

namespace v2uvad {
class ClipStore;
}

namespace roziv {

// The capture queue's default cap: two of the largest images the watcher reads.
inline constexpr uint64_t kCaptureQueueCapBytes = uint64_t{512} << 20;

// Snapshots counted between two periodic retention runs.
inline constexpr uint32_t kRetentionEverySnapshots = 200;

// The worker's report on one clip the store accepted.
struct Stored {
  int64_t id = 0;
  bool is_new = false;  // inserted, not merged into the clip with the same content
  uint32_t micros = 0;  // from the watcher's hand-off to the store's return, saturated

  friend bool operator==(const Stored&, const Stored&) = default;
};

// "Stored { id: 12, new: true, micros: 840 }".
std::string debug_text(const Stored& stored);

// The live settings record, shared by the application object (which replaces
// it), the capture worker and the window (which copy it).
struct SharedSettings {
  explicit SharedSettings(Settings initial) : value(std::move(initial)) {}

  // A consistent copy, taken under the read lock.
  Settings copy() const {
    std::shared_lock guard(lock);
    return value;
  }

  mutable base::RwLock lock;
  Settings value;  // guarded by `lock`
};

// Retention's cut-off for `keep` at `now_ms`: none for Forever.
std::optional<int64_t> retention_cutoff_ms(KeepHistory keep, int64_t now_ms);

// The bytes one snapshot holds of the queue's cap, given back when it is
// dropped, wherever that happens (handled, or left in a closed queue).
class QueuedBytes {
 public:
  QueuedBytes() = default;
  QueuedBytes(std::shared_ptr<std::atomic<uint64_t>> counter, uint64_t bytes)
      : counter_(std::move(counter)), bytes_(bytes) {}
  QueuedBytes(QueuedBytes&& other) noexcept
      : counter_(std::move(other.counter_)), bytes_(std::exchange(other.bytes_, 0)) {}
  QueuedBytes& operator=(QueuedBytes&& other) noexcept {
    if (this != &other) {
      release();
      counter_ = std::move(other.counter_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  QueuedBytes(const QueuedBytes&) = delete;
  QueuedBytes& operator=(const QueuedBytes&) = delete;
  ~QueuedBytes() { release(); }

 private:
  void release() {
    if (counter_) counter_->fetch_sub(bytes_, std::memory_order_relaxed);
    counter_.reset();
    bytes_ = 0;
  }
  std::shared_ptr<std::atomic<uint64_t>> counter_;
  uint64_t bytes_ = 0;
};

// One message of the capture queue.
struct CaptureMessage {
  struct Snapshot {
    d2idu::ClipboardSnapshot snapshot;
    std::chrono::steady_clock::time_point received;  // when the watcher handed it over
    std::optional<std::string> exe_path;             // the owner's image path at that moment
    uint32_t path_lookup_us = 0;
    QueuedBytes queued;
  };
  struct ApplyRetention {
    KeepHistory keep = KeepHistory::Forever;
  };
  struct Stop {};
  std::variant<Snapshot, ApplyRetention, Stop> value;
};

class CaptureWorker {
 public:
  using Notify = std::function<void(const Stored&)>;
  // A text for the user.
  using Notice = std::function<void(std::string)>;

  // Starts "q2-worker". The error is the system's when the thread cannot be
  // created.
  static std::expected<CaptureWorker, std::error_code> spawn(std::shared_ptr<v2uvad::ClipStore> store,
                                                             std::shared_ptr<const SharedSettings> settings,
                                                             Notify notify, Notice notice = {},
                                                             uint64_t queue_cap_bytes = kCaptureQueueCapBytes);

  CaptureWorker(CaptureWorker&&) noexcept = default;
  CaptureWorker& operator=(CaptureWorker&& other) noexcept;
  CaptureWorker(const CaptureWorker&) = delete;
  CaptureWorker& operator=(const CaptureWorker&) = delete;
  // `stop`.
  ~CaptureWorker();

  // The clipboard watcher's event callback: queues each snapshot with its
  // owner's path, logs skipped copies and failed reads. It keeps the queue
  // alive; once the worker has ended, snapshots are dropped silently.
  d2idu::EventCallback watcher_sink() const;

  // Queues a retention run with `keep` (none for Forever).
  void apply_retention(KeepHistory keep) const;

  // Queues `Stop` behind everything already queued and waits for the thread
  // to end. Later calls, and calls on a moved-from handle, do nothing.
  void stop();

  struct Queue;

 private:
  CaptureWorker(std::shared_ptr<Queue> queue, base::Thread thread)
      : queue_(std::move(queue)), thread_(std::move(thread)) {}

  std::shared_ptr<Queue> queue_;
  base::Thread thread_;
};

}  // namespace roziv

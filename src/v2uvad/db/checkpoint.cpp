#include "v2uvad/db/checkpoint.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "v2uvad/common/background.h"
#include "v2uvad/db/db.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::store";
// A log of this many times the checkpoint size is emptied with the writer
// held off for a moment.
constexpr uint64_t kLongLog = 64;
// Rounds beside the writer, at most, before the pause.
constexpr int kCatchUpRounds = 6;
// New frames that the pause moves and forces in a few milliseconds.
constexpr int kFewFrames = 1'000;
// A log this long is emptied even when the rounds beside the writer could
// not catch up with it, and while they run no commit adds to it. Paced
// commits take minutes to grow a log that far at a disk that keeps up at
// all, so no ingest waits for the rounds unless the disk stalls.
constexpr uint64_t kLongestLog = 16 * kLongLog;
// The wait before an ingest while the checkpoint catches up with a log of
// up to twice the long size: about twice a short ingest's own time.
constexpr std::chrono::microseconds kPace{200};

}  // namespace

std::optional<std::chrono::microseconds> WalCheckpointer::pace_wait(uint64_t frames, uint32_t pages) {
  // Longer as the log grows: at a disk that forces the database file slower
  // than commits add to the log, commits slow down to a few hundred a
  // second long before the log reaches the length at which they stop.
  const uint64_t long_log = kLongLog * pages;
  if (frames >= kLongestLog * pages) return std::nullopt;
  if (frames >= 8 * long_log) return std::chrono::microseconds{20'000};
  if (frames >= 4 * long_log) return std::chrono::microseconds{5'000};
  if (frames >= 2 * long_log) return std::chrono::microseconds{1'000};
  return kPace;
}

WalCheckpointer::WalCheckpointer(std::filesystem::path db_path, uint32_t pages, Pause pause)
    : db_path_(std::move(db_path)), pages_(pages), pause_(std::move(pause)) {}

WalCheckpointer::~WalCheckpointer() { stop(); }

void WalCheckpointer::watch(sqlite3* writer) {
  writer_ = writer;
  // Replaces the automatic checkpoint, which is itself a WAL hook.
  sqlite3_wal_hook(writer, &WalCheckpointer::on_commit, this);
}

int WalCheckpointer::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* me = static_cast<WalCheckpointer*>(self);
  if (pages < 0) return SQLITE_OK;
  const auto now = static_cast<uint32_t>(pages);
  me->log_frames_.store(pages, std::memory_order_relaxed);
  // A log restarted from its start counts anew.
  if (now < me->asked_at_) me->asked_at_ = 0;
  if (now >= me->pages_ && now - me->asked_at_ >= me->pages_) {
    me->asked_at_ = now;
    me->request();
  }
  return SQLITE_OK;
}

void WalCheckpointer::pace() {
  const Pacing pacing = pacing_.load(std::memory_order_acquire);
  if (pacing == Pacing::kNone) return;
  const auto frames = static_cast<uint64_t>(std::max(log_frames_.load(std::memory_order_relaxed), 0));
  if (pacing == Pacing::kWhileLong && frames < kLongLog * pages_) return;
  if (const auto wait = pace_wait(frames, pages_)) {
    std::this_thread::sleep_for(*wait);
    return;
  }
  // A disk far slower than the commits: they wait for the checkpoint.
  std::unique_lock lock(pace_mutex_);
  paced_.wait(lock, [&] { return pacing_.load(std::memory_order_acquire) != pacing; });
}

void WalCheckpointer::set_pacing(Pacing pacing) {
  {
    std::lock_guard lock(pace_mutex_);
    pacing_.store(pacing, std::memory_order_release);
  }
  paced_.notify_all();
}

WalCheckpointer::PauseTimes WalCheckpointer::take_pause_times() {
  std::lock_guard lock(times_mutex_);
  return std::exchange(times_, PauseTimes{});
}

void WalCheckpointer::request() {
  std::lock_guard lock(mutex_);
  if (stopping_ || pending_) return;
  pending_ = true;
  if (!thread_) {
    auto thread = base::Thread::spawn("q2-checkpoint", kBackgroundStack, [this] { run(); });
    if (!thread) {
      // The next commit past the size asks again.
      pending_ = false;
      base::log_warn(kLog, "could not start the checkpoint thread: {}", thread.error().message());
      return;
    }
    thread_ = std::move(*thread);
  }
  wake_.notify_one();
}

void WalCheckpointer::stop() {
  std::optional<base::Thread> thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    thread = std::exchange(thread_, std::nullopt);
  }
  wake_.notify_one();
  if (thread) thread->join();
  if (writer_ != nullptr) sqlite3_wal_hook(writer_, nullptr, nullptr);
  writer_ = nullptr;
}

void WalCheckpointer::run() {
  std::unique_ptr<db::Connection> conn;
  bool failing = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      if (stopping_) break;
    }
    std::string failure;
    if (!conn) {
      auto opened = db::Connection::open(db_path_, db::Access::ReadWrite);
      // A new connection reads the database, and so joins its log, only
      // at its first statement; before that a checkpoint does nothing.
      auto mode = opened ? (*opened)->query_value<std::string>("PRAGMA journal_mode")
                         : StoreResult<std::optional<std::string>>(std::unexpected(opened.error()));
      if (mode && *mode == "wal") {
        conn = std::move(*opened);
      } else {
        failure = mode ? fmt::format("journal mode is {}", mode->value_or("none")) : mode.error().text();
      }
    }
    if (conn) {
      int log = 0;
      int moved = 0;
      auto checkpoint = [&] {
        const int rc = sqlite3_wal_checkpoint_v2(conn->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &moved);
        // Busy only means another checkpoint runs: the next request tries again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) failure = sqlite3_errmsg(conn->handle());
      };
      // Not while the catch-up below waits for the disk turn: its holder
      // (the compaction) may hold it for seconds, and ingests go on meanwhile.
      set_pacing(Pacing::kWhileLong);
      checkpoint();
      set_pacing(Pacing::kNone);
      // A long log is emptied so that the writer can start it again: beside
      // the writer for what commits added meanwhile, then the last few pages
      // with the writer held off, all in the disk turn. SQLite forces the
      // database file to disk only in a checkpoint that catches up with the
      // log, so the one in the pause would force every page written since
      // the last pause. Each round beside the writer forces what the
      // checkpoints wrote so far, then moves what commits added meanwhile;
      // commits are paced meanwhile, or at a busy disk they would add frames
      // as fast as a round forces and moves them. The pause follows once a
      // round finds few new frames; otherwise the next request tries again,
      // unless the log grew far too long to wait (and commits wait for the
      // rounds then).
      if (failure.empty() && log > 0 && static_cast<uint64_t>(log) >= kLongLog * pages_ && pause_) {
        auto turn = disk_turn();
        set_pacing(Pacing::kCatchingUp);
        bool few_left = false;
        for (int round = 0; round < kCatchUpRounds && failure.empty(); ++round) {
          if (auto synced = conn->sync_database_file(); !synced) {
            failure = synced.error().text();
            break;
          }
          const int before = log;
          checkpoint();
          if (std::max(log - before, 0) <= kFewFrames) {
            few_left = true;
            break;
          }
        }
        set_pacing(Pacing::kNone);
        if (failure.empty() && (few_left || static_cast<uint64_t>(log) >= kLongestLog * pages_)) {
          std::chrono::nanoseconds held{0};
          pause_([&] {
            const auto started = std::chrono::steady_clock::now();
            checkpoint();
            held = std::chrono::steady_clock::now() - started;
          });
          {
            std::lock_guard lock(times_mutex_);
            ++times_.count;
            times_.longest = std::max(times_.longest, held);
            times_.total += held;
          }
          pauses_.fetch_add(1, std::memory_order_acq_rel);
        }
      }
    }
    if (!failure.empty() && !failing) base::log_warn(kLog, "checkpoint failed: {}", failure);
    failing = !failure.empty();
    done_.fetch_add(1, std::memory_order_acq_rel);
    // Cleared only now: commits during the checkpoint ask for nothing more.
    std::lock_guard lock(mutex_);
    pending_ = false;
  }
}

}  // namespace v2uvad

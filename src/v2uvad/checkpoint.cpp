#include "v2uvad/checkpoint.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "v2uvad/db.h"
#include "v2uvad/maint.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::store";
// A log of this many times the checkpoint size is emptied with the writer
// held off for a moment.
constexpr uint64_t kLongLog = 64;
// Checkpoints beside the writer, at most, before the pause.
constexpr int kCatchUpRounds = 6;

}  // namespace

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
  // A log restarted from its start counts anew.
  if (now < me->asked_at_) me->asked_at_ = 0;
  if (now >= me->pages_ && now - me->asked_at_ >= me->pages_) {
    me->asked_at_ = now;
    me->request();
  }
  return SQLITE_OK;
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
      // A checkpoint forces the database file to disk only once it has
      // caught up with the log, which one beside a busy writer never does:
      // the pages it wrote would wait for the kernel's write-back, or for the
      // pause, and forcing many at once holds up the commits that read them.
      // So each checkpoint beside the writer forces its own.
      auto checkpoint_beside = [&] {
        checkpoint();
        if (!failure.empty()) return;
        if (auto synced = conn->sync_database_file(); !synced) failure = synced.error().text();
      };
      checkpoint_beside();
      // A long log is emptied so that the writer can start it again: beside
      // the writer for what commits added meanwhile, then the last few pages
      // with the writer held off, all in the disk turn. The rounds beside the
      // writer go on until one finds few new frames, each moving what came
      // during the one before, so that the pause moves and forces little.
      if (failure.empty() && static_cast<uint64_t>(log) >= kLongLog * pages_ && pause_) {
        auto turn = disk_turn();
        for (int round = 0; round < kCatchUpRounds && failure.empty(); ++round) {
          const int before = log;
          checkpoint_beside();
          if (static_cast<uint64_t>(std::max(log - before, 0)) <= pages_ / 4) break;
        }
        if (failure.empty()) {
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

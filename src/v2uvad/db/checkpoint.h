#pragma once
// The write-ahead log's checkpoints, off the writer's path. SQLite's own
// automatic checkpoint runs inside the commit that passes its size, so an
// ingest now and then waited for two syncs to disk. Instead the writer
// connection only notes the log's size after each commit (a WAL hook, which
// also turns the automatic checkpoint off) and, once the log holds
// `pages` pages, asks a thread "q2-checkpoint" of its own for a PASSIVE
// checkpoint on a connection of its own: it never waits for the writer or a
// reader, and the writer goes on committing meanwhile. The close's full
// checkpoint is the store's (StoreInner's destructor).
//
// Asking once per `pages` pages added, not after every commit past the
// size: while commits follow one another the log cannot be emptied (a
// checkpoint copies only what was there when it began), so every commit
// would ask and checkpoints would run back to back, two syncs each. For the
// same reason a long run of commits would grow the log without end; once
// it holds 64 times `pages` pages, the checkpoint that follows holds the
// writer off (`pause`) for the few pages added since the one before, so the
// log is emptied and the next commit starts it again from its beginning.
//
// The pause forces the log and the database file to disk while the writer
// waits, so it must find little to force and no other large flush ahead of
// it. SQLite forces the database file only in a checkpoint that catches up
// with the log, which the pause's does: it would force every page written
// since the last pause. So rounds beside the writer force the database
// file themselves, each then moving what commits added during it, until a
// round finds few new frames; meanwhile each ingest waits a moment before
// it takes the writer (`pace`), the longer the longer the log, since at a
// busy disk commits would add frames as fast as a round forces and moves
// them. So it does while a checkpoint beside the writer finds the log
// long: at a busy disk one can take a tenth of a second and more, in which
// commits back to back would add ten times the long size. A writer of big
// files (the compaction) forces its writes to disk only while it holds the
// disk turn (`disk_turn`), and the rounds and the pause run in that turn.
//
// Every commit is in the log before the ingest returns, as before: a
// checkpoint only moves pages from the log into the database file.
//
// Threads: the hook runs on whichever thread commits on the writer (under
// the writer mutex); `stop` and the destructor on the owner's thread;
// `disk_turn` on any thread that holds no store lock. The thread starts at
// the first request and keeps no reference to the store.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "base/thread.h"

namespace v2uvad {

class WalCheckpointer {
 public:
  // Runs its argument while no commit can begin or end (the store holds
  // its writer mutex).
  using Pause = std::function<void(const std::function<void()>&)>;

  WalCheckpointer(std::filesystem::path db_path, uint32_t pages, Pause pause);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Turns `writer`'s automatic checkpoint off and watches its commits.
  // REQUIRES: `writer` outlives the watch or is detached first.
  void watch(sqlite3* writer);
  // Stops watching and waits for a running checkpoint; later commits are
  // not watched.
  void stop();
  // The checkpoints run so far (whether or not the log could be emptied).
  uint64_t checkpoints() const { return done_.load(std::memory_order_acquire); }
  // The checkpoints among them that held the writer off.
  uint64_t pauses() const { return pauses_.load(std::memory_order_acquire); }
  // How long the pauses since the last call held the writer: their number,
  // the longest and all together (for the benchmarks).
  struct PauseTimes {
    uint64_t count = 0;
    std::chrono::nanoseconds longest{0};
    std::chrono::nanoseconds total{0};
  };
  PauseTimes take_pause_times();

  // Called before each ingest takes the writer mutex: while the checkpoint
  // catches up with a long log, or runs while the log is long, waits a
  // moment (`pace_wait`), so that commits add frames slower than the
  // checkpoint moves them.
  // REQUIRES: the caller holds no store lock.
  void pace();
  // That moment for a log of `frames` frames and a checkpoint size of
  // `pages`: longer as the log grows; none (the wait lasts until the
  // catch-up ends) past a far longer log.
  static std::optional<std::chrono::microseconds> pace_wait(uint64_t frames, uint32_t pages);

  // The turn to force large writes to disk: while the caller holds it, no
  // pause begins. REQUIRES: the caller holds no store lock.
  [[nodiscard]] std::unique_lock<std::mutex> disk_turn() { return std::unique_lock(disk_turn_); }

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  // What commits are paced by: nothing, a checkpoint that runs (only while
  // the log is long) or the catch-up of a long log.
  enum class Pacing { kNone, kWhileLong, kCatchingUp };
  void set_pacing(Pacing pacing);
  void request();
  void run();

  const std::filesystem::path db_path_;
  const uint32_t pages_;
  const Pause pause_;
  sqlite3* writer_ = nullptr;
  uint32_t asked_at_ = 0;  // the log's pages at the last request (the hook's thread)
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;   // under mutex_
  bool stopping_ = false;  // under mutex_
  std::optional<base::Thread> thread_;  // under mutex_
  std::mutex disk_turn_;  // taken before the writer mutex, never under a store lock
  std::atomic<int> log_frames_{0};  // the log's frames at the last commit
  std::mutex pace_mutex_;
  std::condition_variable paced_;
  std::atomic<Pacing> pacing_{Pacing::kNone};  // changed under pace_mutex_
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> pauses_{0};
  std::mutex times_mutex_;
  PauseTimes times_;  // under times_mutex_
};

}  // namespace v2uvad

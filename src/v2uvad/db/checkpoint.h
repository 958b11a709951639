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
// Every commit is in the log before the ingest returns, as before: a
// checkpoint only moves pages from the log into the database file.
//
// Threads: the hook runs on whichever thread commits on the writer (under
// the writer mutex); `stop` and the destructor on the owner's thread. The
// thread starts at the first request and keeps no reference to the store.

#include <atomic>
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

 private:
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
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
  std::atomic<uint64_t> done_{0};
  std::atomic<uint64_t> pauses_{0};
};

}  // namespace v2uvad

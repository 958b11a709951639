#pragma once
// A reader-writer lock that prefers writers: once a writer waits, new readers
// wait behind it, so a steady stream of searches cannot starve an ingest.
// Meets the standard SharedMutex requirements, so `std::shared_lock` and
// `std::unique_lock` work with it. Not recursive: a thread that holds it in
// either mode must not take it again.

#include <condition_variable>
#include <mutex>

namespace base {

class RwLock {
 public:
  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  int active_readers_ = 0;
  int waiting_writers_ = 0;
  bool writer_active_ = false;
};

}  // namespace base

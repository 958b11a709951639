/*
 * Grants the lock by three fields under one mutex, held only to change them and not while the
 * caller owns the lock; blocked writers and readers sleep on separate condition variables.
 */
#include "base/rwlock.h"

namespace base {

void RwLock::lock() {
  std::unique_lock guard(mutex_);
  // Counted before the wait, so new readers hold back while older ones finish.
  ++waiting_writers_;
  writers_cv_.wait(guard, [&] { return !writer_active_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_active_ = true;
}

bool RwLock::try_lock() {
  std::lock_guard guard(mutex_);
  if (writer_active_ || active_readers_ != 0) return false;
  writer_active_ = true;
  return true;
}

void RwLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    writer_active_ = false;
  }
  // A waiting writer goes first; readers are woken too and wait again if one did.
  writers_cv_.notify_one();
  readers_cv_.notify_all();
}

void RwLock::lock_shared() {
  std::unique_lock guard(mutex_);
  readers_cv_.wait(guard, [&] { return !writer_active_ && waiting_writers_ == 0; });
  ++active_readers_;
}

bool RwLock::try_lock_shared() {
  std::lock_guard guard(mutex_);
  if (writer_active_ || waiting_writers_ != 0) return false;
  ++active_readers_;
  return true;
}

void RwLock::unlock_shared() {
  bool last;
  {
    std::lock_guard guard(mutex_);
    last = --active_readers_ == 0;
  }
  // Waiting readers need no wake-up here: a writer blocks them, and its unlock wakes them.
  if (last) writers_cv_.notify_one();
}

}  // namespace base

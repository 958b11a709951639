#pragma once
// Values that can be reached only while their lock is held: `Guarded<T>`
// behind a mutex, `RwGuarded<T>` behind the writer-preferring reader-writer
// lock. The store's shared state is built from them so that no code can
// touch a guarded field without taking its lock first.
//
// Poisoning: when an exception unwinds through an exclusive hold (a
// programming error, since store code reports failures as values), the value
// may be half changed; the lock is marked poisoned and its next user ends
// the program instead of reading the damaged state.
//
// Thread-safe: any thread may lock; locks are not recursive.

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "base/rwlock.h"

namespace v2uvad {

// Logs and aborts: a lock whose holder failed fatally is not used again.
[[noreturn]] void fail_poisoned_lock();

namespace detail {

// Exclusive access to a guarded value; marks the lock poisoned when dropped
// during unwinding.
template <typename T, typename Lock>
class ExclusiveRef {
 public:
  ExclusiveRef(Lock lock, T& value, std::atomic<bool>& poisoned)
      : lock_(std::move(lock)), value_(&value), poisoned_(&poisoned), exceptions_(std::uncaught_exceptions()) {
    if (poisoned_->load(std::memory_order_acquire)) fail_poisoned_lock();
  }
  ExclusiveRef(ExclusiveRef&&) = default;
  ExclusiveRef& operator=(ExclusiveRef&&) = delete;
  ~ExclusiveRef() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
      poisoned_->store(true, std::memory_order_release);
    }
  }

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  Lock lock_;
  T* value_;
  std::atomic<bool>* poisoned_;
  int exceptions_;
};

}  // namespace detail

template <typename T>
class Guarded {
 public:
  using Ref = detail::ExclusiveRef<T, std::unique_lock<std::mutex>>;

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Ref lock() { return Ref(std::unique_lock(mutex_), value_, poisoned_); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <typename T>
class RwGuarded {
 public:
  using WriteRef = detail::ExclusiveRef<T, std::unique_lock<base::RwLock>>;

  // Shared access; readers cannot damage the value, so they never poison it.
  class ReadRef {
   public:
    ReadRef(std::shared_lock<base::RwLock> lock, const T& value) : lock_(std::move(lock)), value_(&value) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<base::RwLock> lock_;
    const T* value_;
  };

  template <typename... Args>
  explicit RwGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwGuarded(const RwGuarded&) = delete;
  RwGuarded& operator=(const RwGuarded&) = delete;

  ReadRef read() {
    std::shared_lock lock(lock_);
    if (poisoned_.load(std::memory_order_acquire)) fail_poisoned_lock();
    return ReadRef(std::move(lock), value_);
  }
  WriteRef write() { return WriteRef(std::unique_lock(lock_), value_, poisoned_); }

 private:
  base::RwLock lock_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace v2uvad

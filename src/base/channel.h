#pragma once
// An unbounded multi-producer, single-consumer queue with close. Senders never
// block; the receiver blocks until a message arrives or the channel is closed
// and drained. Closing is how an owner tells a worker thread to end.
//
// Thread-safe: any thread may send or close; one thread receives.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace base {

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False, with the message dropped, once the channel is closed.
  bool send(T message) {
    {
      std::lock_guard guard(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(message));
    }
    cv_.notify_one();
    return true;
  }

  // The next message; nullopt once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [&] { return closed_ || !queue_.empty(); });
    return pop_locked();
  }

  // The next message if one is waiting; never blocks.
  std::optional<T> try_receive() {
    std::lock_guard guard(mutex_);
    return pop_locked();
  }

  // Wakes the receiver; messages already queued can still be received.
  void close() {
    {
      std::lock_guard guard(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard guard(mutex_);
    return closed_;
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace base

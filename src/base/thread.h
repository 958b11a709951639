#pragma once
// Named threads with a chosen stack size. A `Thread` owns its thread and joins
// it when it is dropped, so no thread outlives its owner; the owner must first
// make the body return (send quit, close its channel).
//
// Not thread-safe itself: one owner moves, joins and drops a `Thread`.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

class Thread {
 public:
  Thread();
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread named `name` (the system keeps at most 15
  // bytes of it) with at least `stack_size` bytes of stack. The body must not
  // let an exception escape; one that does terminates the program.
  static std::expected<Thread, std::error_code> spawn(std::string name, size_t stack_size,
                                                      std::function<void()> body);

  bool joinable() const { return state_ != nullptr; }
  // Waits for the body to return. Does nothing on an empty or joined Thread.
  // REQUIRES: not called from the thread itself.
  void join();

  struct State;

 private:
  explicit Thread(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The name the calling thread was spawned with; empty for threads not made by
// `Thread::spawn` (the main thread among them).
std::string_view current_thread_name();

// Gives the calling thread `name` where the system and its debuggers show
// thread names (Linux keeps the first 15 bytes; Windows 10 and later all of
// it, older Windows none); `current_thread_name` is left as it is.
void set_system_thread_name(std::string_view name);
// The calling thread's name as the system holds it; empty when it has none.
std::string system_thread_name();

}  // namespace base

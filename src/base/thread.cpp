#include "base/thread.h"

#include <pthread.h>

#include <algorithm>
#include <climits>

namespace base {

struct Thread::State {
  pthread_t handle{};
  std::string name;
  std::function<void()> body;
};

namespace {

thread_local std::string t_thread_name;

void* trampoline(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  t_thread_name = state->name;
#if defined(__linux__)
  // Linux keeps 15 bytes and rejects longer names outright.
  std::string shown = state->name.substr(0, 15);
  pthread_setname_np(pthread_self(), shown.c_str());
#endif
  std::function<void()> body = std::move(state->body);
  body();
  return nullptr;
}

}  // namespace

std::expected<Thread, std::error_code> Thread::spawn(std::string name, size_t stack_size,
                                                     std::function<void()> body) {
  auto state = std::make_unique<State>();
  state->name = std::move(name);
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
#ifdef PTHREAD_STACK_MIN
  size_t stack = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
#else
  size_t stack = stack_size;  // MinGW's winpthreads sets no minimum
#endif
  int rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_create(&state->handle, &attr, trampoline, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));
  return Thread(std::move(state));
}

Thread::Thread() = default;

Thread::Thread(std::unique_ptr<State> state) : state_(std::move(state)) {}

Thread::~Thread() { join(); }

Thread::Thread(Thread&& other) noexcept : state_(std::move(other.state_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Thread::join() {
  if (!state_) return;
  pthread_join(state_->handle, nullptr);
  state_.reset();
}

std::string_view current_thread_name() { return t_thread_name; }

}  // namespace base

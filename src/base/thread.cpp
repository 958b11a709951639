/*
 * Starts named threads with a chosen stack size through pthreads and joins them when their owner
 * lets go. Each thread's name and body sit in a heap-allocated State, which the running thread
 * reaches by raw pointer, so moving a Thread leaves that pointer valid. The State is freed only
 * after the join. Names are also passed to the system where it offers a call for that.
 */
#include "base/thread.h"

#include <pthread.h>

#include <algorithm>
#include <climits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {

struct Thread::State {
  pthread_t handle{};
  std::string name;
  std::function<void()> body;
};

namespace {

// Points at the name in the thread's `State`, which outlives the body. A
// plain pointer on purpose: MinGW frees a thread's thread-local storage
// before it runs the destructors of its thread-local objects.
thread_local const std::string* t_thread_name = nullptr;

void* trampoline(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  t_thread_name = &state->name;
  set_system_thread_name(state->name);
  // Moved to a local, so that whatever the body captured is destroyed on this thread before join
  // returns.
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
  // The pthread calls return their error code instead of setting errno.
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
#ifdef PTHREAD_STACK_MIN
  // pthread_attr_setstacksize refuses a size below the minimum, so a smaller request is raised to
  // it.
  size_t stack = std::max<size_t>(stack_size, PTHREAD_STACK_MIN);
#else
  size_t stack = stack_size;  // MinGW's winpthreads sets no minimum
#endif
  int rc = pthread_attr_setstacksize(&attr, stack);
  // The new thread may run before `handle` is stored; trampoline reads only the name and body,
  // which are already set. On failure no thread uses the State, and it is freed on return.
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
    // Waits for the thread held so far to end, so an assignment can block as long as its body
    // runs.
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Thread::join() {
  // Covers default-made, moved-from and already joined objects, so the destructor may follow an
  // explicit join.
  if (!state_) return;
  pthread_join(state_->handle, nullptr);
  state_.reset();
}

// Empty on threads not started by spawn. The view points into the State and must not be kept
// beyond the thread's join.
std::string_view current_thread_name() {
  return t_thread_name ? std::string_view(*t_thread_name) : std::string_view();
}

#ifdef _WIN32

namespace {

// Looked up at run time: Windows before 10 (version 1607) has neither call.
template <typename F>
F kernel_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  return kernel ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

void set_system_thread_name(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set = kernel_function<SetDescription>("SetThreadDescription");
  if (!set || name.size() > INT_MAX) return;
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  set(::GetCurrentThread(), wide.c_str());
}

std::string system_thread_name() {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get = kernel_function<GetDescription>("GetThreadDescription");
  PWSTR wide = nullptr;
  if (!get || FAILED(get(::GetCurrentThread(), &wide)) || !wide) return {};
  std::string out;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // A source length of -1 counts the terminating null: "pump" gives 5, and the string is cut back
  // to 4 afterwards. An empty name gives 1 and a failure 0, both returned as empty.
  if (n > 1) {
    out.resize(static_cast<size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
  }
  ::LocalFree(wide);
  return out;
}

#else

void set_system_thread_name(std::string_view name) {
#if defined(__linux__)
  // Linux keeps 15 bytes and rejects longer names outright.
  std::string shown(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shown.c_str());
#else
  (void)name;
#endif
}

std::string system_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

#endif

}  // namespace base

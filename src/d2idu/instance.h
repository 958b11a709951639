#pragma once
// One instance per data folder. The first process to create the named mutex
// of its instance name holds it for its whole life (the system releases it
// when the process ends, however it ends); a later process finds the mutex
// taken and talks to the running instance instead, by posting a request to
// the hidden window that the running instance's shell thread owns, found by
// its window class.
//
// Any thread may call these functions.

#include <cstdint>
#include <optional>
#include <string_view>

namespace d2idu {

// The held instance mutex. Dropping it releases the mutex; the entry point
// keeps it until the process ends.
class InstanceLock {
 public:
  InstanceLock(InstanceLock&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  friend std::optional<InstanceLock> acquire_single_instance(std::string_view name);
  explicit InstanceLock(void* handle) : handle_(handle) {}
  void* handle_;  // the mutex's HANDLE
};

// Creates the mutex "Local\{name}" (the session's namespace). The lock when
// this process is its first holder; none when another process (or an earlier
// lock of this one) holds it, or when it cannot be created, which the caller
// treats the same way.
std::optional<InstanceLock> acquire_single_instance(std::string_view name);

// What a second instance asks of the running one: the message posted to its
// shell window, both parameters 0.
enum class InstanceRequest : uint32_t {
  Show = 0x8002,  // WM_APP+2: show the history window
  Quit = 0x8003,  // WM_APP+3: quit
};

// Finds the running instance's top-level window of `window_class` (any
// process of the session) and posts the request to it. False when there is
// no such window or the post failed.
bool post_instance_request(std::string_view window_class, InstanceRequest request);

}  // namespace d2idu

/*
 * Uses the existence of a named mutex to tell the first process from later ones, and a posted
 * window message to reach the first.
 */
#include "d2idu/instance.h"

#include <string>
#include <vector>

#include "d2idu/formats.h"
#include "win32/windows.h"

namespace d2idu {

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (handle_) CloseHandle(handle_);
}

std::optional<InstanceLock> acquire_single_instance(std::string_view name) {
  std::vector<WCHAR> wide = to_wide("Local\\" + std::string(name));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.data());
  // Read before any other call can overwrite it: CreateMutexW returns a valid handle even when the
  // mutex already existed, and only the error code tells the cases apart.
  const DWORD error = GetLastError();
  if (!mutex) return std::nullopt;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return std::nullopt;
  }
  return InstanceLock(mutex);
}

bool post_instance_request(std::string_view window_class, InstanceRequest request) {
  std::vector<WCHAR> wide = to_wide(window_class);
  HWND window = FindWindowW(wide.data(), nullptr);
  if (!window) return false;
  // True means the message was queued, not that it was handled.
  return PostMessageW(window, static_cast<UINT>(request), 0, 0) != FALSE;
}

}  // namespace d2idu

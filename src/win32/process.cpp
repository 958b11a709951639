// Processes, tokens and kernel handles of the stand-in.

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "win32/state.h"

using namespace win32::detail;

namespace {

// The pseudo handle GetCurrentProcess returns; never in the handle table.
HANDLE current_process_pseudo() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// Builds the path from the link's byte count, since readlink writes no NUL. On failure the count
// is -1, the loop does not run and the path is empty.
std::u16string own_image_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  std::u16string out;
  // The test programs' paths are ASCII; other bytes pass through as units.
  for (ssize_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(buffer[i]));
  return out;
}

// The process record of a pid, the calling process included. REQUIRES: s.mu held.
const win32::testctl::Process* process_locked(State& s, DWORD pid) {
  // The calling process gets its record on first use, and one already in the table is kept. A
  // lookup of the own pid therefore never yields null, which the callers below rely on when they
  // dereference it unchecked. Other pids must already be in the table.
  if (pid == GetCurrentProcessId() && !s.processes.contains(pid)) {
    s.processes[pid].image_path = own_image_path();
  }
  auto it = s.processes.find(pid);
  return it == s.processes.end() ? nullptr : &it->second;
}

// A handle of another kind is treated like an unknown one, so a token passed where a process is
// expected ends in ERROR_INVALID_HANDLE. The pseudo handle is not found here either; callers test
// for it first. REQUIRES: s.mu held.
KernelObject* object_locked(State& s, HANDLE handle, KernelObject::Kind kind) {
  auto it = s.kernel.find(key(handle));
  if (it == s.kernel.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// A new entry of the kernel handle table. REQUIRES: s.mu held.
std::pair<HANDLE, KernelObject*> add_object_locked(State& s, KernelObject::Kind kind, DWORD pid, DWORD access) {
  uintptr_t h = new_handle(s);
  // The caller fills in the fields that depend on the kind through the returned pointer, still
  // under the same lock, so no other thread sees the entry half filled.
  KernelObject& o = s.kernel[h];
  o.kind = kind;
  o.pid = pid;
  o.access = access;
  return {reinterpret_cast<HANDLE>(h), &o};
}

}  // namespace

// The handle carries a snapshot of the process record. Later changes to the record's path,
// elevation or token denial do not reach handles that are already open. The requested access is
// stored as given and tested by the calls that use the handle.
HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL, DWORD process_id) {
  State& s = state();
  std::lock_guard lock(s.mu);
  const win32::testctl::Process* p = process_id == 0 ? nullptr : process_locked(s, process_id);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);  // what Windows reports for a process that does not exist
    return nullptr;
  }
  if (p->open_denied) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto [handle, o] = add_object_locked(s, KernelObject::Kind::Process, process_id, desired_access);
  o->image_path = p->image_path;
  o->elevated = p->elevated;
  o->token_denied = p->token_denied;
  return handle;
}

HANDLE WINAPI GetCurrentProcess() { return current_process_pseudo(); }

// Returns the length without the NUL, or `size` when the path was cut. A 10-unit path needs a size
// of 11; with a size of 5 the caller gets 4 units and a NUL, the return value 5 and
// ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR filename, DWORD size) {
  if (module && module != GetModuleHandleW(nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string path;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    // Copied under the lock, so the caller's buffer is written after it is released.
    path = process_locked(s, GetCurrentProcessId())->image_path;
  }
  if (!filename || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= size) {
    std::copy_n(path.begin(), size - 1, filename);
    filename[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(path.begin(), path.end(), filename);
  filename[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  // The pseudo handle owns nothing, so closing it succeeds any number of times and it stays
  // usable.
  if (handle == current_process_pseudo()) return TRUE;
  int fd = -1;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.kernel.find(key(handle));
    if (it == s.kernel.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Read before the erase destroys the entry; the descriptor is closed only after s.mu is
    // released.
    fd = it->second.fd;
    s.kernel.erase(it);
  }
  // Closing the lock file releases the mutex's lock with it.
  if (fd >= 0) ::close(fd);
  return TRUE;
}

// Unlike GetModuleFileNameW it never cuts the path: when the buffer is too small nothing is copied
// and `*size` keeps its value. On success `*size` becomes the length without the NUL.
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exe_name, PDWORD size) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::u16string path;
  if (process == current_process_pseudo()) {
    path = process_locked(s, GetCurrentProcessId())->image_path;
  } else {
    KernelObject* o = object_locked(s, process, KernelObject::Kind::Process);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Either right is enough. The pseudo handle skips this test, as it has no stored access.
    if (!(o->access & (PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    path = o->image_path;
  }
  if (!size || !exe_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size counts units and must leave room for the NUL.
  if (path.size() >= *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(path.begin(), path.end(), exe_name);
  exe_name[path.size()] = 0;
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}

// For the pseudo handle, denial and elevation come from the current process record; for a real
// handle they come from the snapshot OpenProcess took. The token in turn copies the elevation, so
// it outlives the process handle it was made from.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desired_access, PHANDLE token) {
  State& s = state();
  std::lock_guard lock(s.mu);
  bool elevated = false;
  DWORD pid = GetCurrentProcessId();
  if (process == current_process_pseudo()) {
    const win32::testctl::Process* p = process_locked(s, pid);
    if (p->token_denied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    elevated = p->elevated;
  } else {
    KernelObject* o = object_locked(s, process, KernelObject::Kind::Process);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (o->token_denied) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    elevated = o->elevated;
    pid = o->pid;
  }
  if (!token) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto [handle, t] = add_object_locked(s, KernelObject::Kind::Token, pid, desired_access);
  t->elevated = elevated;
  *token = handle;
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS info_class, LPVOID info, DWORD length,
                                PDWORD return_length) {
  State& s = state();
  std::lock_guard lock(s.mu);
  KernelObject* t = object_locked(s, token, KernelObject::Kind::Token);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(t->access & TOKEN_QUERY)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (info_class != TokenElevation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Set before the length test, so a caller can pass a null `info` with length 0, get FALSE with
  // ERROR_INSUFFICIENT_BUFFER and read the size it needs.
  if (return_length) *return_length = sizeof(TOKEN_ELEVATION);
  if (!info || length < sizeof(TOKEN_ELEVATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  static_cast<TOKEN_ELEVATION*>(info)->TokenIsElevated = t->elevated ? 1 : 0;
  return TRUE;
}

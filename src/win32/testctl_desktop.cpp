// Test controls of the rest of the desktop: other programs' processes,
// executables and windows, the foreground, the keyboard, and what the code
// under test asked of the system.

#include <algorithm>
#include <stdexcept>

#include "win32/state.h"
#include "win32/testctl.h"

namespace win32::detail {

// Puts the desktop's share of the State back to its starting values, lets tests stage other
// processes, windows, keys and foreground changes, and hands out what the code under test did. The
// testctl functions lock s.mu themselves and work on the single object state() returns, while
// reset_desktop_locked takes no lock and relies on its caller to hold it. Setters write the fields
// that the simulated system calls read later. The reading functions return copies, so a test can
// inspect a result after the lock is gone and later calls do not change it.
void reset_desktop_locked(State& s) {
  // Handles are gathered before the first is forgotten, so no iterator into s.windows is in use
  // while the table may change.
  std::vector<HWND> simulated;
  for (const auto& [h, w] : s.windows) {
    if (w.simulated()) simulated.push_back(reinterpret_cast<HWND>(h));
  }
  for (HWND h : simulated) forget_window_locked(s, h);
  // Cleared outright, even when the foreground or focus belongs to a window of this process that
  // outlives the reset.
  s.foreground = nullptr;
  s.focus.clear();
  s.attached.clear();
  s.attach_calls.clear();
  s.foreground_rule = testctl::ForegroundRule::Grant;
  s.foreground_delay = {};
  s.show_delay = {};
  s.keys_down_until.clear();
  s.on_next_async_key_read = nullptr;
  s.sent_inputs.clear();
  s.qpc_frequency = 10'000'000;
  s.processes.clear();
  s.executables.clear();
  s.shell_executions.clear();
  s.message_boxes.clear();
  // Only hotkeys recorded with thread 0 go; those held by a real thread stay registered.
  drop_hotkeys_locked(s, [](const HotkeyRecord& r) { return r.thread == 0; });
  // Has to follow the forgetting of simulated windows: an entry is dropped when its window is no
  // longer in the table, so icons of surviving windows remain.
  std::erase_if(s.tray, [&](const TrayEntry& e) { return !s.windows.contains(key(e.hwnd)); });
  s.cursor = POINT{960, 540};
  s.system_dpi = 96;
  s.displays = testctl::default_displays();
  s.system_backdrop = true;
  s.composition = true;
  s.dwm.clear();
  s.failing_dwm_attributes.clear();
  s.working_set_trims = 0;
}

}  // namespace win32::detail

namespace win32::testctl {

using namespace win32::detail;

void add_process(DWORD pid, Process process) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A pid that is already present has its whole record replaced.
  s.processes[pid] = std::move(process);
}

void exit_process(DWORD pid) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Removes just the process record. Windows created for this pid stay until close_window or a
  // reset, and an unknown pid is ignored.
  s.processes.erase(pid);
}

void add_executable(std::u16string_view path, Executable executable) {
  // Checked before locking or storing, so a throw leaves the State as it was. A 16 × 16 colour
  // image needs 1024 bgra elements and, if it has a mask, 256 in it. Without bgra the image is
  // monochrome and must have a mask of 512, twice the area.
  for (const IconImage& image : executable.icons) {
    const bool mono = image.bgra.empty();
    const uint64_t area = uint64_t{image.width} * image.height;
    if (area == 0 || (!mono && image.bgra.size() != area * 4) ||
        (!image.mask.empty() && image.mask.size() != area * (mono ? 2 : 1)) || (mono && image.mask.empty())) {
      throw std::invalid_argument("IconImage: pixels or mask do not match its size");
    }
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  // The folded path is the key, so spellings that fold alike share one entry and the last one
  // added wins.
  s.executables[fold(path)] = std::move(executable);
}

LiveHandles live_handles() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return LiveHandles{s.bitmaps.size(), s.icons.size(), s.dcs.size(), s.kernel.size(), s.reg_keys.size(), s.menus.size()};
}

HWND add_window(const ForeignWindow& window) {
  State& s = state();
  std::lock_guard lock(s.mu);
  HWND hwnd = foreign_window_locked(s, window.pid);
  Window& w = s.windows.at(key(hwnd));
  w.class_name = window.class_name;
  w.title = window.title;
  w.style = window.style;
  w.ex_style = window.ex_style;
  w.owner = window.owner;
  w.cloaked = window.cloaked;
  // Kept in step with WS_CHILD, because the window calls test this flag and then treat owner as
  // the parent.
  w.child = (window.style & WS_CHILD) != 0;
  bring_to_front_locked(s, hwnd);
  return hwnd;
}

void close_window(HWND hwnd) {
  // Declared before the lock so that it is destroyed after it, when s.mu is free again. The order
  // of these two declarations matters.
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it != s.windows.end() && it->second.simulated()) forget_window_locked(s, hwnd);
}

void set_cloaked(HWND hwnd, DWORD cloaked) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.windows.find(key(hwnd)); it != s.windows.end()) it->second.cloaked = cloaked;
}

std::optional<WindowInfo> window_info(HWND hwnd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(key(hwnd));
  if (it == s.windows.end()) return std::nullopt;
  const Window& w = it->second;
  return WindowInfo{w.class_name, w.style, w.ex_style, w.owner, w.rect, w.frame_changes, w.received};
}

std::vector<HWND> z_order() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.zorder;
}

void set_foreground_process(std::optional<DWORD> pid) {
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  // Sets the foreground alone; focus and Z order are left as they are, unlike in
  // set_foreground_window.
  s.foreground = pid ? foreign_window_locked(s, *pid) : nullptr;
}

void set_foreground_window(HWND hwnd) {
  NotifyNativeOnReturn notify;
  State& s = state();
  std::lock_guard lock(s.mu);
  // An unknown handle leaves no foreground window, and then focus and Z order are not touched.
  s.foreground = s.windows.contains(key(hwnd)) ? hwnd : nullptr;
  if (s.foreground) {
    set_focus_locked(s, hwnd);
    bring_to_front_locked(s, hwnd);
  }
}

void set_foreground_rule(ForegroundRule rule) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.foreground_rule = rule;
}

void set_foreground_delay(std::chrono::microseconds delay) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.foreground_delay = delay;
}

void set_show_delay(std::chrono::microseconds delay) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.show_delay = delay;
}

std::vector<AttachCall> attach_calls() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.attach_calls;
}

size_t attached_pairs() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.attached.size();
}

void press_key(int vk, std::optional<std::chrono::milliseconds> duration) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Without a duration the key stays down until release_key or a reset. Pressing again replaces
  // the earlier end time.
  s.keys_down_until[specific_key(vk)] = duration ? std::chrono::steady_clock::now() + *duration : SteadyTime::max();
}

void on_next_async_key_read(std::function<void()> action) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.on_next_async_key_read = std::move(action);
}

void release_key(int vk) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // A generic modifier lifts both hands' keys.
  const int left = specific_key(vk);
  s.keys_down_until.erase(left);
  // Relies on the right-hand code following the left-hand one: VK_SHIFT gives VK_LSHIFT (0xA0),
  // and 0xA1 is VK_RSHIFT. A specific key maps to itself and lifts only that key.
  if (left != vk) s.keys_down_until.erase(left + 1);
}

std::vector<SentInput> sent_inputs() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.sent_inputs;
}

void set_qpc_frequency(LONGLONG frequency) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Zero and negative values become 1, so a caller that divides by the frequency does not divide
  // by zero.
  s.qpc_frequency = std::max<LONGLONG>(frequency, 1);
}

std::vector<ShellExecution> shell_executions() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.shell_executions;
}

std::vector<ShownMessageBox> message_boxes() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.message_boxes;
}

}  // namespace win32::testctl

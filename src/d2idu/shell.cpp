#include "d2idu/shell.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/channel.h"
#include "base/log.h"
#include "base/process_clock.h"
#include "d2idu/formats.h"
#include "d2idu/icon.h"
#include "d2idu/window_thread.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

constexpr std::string_view kTarget = "d2idu::shell";
constexpr UINT kWmShowRequest = WM_APP + 2;
constexpr UINT kWmQuitRequest = WM_APP + 3;
constexpr UINT kWmTray = WM_APP + 10;
constexpr UINT kTrayId = 1;
constexpr int kHotkeyId = 1;
constexpr size_t kStackSize = 256 * 1024;
constexpr size_t kTipUnits = 127;  // the tip field's 128 units hold the NUL too
constexpr UINT kMenuFlags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON;

using CommandChannel = base::Channel<ShellCommand>;

const std::error_category& shell_category() {
  static const StartupCategory category("d2idu::shell", "shell thread died during start-up");
  return category;
}

// The owner's side of the session-end handshake (promise 4 of the header).
class SessionGate {
 public:
  // A session end begins: only an acknowledgement from now on counts.
  void arm() {
    std::lock_guard lock(mu_);
    acknowledged_ = false;
  }
  void acknowledge() {
    {
      std::lock_guard lock(mu_);
      acknowledged_ = true;
    }
    cv_.notify_all();
  }
  // The owner is stopping the thread: nothing is waited for any more.
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // False when the time ran out first.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return acknowledged_ || released_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool acknowledged_ = false;
  bool released_ = false;
};

// ---- the thread's own state ----------------------------------------------------

// Lives on "q2-shell" from start-up until the message loop has ended. Only
// short steps borrow it; the menu copies what it needs first, because the
// menu's nested loop runs this window's procedure again.
struct ShellState {
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<SessionGate> gate;
  ShellCallback on_event;
  std::string tooltip;
  std::optional<Hotkey> hotkey;
  UniqueIcon icon;
  UINT taskbar_created = 0;
  std::chrono::milliseconds session_end_timeout{0};
  bool paused = false;
  bool autostart = false;
  std::optional<std::string> autostart_unavailable;
  bool quit_taken = false;  // `Quit` ran; later commands are taken without effect
};

// Set while the window exists; the state itself lives on the thread's stack.
// A plain pointer on purpose: MinGW frees a thread's thread-local storage
// before it runs the destructors of its thread-local objects.
thread_local ShellState* t_state = nullptr;

void deliver(ShellEvent event) {
  if (ShellState* state = t_state; state && state->on_event) state->on_event(std::move(event));
}

// The first 127 units of the tooltip; a pair cut in half loses its first
// unit too, so the tray never shows half a character.
void fill_tip(WCHAR (&tip)[128], std::string_view tooltip) {
  std::vector<WideChar> wide = to_wide(tooltip);
  size_t n = std::min(wide.size() - 1, kTipUnits);
  if (n == kTipUnits && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::copy_n(wide.begin(), n, tip);
  std::fill(tip + n, tip + 128, WCHAR{0});
}

NOTIFYICONDATAW tray_record(HWND window, const ShellState& state) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof(record);
  record.hWnd = window;
  record.uID = kTrayId;
  record.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  record.uCallbackMessage = kWmTray;
  if (state.icon) {
    record.uFlags |= NIF_ICON;
    record.hIcon = state.icon.get();
  }
  fill_tip(record.szTip, state.tooltip);
  return record;
}

void add_tray_icon(HWND window) {
  ShellState* state = t_state;
  if (!state) return;
  NOTIFYICONDATAW record = tray_record(window, *state);
  Shell_NotifyIconW(NIM_ADD, &record);
  record.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &record);
}

void remove_tray_icon(HWND window) {
  NOTIFYICONDATAW record{};
  record.cbSize = sizeof(record);
  record.hWnd = window;
  record.uID = kTrayId;
  Shell_NotifyIconW(NIM_DELETE, &record);
}

// Replaces the registered hotkey; none leaves no hotkey. False when the
// system refused the new one, which leaves none registered.
bool register_hotkey(HWND window, const std::optional<Hotkey>& hotkey) {
  UnregisterHotKey(window, kHotkeyId);
  if (!hotkey) return true;
  if (!RegisterHotKey(window, kHotkeyId, hotkey->modifiers | MOD_NOREPEAT, hotkey->vk)) return false;
  base::log_info(kTarget, "hotkey registered: {}", hotkey_text(*hotkey));
  return true;
}

void set_hotkey(HWND window, const std::optional<Hotkey>& hotkey) {
  if (ShellState* state = t_state) state->hotkey = hotkey;
  if (!register_hotkey(window, hotkey) && hotkey) deliver(ShellEvent{ShellEvent::HotkeyUnavailable{*hotkey}});
}

// ---- the menu ------------------------------------------------------------------------

// Appends the menu's items, and lists them for the debug log as they read,
// "-" for a separator, "[x] " before a checked item's text and "(grey) "
// before one that cannot be chosen.
class MenuItems {
 public:
  explicit MenuItems(HMENU menu) : menu_(menu) {}

  void item(UINT flags, TrayAction action, std::string_view text) {
    std::vector<WideChar> wide = to_wide(text);
    AppendMenuW(menu_, flags, static_cast<UINT>(action), wide.data());
    std::string shown = (flags & MF_GRAYED) ? "(grey) " : "";
    if (flags & MF_CHECKED) shown += "[x] ";
    shown += text;
    listed_.push_back(std::move(shown));
  }
  void separator() {
    AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
    listed_.emplace_back("-");
  }
  void log() const { base::log_debug(kTarget, "tray menu: {}", fmt::join(listed_, " | ")); }

 private:
  HMENU menu_;
  std::vector<std::string> listed_;
};

void show_menu(HWND window) {
  std::optional<Hotkey> hotkey;
  bool paused = false;
  bool autostart = false;
  std::optional<std::string> autostart_unavailable;
  {
    ShellState* state = t_state;
    if (!state) return;
    hotkey = state->hotkey;
    paused = state->paused;
    autostart = state->autostart;
    autostart_unavailable = state->autostart_unavailable;
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  std::string open = "Open clipboard history";
  if (hotkey) {
    open += '\t';
    open += hotkey_text(*hotkey);
  }
  MenuItems items(menu);
  items.item(MF_STRING, TrayAction::Open, open);
  items.separator();
  items.item(paused ? MF_CHECKED : MF_STRING, TrayAction::TogglePause, "Pause capturing");
  if (autostart_unavailable) {
    // A choice that could do nothing is not offered; it says why instead.
    items.item(MF_GRAYED, TrayAction::ToggleAutostart, fmt::format("Start with Windows ({})", *autostart_unavailable));
  } else {
    items.item(autostart ? MF_CHECKED : MF_STRING, TrayAction::ToggleAutostart, "Start with Windows");
  }
  items.item(MF_STRING, TrayAction::Settings, "Settings\u2026");
  items.item(MF_STRING, TrayAction::About, "About Roziv");
  items.separator();
  items.item(MF_STRING, TrayAction::Quit, "Quit Roziv");
  items.log();

  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the WM_NULL afterwards lets it close cleanly.
  SetForegroundWindow(window);
  const auto chosen = static_cast<UINT>(TrackPopupMenu(menu, kMenuFlags, at.x, at.y, 0, window, nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (std::optional<TrayAction> action = tray_action_from_id(chosen)) deliver(ShellEvent{ShellEvent::Menu{*action}});
}

// ---- commands and the session end ---------------------------------------------------

void run_commands(HWND window) {
  while (ShellState* state = t_state) {
    std::optional<ShellCommand> command = state->commands->try_receive();
    if (!command) return;
    if (state->quit_taken) continue;
    if (auto* set = std::get_if<ShellCommand::SetHotkey>(&command->value)) {
      set_hotkey(window, set->hotkey);
    } else if (auto* update = std::get_if<ShellCommand::UpdateTray>(&command->value)) {
      state->tooltip = std::move(update->tooltip);
      state->paused = update->paused;
      state->autostart = update->autostart;
      NOTIFYICONDATAW record = tray_record(window, *state);
      Shell_NotifyIconW(NIM_MODIFY, &record);
    } else {
      state->quit_taken = true;
      UnregisterHotKey(window, kHotkeyId);
      remove_tray_icon(window);
      DestroyWindow(window);
    }
  }
}

// Windows may end the process once WM_ENDSESSION returns: the owner gets
// the time to store what is queued and close the store first.
void session_ending() {
  ShellState* state = t_state;
  if (!state) return;
  const std::shared_ptr<SessionGate> gate = state->gate;
  const std::chrono::milliseconds timeout = state->session_end_timeout;
  gate->arm();
  deliver(ShellEvent{ShellEvent::SessionEnding{}});
  if (!gate->wait(timeout)) {
    base::log_warn(kTarget, "session ending: the owner did not finish within {} ms", timeout.count());
  }
}

LRESULT CALLBACK shell_wndproc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_HOTKEY:
      if (wparam != kHotkeyId) break;
      {
        const uint64_t micros = base::process_micros();
        deliver(ShellEvent{ShellEvent::Hotkey{GetForegroundWindow(), micros}});
      }
      return 0;
    case kWmTray:
      if (LOWORD(lparam) == WM_CONTEXTMENU) {
        show_menu(window);
      } else if (LOWORD(lparam) == NIN_SELECT) {
        deliver(ShellEvent{ShellEvent::TrayActivated{}});
      }
      return 0;
    case kWmShowRequest:
      deliver(ShellEvent{ShellEvent::ShowRequested{}});
      return 0;
    case kWmQuitRequest:
    case WM_CLOSE:
      // Only `Quit` destroys the window: the owner decides (promise 1).
      deliver(ShellEvent{ShellEvent::QuitRequested{}});
      return 0;
    case kWmCommands:
      run_commands(window);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) session_ending();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      if (ShellState* state = t_state; state && state->taskbar_created != 0 && msg == state->taskbar_created) {
        add_tray_icon(window);  // the taskbar restarted and forgot the icon
        return 0;
      }
      break;
  }
  return DefWindowProcW(window, msg, wparam, lparam);
}

// ---- the thread ------------------------------------------------------------------------

// Ends the state. A loop that ended without `Quit` first takes down what
// `Quit` would have and tells the owner (promise 2).
void finish(HWND window) {
  ShellState* state = t_state;
  if (!state) return;
  state->commands->close();
  if (!state->quit_taken) {
    UnregisterHotKey(window, kHotkeyId);
    remove_tray_icon(window);
    if (IsWindow(window)) DestroyWindow(window);
    deliver(ShellEvent{ShellEvent::QuitRequested{}});
  }
  t_state = nullptr;
  drop_commands(*state->commands);
}

void shell_thread_main(ShellConfig config, ShellCallback on_event, std::shared_ptr<CommandChannel> commands,
                       std::shared_ptr<SessionGate> gate, StartupReport& startup) {
  std::vector<WideChar> class_name = to_wide(config.window_class);
  std::vector<WideChar> title = to_wide("Roziv");
  const HINSTANCE module = register_window_class(class_name.data(), shell_wndproc);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, class_name.data(), title.data(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
  if (!window) {
    startup.failed(static_cast<uint32_t>(GetLastError()));
    return;
  }
  UniqueIcon icon = config.icon ? rgba_to_hicon(*config.icon) : UniqueIcon();
  std::vector<WideChar> created_name = to_wide("TaskbarCreated");
  const UINT taskbar_created = RegisterWindowMessageW(created_name.data());

  ShellState state;
  state.commands = std::move(commands);
  state.gate = std::move(gate);
  state.on_event = std::move(on_event);
  state.tooltip = std::move(config.tooltip);
  state.hotkey = config.hotkey;
  state.icon = std::move(icon);
  state.taskbar_created = taskbar_created;
  state.session_end_timeout = config.session_end_timeout;
  state.paused = config.paused;
  state.autostart = config.autostart;
  state.autostart_unavailable = config.autostart_unavailable;
  t_state = &state;

  add_tray_icon(window);
  startup.ready(window);
  if (!register_hotkey(window, config.hotkey) && config.hotkey) {
    deliver(ShellEvent{ShellEvent::HotkeyUnavailable{*config.hotkey}});
  }

  run_message_loop();
  finish(window);
}

}  // namespace

std::string_view action_name(TrayAction action) {
  switch (action) {
    case TrayAction::Open: return "Open";
    case TrayAction::TogglePause: return "TogglePause";
    case TrayAction::ToggleAutostart: return "ToggleAutostart";
    case TrayAction::Settings: return "Settings";
    case TrayAction::Quit: return "Quit";
    case TrayAction::About: return "About";
  }
  return "?";
}

std::optional<TrayAction> tray_action_from_id(uint32_t id) {
  if (id < 100 || id > 105) return std::nullopt;
  return static_cast<TrayAction>(id);
}

std::string debug_text(const ShellEvent& event) {
  struct Visitor {
    std::string operator()(const ShellEvent::Hotkey& e) const {
      return fmt::format("Hotkey {{ foreground: {}, micros: {} }}", reinterpret_cast<uintptr_t>(e.foreground),
                         e.micros);
    }
    std::string operator()(const ShellEvent::TrayActivated&) const { return "TrayActivated"; }
    std::string operator()(const ShellEvent::Menu& e) const { return fmt::format("Menu({})", action_name(e.action)); }
    std::string operator()(const ShellEvent::ShowRequested&) const { return "ShowRequested"; }
    std::string operator()(const ShellEvent::QuitRequested&) const { return "QuitRequested"; }
    std::string operator()(const ShellEvent::HotkeyUnavailable& e) const {
      return fmt::format("HotkeyUnavailable({})", debug_text(e.hotkey));
    }
    std::string operator()(const ShellEvent::SessionEnding&) const { return "SessionEnding"; }
  };
  return std::visit(Visitor{}, event.value);
}

struct ShellHandle::Shared {
  std::shared_ptr<CommandChannel> commands;
  std::shared_ptr<SessionGate> gate;
  HWND window = nullptr;
};

ShellHandle::ShellHandle(std::shared_ptr<Shared> shared, base::Thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

ShellHandle::ShellHandle(ShellHandle&&) noexcept = default;

ShellHandle& ShellHandle::operator=(ShellHandle&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ShellHandle::~ShellHandle() { stop(); }

std::expected<ShellHandle, std::error_code> ShellHandle::spawn(ShellConfig config, ShellCallback on_event) {
  auto shared = std::make_shared<Shared>();
  shared->commands = std::make_shared<CommandChannel>();
  shared->gate = std::make_shared<SessionGate>();
  auto started = spawn_window_thread(
      "q2-shell", kStackSize, shell_category(),
      [config = std::move(config), on_event = std::move(on_event), commands = shared->commands,
       gate = shared->gate](StartupReport& startup) mutable {
        shell_thread_main(std::move(config), std::move(on_event), std::move(commands), std::move(gate), startup);
      });
  if (!started) return std::unexpected(started.error());
  shared->window = started->window;
  return ShellHandle(std::move(shared), std::move(started->thread));
}

void ShellHandle::send(ShellCommand command) const {
  if (shared_) post_command(*shared_->commands, shared_->window, std::move(command));
}

void ShellHandle::session_end_done() const {
  if (shared_) shared_->gate->acknowledge();
}

HWND__* ShellHandle::window() const { return shared_ ? shared_->window : nullptr; }

void ShellHandle::stop() {
  if (!thread_.joinable()) return;
  send(ShellCommand{ShellCommand::Quit{}});
  shared_->gate->release();
  thread_.join();
}

}  // namespace d2idu

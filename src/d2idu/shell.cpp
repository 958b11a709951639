#include "d2idu/shell.h"

#include <fmt/format.h>

namespace d2idu {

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

// The thread itself lands with the stand-in's tray, menu and hotkey calls;
// until then spawning reports that it is not available.
struct ShellHandle::Shared {};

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

std::expected<ShellHandle, std::error_code> ShellHandle::spawn(ShellConfig, ShellCallback) {
  return std::unexpected(std::make_error_code(std::errc::function_not_supported));
}

void ShellHandle::send(ShellCommand) const {}
void ShellHandle::session_end_done() const {}
HWND__* ShellHandle::window() const { return nullptr; }
void ShellHandle::stop() { thread_.join(); }

}  // namespace d2idu

#include "roziv/ui/events.h"

#include "base/log.h"
#include "d2idu/hotkey.h"
#include "d2idu/window.h"
#include "roziv/perf.h"
#include "roziv/ui/show_hide.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

void quit(UiState& state, std::string_view reason) {
  hide_strip(state, false, reason);
  if (state.toolkit) state.toolkit->quit();
}

void dispatch_shell(UiState& state, const d2idu::ShellEvent& event) {
  using E = d2idu::ShellEvent;
  if (const auto* hotkey = std::get_if<E::Hotkey>(&event.value)) {
    const int64_t qpc = d2idu::micros_to_qpc(hotkey->micros);
    perf_trace("hotkey", uint64_t(qpc), "prev_fg={}", reinterpret_cast<uintptr_t>(hotkey->foreground));
    if (state.visible) {
      hide_strip(state, true, "toggle");
    } else {
      show_strip(state, hotkey->foreground, qpc);
    }
  } else if (std::holds_alternative<E::ShowRequested>(event.value)) {
    base::log_info(UI_TARGET, "show requested");
    if (!state.visible) show_strip(state, GetForegroundWindow());
  } else if (const auto* menu = std::get_if<E::Menu>(&event.value)) {
    if (menu->action == d2idu::TrayAction::Quit) quit(state, "quit");
  } else if (std::holds_alternative<E::QuitRequested>(event.value) ||
             std::holds_alternative<E::SessionEnding>(event.value)) {
    quit(state, "quit");
  } else if (const auto* taken = std::get_if<E::HotkeyUnavailable>(&event.value)) {
    state.hotkey_registered = false;
    perf_trace("hotkey_registered", uint64_t(d2idu::qpc_now()), "ok=0");
    base::log_warn(UI_TARGET, "hotkey {} is taken by another app", d2idu::hotkey_text(taken->hotkey));
  }
}

}  // namespace

void dispatch_app_event(UiState& state, AppEvent event) {
  if (const auto* shell = std::get_if<AppEvent::Shell>(&event.value)) dispatch_shell(state, shell->event);
}

}  // namespace roziv::ui

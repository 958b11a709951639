#include "roziv/ui/run.h"

#include "base/log.h"
#include "d2idu/hotkey.h"
#include "d2idu/window.h"
#include "roziv/app.h"
#include "roziv/demo.h"
#include "roziv/perf.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/show_hide.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

class RunningApp final : public AppServices {
 public:
  explicit RunningApp(std::unique_ptr<App> app) : app_(std::move(app)) {}
  const std::shared_ptr<v2uvad::ClipStore>& store() const override { return app_->store(); }
  void reload_settings_if_changed() override { app_->reload_settings_if_changed(); }
  bool hide_from_screen_capture() const override { return app_->settings()->copy().hide_from_screen_capture; }
  Settings settings() const override { return app_->settings()->copy(); }
  bool paused() const override { return app_->paused(); }
  void set_paused(bool paused) override { app_->set_paused(paused); }
  std::filesystem::path data_dir() const override { return app_->data_dir(); }
  void paste(const App::PasteRequest& request) override { app_->paste(request); }
  d2idu::WriteResult write_clipboard(d2idu::ClipboardPayload payload) override {
    // None after the session ended: nothing can be written then.
    if (!app_->watcher()) return std::unexpected(d2idu::ClipboardError::win32(0));
    return app_->watcher()->write(std::move(payload));
  }

 private:
  std::unique_ptr<App> app_;
};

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

std::unique_ptr<AppServices> app_services(std::unique_ptr<App> app) {
  return std::make_unique<RunningApp>(std::move(app));
}

EventSink posting_sink(std::weak_ptr<UiPoster> poster) {
  return [poster = std::move(poster)](AppEvent event) {
    if (auto p = poster.lock()) {
      p->post([event = std::move(event)]() mutable {
        with_state([&](UiState& state) { dispatch_app_event(state, std::move(event)); });
      });
    }
  };
}

void dispatch_app_event(UiState& state, AppEvent event) {
  if (const auto* shell = std::get_if<AppEvent::Shell>(&event.value)) dispatch_shell(state, shell->event);
}

int run_ui(const std::filesystem::path& data_dir, const RunOptions& options, const ToolkitStarter& start_toolkit) {
  set_perf_trace(perf_requested_by_env());
  // Read (and refused when out of range) in every run; only the snapshots
  // are drawn at it.
  const std::optional<float> scale = scale_override(env_text("ROZIV_SCALE"));
  ToolkitOptions toolkit_options;
  if (options.snapshot_dir) toolkit_options.scale = scale;

  auto toolkit = start_toolkit(toolkit_options);
  if (!toolkit) {
    base::log_error(UI_TARGET, "UI backend: {}", toolkit.error());
    return 1;
  }
  auto strip = (*toolkit)->create_strip_window();
  if (!strip) {
    base::log_error(UI_TARGET, "UI: {}", strip.error());
    return 1;
  }

  auto app = App::start(data_dir, posting_sink((*toolkit)->poster()), options.no_capture);
  if (!app) {
    base::log_error(UI_TARGET, "start-up failed: {}", app.error());
    return 1;
  }
  if (options.seed_demo) seed_demo(*(*app)->store(), *options.seed_demo);

  auto controller =
      std::make_unique<Controller>(**toolkit, std::move(*strip), app_services(std::move(*app)),
                                   ControllerOptions{.show = options.show, .started = options.started});
  if (const int result = (*toolkit)->run(); result != 0) base::log_error(UI_TARGET, "event loop: {}", result);
  base::log_info(UI_TARGET, "shutting down");
  controller.reset();
  return 0;
}

}  // namespace roziv::ui

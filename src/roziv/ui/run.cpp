/*
 * Starts the UI in dependency order, runs the event loop and tears down again. The toolkit comes
 * first, then the strip window, then the application, whose event sink needs the toolkit's poster;
 * the controller finally takes over the window and the application. Events from application
 * threads travel through that poster and touch the UI state only inside the posted task. A failure
 * at any start step is reported and ends the run with 1.
 */
#include "roziv/ui/run.h"

#include "base/log.h"
#include "d2idu/hotkey.h"
#include "d2idu/window.h"
#include "roziv/app.h"
#include "roziv/demo.h"
#include "roziv/start_failure.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/events.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/show_hide.h"
#include "win32/windows.h"

namespace roziv::ui {
namespace {

// Owns the application and forwards each call to it, so the application lives exactly as long as
// the services object the controller is given. Settings are handed out as copies, which a later
// reload does not alter.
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
  void toggle_autostart() override { app_->toggle_autostart(); }
  void paste(const App::PasteRequest& request) override { app_->paste(request); }
  d2idu::WriteResult write_clipboard(d2idu::ClipboardPayload payload) override {
    // None after the session ended: nothing can be written then.
    if (!app_->watcher()) return std::unexpected(d2idu::ClipboardError::win32(0));
    return app_->watcher()->write(std::move(payload));
  }

 private:
  std::unique_ptr<App> app_;
};

}  // namespace

std::unique_ptr<AppServices> app_services(std::unique_ptr<App> app) {
  return std::make_unique<RunningApp>(std::move(app));
}

// Holds the poster weakly, so a sink still held by an application thread does not keep it alive;
// once it is gone, the event is simply dropped.
EventSink posting_sink(std::weak_ptr<UiPoster> poster) {
  return [poster = std::move(poster)](AppEvent event) {
    if (auto p = poster.lock()) {
      // The task is mutable because the event is moved twice: into the task here, and out of it
      // when it is dispatched.
      p->post([event = std::move(event)]() mutable {
        with_state([&](UiState& state) { dispatch_app_event(state, std::move(event)); });
      });
    }
  };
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
    report_start_failure(window_failure(toolkit.error()), false);
    return 1;
  }
  // Created before the application, so a window that cannot be made ends the run before the
  // application has started.
  auto strip = (*toolkit)->create_strip_window();
  if (!strip) {
    base::log_error(UI_TARGET, "UI: {}", strip.error());
    report_start_failure(window_failure(strip.error()), false);
    return 1;
  }

  auto app = App::start(data_dir, posting_sink((*toolkit)->poster()), options.no_capture);
  if (!app) {
    report_start_failure(app.error(), false);
    return 1;
  }
  // The store exists only once the application has started, and the clips are in it before the
  // controller is built.
  if (options.seed_demo) seed_demo(*(*app)->store(), *options.seed_demo);

  // The controller refers to the toolkit but takes ownership of the window and the application, so
  // both end with it.
  auto controller = std::make_unique<Controller>(**toolkit, std::move(*strip), app_services(std::move(*app)),
                                                 ControllerOptions{.show = options.show,
                                                                   .started = options.started,
                                                                   .snapshot_dir = options.snapshot_dir,
                                                                   .snapshot_scale = scale.value_or(1.0f)});
  if (const int result = (*toolkit)->run(); result != 0) base::log_error(UI_TARGET, "event loop: {}", result);
  base::log_info(UI_TARGET, "shutting down");
  // Destroyed explicitly while the toolkit is still alive, since the controller holds a reference
  // to it.
  controller.reset();
  return 0;
}

}  // namespace roziv::ui

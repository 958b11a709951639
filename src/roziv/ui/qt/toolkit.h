#pragma once
// UiToolkit on Qt Quick: the application object, the software renderer, the
// bundled fonts, the markup's QML module, the guarded poster and the windows.
//
// Lifetime: one toolkit at a time, created and destroyed on the UI thread;
// every window it made is destroyed before it. Its destructor closes the
// poster and frees the tasks still queued, unrun.

#include <QGuiApplication>

#include <memory>

#include "event_loop.h"
#include "roziv/ui/view.h"
#include "window_bridge.h"

namespace roziv::ui::qt {

class QtToolkit final : public UiToolkit {
 public:
  // `app` is null when the application object existed before the toolkit (a
  // test program's); the toolkit then leaves it alone.
  explicit QtToolkit(std::unique_ptr<QGuiApplication> app);
  ~QtToolkit() override;

  std::shared_ptr<UiPoster> poster() override { return poster_; }
  std::unique_ptr<Timer> make_timer(std::function<void()> on_timeout) override;
  void single_shot(std::chrono::milliseconds delay, Task task) override;
  int run() override;
  void quit() override;
  std::expected<std::unique_ptr<StripView>, std::string> create_strip_window() override;
  std::expected<std::unique_ptr<ToastView>, std::string> create_toast_window() override;

 private:
  std::unique_ptr<QGuiApplication> app_;
  std::unique_ptr<TaskReceiver> receiver_;
  std::shared_ptr<QtPoster> poster_;
  std::unique_ptr<WindowBridge> bridge_;
};

}  // namespace roziv::ui::qt

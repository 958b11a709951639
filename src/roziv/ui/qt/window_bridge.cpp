#include "window_bridge.h"

namespace roziv::ui::qt {
namespace {

class NativeHandleBridge final : public WindowBridge {
 public:
  uintptr_t attach(QWindow& window) override { return static_cast<uintptr_t>(window.winId()); }
  void detach(QWindow&) override {}
};

}  // namespace

std::unique_ptr<WindowBridge> make_window_bridge() { return std::make_unique<NativeHandleBridge>(); }

}  // namespace roziv::ui::qt

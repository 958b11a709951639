/*
 * Shows a message and a warning flag in a window loaded from QML. The view's setters write to the
 * facade, whose change signals make the markup's bindings read the value again; the getters read
 * back from the facade.
 */
#include "toast_view.h"

#include "strip_facade.h"

namespace roziv::ui::qt {
namespace {

const QUrl TOAST_WINDOW_URL(QStringLiteral("qrc:/qt/qml/Roziv/Ui/ToastWindow.qml"));

}  // namespace

void ToastFacade::set_message(const QString& message) {
  if (message_ == message) return;
  message_ = message;
  emit message_changed();
}

void ToastFacade::set_warning(bool warning) {
  if (warning_ == warning) return;
  warning_ = warning;
  emit warning_changed();
}

std::expected<std::unique_ptr<QtToastView>, std::string> QtToastView::create(WindowBridge& bridge) {
  std::unique_ptr<QtToastView> view(new QtToastView(bridge));
  if (auto loaded = view->load(TOAST_WINDOW_URL, QStringLiteral("toast"), view->facade_.get()); !loaded) {
    return std::unexpected(loaded.error());
  }
  // (1), whatever the markup's flags say.
  view->window_->setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus);
  // Qt's platform code reads this property when it shows the window, so it is set before the first
  // show.
  view->window_->setProperty("_q_showWithoutActivating", true);
  return view;
}

QtToastView::QtToastView(WindowBridge& bridge)
    : QtWindowView(bridge), facade_(std::make_unique<ToastFacade>()) {}

// The facade, a member of the derived class, would die before the base class part, so the window
// that reads it is released first.
QtToastView::~QtToastView() {
  release_window();
  facade_.reset();
}

void QtToastView::set_message(std::string_view message) { facade_->set_message(to_qstring(message)); }
std::string QtToastView::message() const { return facade_->message().toStdString(); }
void QtToastView::set_warning(bool warning) { facade_->set_warning(warning); }
bool QtToastView::warning() const { return facade_->warning(); }

}  // namespace roziv::ui::qt

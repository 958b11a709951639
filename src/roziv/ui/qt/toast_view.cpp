#include "toast_view.h"

#include <QQmlComponent>

#include "strip_view.h"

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
  auto facade = std::make_unique<ToastFacade>();
  std::unique_ptr<QtToastView> view(new QtToastView(bridge, std::move(facade), make_view_engine()));
  auto window = create_root_window(*view->engine_, TOAST_WINDOW_URL, QStringLiteral("toast"), view->facade_.get());
  if (!window) return std::unexpected(window.error());
  view->window_ = std::move(*window);
  view->theme_ = view->window_->property("theme").value<QObject*>();
  if (!view->theme_) return std::unexpected(std::string("the toast window has no Theme"));
  // (1), whatever the markup's flags say.
  view->window_->setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus);
  view->window_->setProperty("_q_showWithoutActivating", true);
  return view;
}

QtToastView::QtToastView(WindowBridge& bridge, std::unique_ptr<ToastFacade> facade, std::unique_ptr<QQmlEngine> engine)
    : bridge_(bridge), facade_(std::move(facade)), engine_(std::move(engine)) {}

QtToastView::~QtToastView() {
  if (window_ && handle_ != 0) bridge_.detach(*window_);
  window_.reset();
  engine_.reset();
  facade_.reset();
}

void QtToastView::set_message(std::string_view message) { facade_->set_message(to_qstring(message)); }
std::string QtToastView::message() const { return facade_->message().toStdString(); }
void QtToastView::set_warning(bool warning) { facade_->set_warning(warning); }
bool QtToastView::warning() const { return facade_->warning(); }

void QtToastView::set(ThemeFlag flag, bool value) { set_theme_flag(*theme_, flag, value); }
bool QtToastView::get(ThemeFlag flag) const { return theme_flag(*theme_, flag); }

void QtToastView::show() {
  window_->show();
  if (handle_ == 0) handle_ = bridge_.attach(*window_);
}

void QtToastView::hide() { window_->hide(); }
bool QtToastView::shown() const { return window_->isVisible(); }
void QtToastView::set_native_geometry(NativeRect rect) { place_window(*window_, rect); }
NativeRect QtToastView::native_geometry() const { return logical_to_native(window_->geometry(), window_->screen()); }
float QtToastView::scale() const { return float(window_->devicePixelRatio()); }
std::expected<v2uvad::RgbaImage, std::string> QtToastView::snapshot() { return grab_window(*window_); }

}  // namespace roziv::ui::qt

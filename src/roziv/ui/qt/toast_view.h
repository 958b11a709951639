#pragma once
// ToastView on Qt Quick: the toast's own top-level window with its own QML
// engine, so its own Theme, created with a ToastFacade that holds its two
// properties.
//
// (1) The window is made non-activating before it is first shown: a window
//     of the tooltip type (the one type every platform shows without
//     activating it, and keeps out of the taskbar) that does not accept the
//     focus, so a toast never takes the focus from the window in front.
// (2) Teardown order: the bridge lets the window go, then the window, the
//     engine, the facade (window_view.h).
//
// UI thread only.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "roziv/ui/view.h"
#include "window_bridge.h"
#include "window_view.h"

namespace roziv::ui::qt {

class ToastFacade : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the view creates the facade")

  Q_PROPERTY(QString message READ message NOTIFY message_changed)
  Q_PROPERTY(bool warning READ warning NOTIFY warning_changed)

 public:
  using QObject::QObject;
  const QString& message() const { return message_; }
  bool warning() const { return warning_; }
  // Writes of the value held change nothing and notify nothing.
  void set_message(const QString& message);
  void set_warning(bool warning);

 signals:
  void message_changed();
  void warning_changed();

 private:
  QString message_;
  bool warning_ = false;
};

class QtToastView final : public QtWindowView<ToastView> {
 public:
  // REQUIRES: `bridge` outlives the view.
  static std::expected<std::unique_ptr<QtToastView>, std::string> create(WindowBridge& bridge);
  ~QtToastView() override;

  void set_message(std::string_view message) override;
  std::string message() const override;
  void set_warning(bool warning) override;
  bool warning() const override;

  // For the view's own tests.
  ToastFacade& facade() { return *facade_; }

 private:
  explicit QtToastView(WindowBridge& bridge);

  std::unique_ptr<ToastFacade> facade_;
};

}  // namespace roziv::ui::qt

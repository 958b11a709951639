#pragma once
// The part of a view that is its top-level window, the same for the history
// window and the toast: the window's own QML engine (so its own Theme), the
// root window of its markup, and the WindowView calls on them.
//
// A view built on it releases the window and the engine first in its own
// destructor (release_window), before the facade the markup reads.
//
// UI thread only.

#include <QPointer>
#include <QRect>
#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>

#include "roziv/ui/view.h"
#include "image_provider.h"
#include "window_bridge.h"

namespace roziv::ui::qt {

// Maps between physical pixels and Qt's logical coordinates the way Qt's
// high-DPI scaling places screens: each screen keeps its native top-left
// corner and scales its extent by its device pixel ratio. A point on no screen
// is mapped with the primary screen's ratio.
struct LogicalPlace {
  QScreen* screen;  // the screen holding the rectangle's top-left corner
  QRect rect;
};
LogicalPlace native_to_logical(NativeRect rect);
NativeRect logical_to_native(const QRect& rect, const QScreen* screen);

// A window's own engine: the markup's module and an image provider.
std::unique_ptr<QQmlEngine> make_view_engine();
// The engine's image provider (made by make_view_engine).
ImageProvider& view_images(QQmlEngine& engine);
// The root window of the markup at `url`, created with its facade as the
// required property `name`. Errors: the markup's.
std::expected<std::unique_ptr<QQuickWindow>, std::string> create_root_window(QQmlEngine& engine, const QUrl& url,
                                                                            const QString& name, QObject* facade);
void set_theme_flag(QObject& theme, ThemeFlag flag, bool value);
bool theme_flag(const QObject& theme, ThemeFlag flag);
// Places a window in physical pixels, on the screen that holds the corner.
void place_window(QWindow& window, NativeRect rect);
// The window as it renders now, RGBA8, at its pixel size.
std::expected<v2uvad::RgbaImage, std::string> grab_window(QQuickWindow& window);
// Gives the native window `handle` its owner `owner` again where it lost it.
// Qt on Windows sets the owner of each window it shows to its transient
// parent's, which only a Qt window can be, so it takes away an owner that is
// none at every show; the owner is set again right after. (The bridge gives
// the stand-in's windows their owner when it makes them, and nothing takes it
// away there.) Nothing for a handle or an owner of 0.
void keep_owner(uintptr_t handle, uintptr_t owner);


template <typename View>
class QtWindowView : public View {
 public:
  void set(ThemeFlag flag, bool value) override { set_theme_flag(*theme_, flag, value); }
  bool get(ThemeFlag flag) const override { return theme_flag(*theme_, flag); }
  void set_owner(uintptr_t owner) override { owner_ = owner; }
  void show() override {
    window_->show();
    if (handle_ == 0) handle_ = bridge_.attach(*window_, owner_);
    keep_owner(handle_, owner_);
  }
  void hide() override { window_->hide(); }
  bool shown() const override { return window_->isVisible(); }
  void set_native_geometry(NativeRect rect) override { place_window(*window_, rect); }
  NativeRect native_geometry() const override { return logical_to_native(window_->geometry(), window_->screen()); }
  uintptr_t native_handle() const override { return handle_; }
  float scale() const override { return float(window_->devicePixelRatio()); }
  std::expected<v2uvad::RgbaImage, std::string> snapshot() override { return grab_window(*window_); }

  QQuickWindow& window() { return *window_; }
  QQmlEngine& engine() { return *engine_; }

 protected:
  explicit QtWindowView(WindowBridge& bridge) : bridge_(bridge), engine_(make_view_engine()) {}

  // Creates the root window of the markup at `url` with `facade` as its
  // required property `name`, and finds its Theme.
  std::expected<void, std::string> load(const QUrl& url, const QString& name, QObject* facade) {
    auto window = create_root_window(*engine_, url, name, facade);
    if (!window) return std::unexpected(window.error());
    window_ = std::move(*window);
    theme_ = window_->property("theme").value<QObject*>();
    if (!theme_) return std::unexpected(url.fileName().toStdString() + " has no Theme");
    return {};
  }

  // The bridge lets the window go, then the window and the engine go.
  void release_window() {
    if (window_ && handle_ != 0) bridge_.detach(*window_);
    window_.reset();
    engine_.reset();
  }

  WindowBridge& bridge_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QPointer<QObject> theme_;
  uintptr_t handle_ = 0;
  uintptr_t owner_ = 0;
};

}  // namespace roziv::ui::qt

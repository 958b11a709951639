#pragma once
// StripView on Qt Quick: the history window's own QML engine (so its own
// Theme), the markup's root window created with the facade, and the queued
// delivery of the markup's callbacks to the controller's handlers.
//
// Teardown order (the reverse of creation): the bridge lets the window go,
// then the root window with every item of the markup, then the engine with
// its Theme, and last the facade with its models, which the markup read to
// the end.
//
// UI thread only.

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <array>
#include <memory>

#include "roziv/ui/view.h"
#include "image_provider.h"
#include "strip_facade.h"
#include "window_bridge.h"

namespace roziv::ui::qt {

class WindowEvents;

class QtStripView final : public StripView {
 public:
  // REQUIRES: `bridge` outlives the view.
  static std::expected<std::unique_ptr<QtStripView>, std::string> create(WindowBridge& bridge);
  ~QtStripView() override;

  void set(TextProperty property, std::string_view value) override;
  void set(FlagProperty property, bool value) override;
  void set(NumberProperty property, int value) override;
  void set(ThemeFlag flag, bool value) override;
  std::string get(TextProperty property) const override;
  bool get(FlagProperty property) const override;
  int get(NumberProperty property) const override;
  bool get(ThemeFlag flag) const override;

  void update_cards(std::span<const CardRow> rows) override { facade_->card_model().update(rows); }
  void update_pinboard_tabs(std::span<const PinboardTabRow> rows) override {
    facade_->pinboard_tab_model().update(rows);
  }
  void update_kind_chips(std::span<const ChipRow> rows) override { facade_->kind_chip_model().update(rows); }
  void update_app_chips(std::span<const ChipRow> rows) override { facade_->app_chip_model().update(rows); }
  void update_palette(std::span<const Colour> colours) override { facade_->palette_model().update(colours); }
  void update_choices(std::span<const ChoiceRow> rows) override { facade_->choice_model().update(rows); }

  void on(Signal signal, std::function<void()> handler) override;
  void on(IndexSignal signal, std::function<void(int index)> handler) override;
  void on_command(std::function<void(const std::string& name, int index)> handler) override;
  void on_search_edited(std::function<void(const std::string& text)> handler) override;
  void on_scrolled(std::function<void(float delta)> handler) override;

  void set_image_store(std::shared_ptr<const ImageStore> store) override;
  void focus_search() override;
  void focus_dialog_input() override;

  void show() override;
  void hide() override;
  bool shown() const override;
  void set_native_geometry(NativeRect rect) override;
  NativeRect native_geometry() const override;
  uintptr_t native_handle() const override { return handle_; }
  float scale() const override;
  void request_redraw() override;
  std::expected<v2uvad::RgbaImage, std::string> snapshot() override;
  void on_focus_lost(std::function<void()> handler) override;
  void on_close_requested(std::function<void()> handler) override;

  // For the view's own tests and the bridge.
  StripFacade& facade() { return *facade_; }
  QQuickWindow& window() { return *window_; }
  QQmlEngine& engine() { return *engine_; }

 private:
  QtStripView(WindowBridge& bridge, std::unique_ptr<StripFacade> facade, std::unique_ptr<QQmlEngine> engine);
  void connect_callbacks();

  WindowBridge& bridge_;
  std::unique_ptr<StripFacade> facade_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
  QPointer<QObject> theme_;
  ImageProvider* images_ = nullptr;  // owned by the engine
  std::unique_ptr<WindowEvents> events_;
  uintptr_t handle_ = 0;

  std::array<std::function<void()>, SIGNAL_COUNT> plain_handlers_;
  std::array<std::function<void(int)>, INDEX_SIGNAL_COUNT> index_handlers_;
  std::function<void(const std::string&, int)> command_handler_;
  std::function<void(const std::string&)> search_edited_handler_;
  std::function<void(float)> scrolled_handler_;
  std::function<void()> focus_lost_handler_;
  std::function<void()> close_requested_handler_;
};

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

// Shared by the two windows' views.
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
void place_window(QQuickWindow& window, NativeRect rect);
// The window as it renders now, RGBA8, at its pixel size.
std::expected<v2uvad::RgbaImage, std::string> grab_window(QQuickWindow& window);

}  // namespace roziv::ui::qt

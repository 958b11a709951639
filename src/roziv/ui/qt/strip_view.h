#pragma once
// StripView on Qt Quick: the history window's own QML engine (so its own
// Theme), the markup's root window created with the facade, the queued
// delivery of the markup's callbacks to the controller's handlers, and the
// window's key filter: every key press reaches it before the focused field,
// is decided by ui/keys.h, raises what the decision names through the facade
// (so queued like the markup's own callbacks) and reaches the field only when
// the decision passes it. Key releases always pass.
//
// Teardown order (the reverse of creation): the bridge lets the window go,
// then the root window with every item of the markup, then the engine with
// its Theme (window_view.h), and last the facade with its models, which the
// markup read to the end.
//
// UI thread only.

#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <array>
#include <memory>

#include "roziv/ui/view.h"
#include "strip_facade.h"
#include "window_bridge.h"
#include "window_view.h"

namespace roziv::ui::qt {

class WindowEvents;

class QtStripView final : public QtWindowView<StripView> {
 public:
  using QtWindowView::get;
  using QtWindowView::set;

  // REQUIRES: `bridge` outlives the view.
  static std::expected<std::unique_ptr<QtStripView>, std::string> create(WindowBridge& bridge);
  ~QtStripView() override;

  void set(TextProperty property, std::string_view value) override;
  void set(FlagProperty property, bool value) override;
  void set(NumberProperty property, int value) override;
  std::string get(TextProperty property) const override;
  bool get(FlagProperty property) const override;
  int get(NumberProperty property) const override;

  void update_cards(std::span<const CardRow> rows) override { facade_->update_cards(rows); }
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

  void request_redraw() override;
  void on_focus_lost(std::function<void()> handler) override;
  void on_close_requested(std::function<void()> handler) override;

  // For the view's own tests and the bridge.
  StripFacade& facade() { return *facade_; }

 private:
  explicit QtStripView(WindowBridge& bridge);
  void connect_callbacks();

  std::unique_ptr<StripFacade> facade_;
  ImageProvider* images_ = nullptr;  // owned by the engine
  std::unique_ptr<WindowEvents> events_;

  std::array<std::function<void()>, SIGNAL_COUNT> plain_handlers_;
  std::array<std::function<void(int)>, INDEX_SIGNAL_COUNT> index_handlers_;
  std::function<void(const std::string&, int)> command_handler_;
  std::function<void(const std::string&)> search_edited_handler_;
  std::function<void(float)> scrolled_handler_;
  std::function<void()> focus_lost_handler_;
  std::function<void()> close_requested_handler_;
};

}  // namespace roziv::ui::qt

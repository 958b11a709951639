#include "strip_view.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace roziv::ui::qt {
namespace {

const QUrl STRIP_WINDOW_URL(QStringLiteral("qrc:/qt/qml/Roziv/Ui/StripWindow.qml"));

}  // namespace

// Window events the markup does not see: focus loss and close requests,
// handed to the controller queued like the markup's callbacks; and Escape,
// seen before the focused item, which raises the command "esc".
class WindowEvents final : public QObject {
 public:
  WindowEvents(std::function<void()> on_close, StripFacade& facade) : on_close_(std::move(on_close)), facade_(facade) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      emit facade_.command(QStringLiteral("esc"), 0);
      return true;
    }
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    event->ignore();
    QMetaObject::invokeMethod(this, [this] { on_close_(); }, Qt::QueuedConnection);
    return true;
  }

 private:
  std::function<void()> on_close_;
  StripFacade& facade_;
};

std::expected<std::unique_ptr<QtStripView>, std::string> QtStripView::create(WindowBridge& bridge) {
  std::unique_ptr<QtStripView> view(new QtStripView(bridge));
  view->images_ = &view_images(*view->engine_);
  if (auto loaded = view->load(STRIP_WINDOW_URL, QStringLiteral("strip"), view->facade_.get()); !loaded) {
    return std::unexpected(loaded.error());
  }
  QQuickWindow* w = view->window_.get();
  // A show never takes the activation by itself: the start-up's off-screen
  // show must leave the user's window in front, and the controller brings
  // the strip forward when it opens it.
  w->setProperty("_q_showWithoutActivating", true);
  view->events_ = std::make_unique<WindowEvents>([v = view.get()] {
    if (v->close_requested_handler_) v->close_requested_handler_();
  }, *view->facade_);
  w->installEventFilter(view->events_.get());
  QObject::connect(w, &QWindow::activeChanged, view->events_.get(), [v = view.get()] {
    if (!v->window_->isActive() && v->focus_lost_handler_) v->focus_lost_handler_();
  }, Qt::QueuedConnection);
  view->connect_callbacks();
  return view;
}

QtStripView::QtStripView(WindowBridge& bridge)
    : QtWindowView(bridge), facade_(std::make_unique<StripFacade>()) {}

QtStripView::~QtStripView() {
  if (window_) window_->removeEventFilter(events_.get());
  release_window();
  events_.reset();
  facade_.reset();
}

void QtStripView::connect_callbacks() {
  StripFacade* f = facade_.get();
  // Queued: a handler may replace the very model whose delegate raised the
  // callback, which must not happen inside the delegate's own handler.
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    QObject::connect(f, StripFacade::callback(Signal(i)), f, [this, i] {
      if (plain_handlers_[size_t(i)]) plain_handlers_[size_t(i)]();
    }, Qt::QueuedConnection);
  }
  for (int i = 0; i < INDEX_SIGNAL_COUNT; ++i) {
    QObject::connect(f, StripFacade::callback(IndexSignal(i)), f, [this, i](int index) {
      if (index_handlers_[size_t(i)]) index_handlers_[size_t(i)](index);
    }, Qt::QueuedConnection);
  }
  QObject::connect(f, &StripFacade::command, f, [this](const QString& name, int index) {
    if (command_handler_) command_handler_(name.toStdString(), index);
  }, Qt::QueuedConnection);
  QObject::connect(f, &StripFacade::search_edited, f, [this](const QString& text) {
    if (search_edited_handler_) search_edited_handler_(text.toStdString());
  }, Qt::QueuedConnection);
  QObject::connect(f, &StripFacade::scrolled, f, [this](qreal delta) {
    if (scrolled_handler_) scrolled_handler_(float(delta));
  }, Qt::QueuedConnection);
}

void QtStripView::set(TextProperty p, std::string_view value) { facade_->set(p, to_qstring(value)); }
void QtStripView::set(FlagProperty p, bool value) { facade_->set(p, value); }
void QtStripView::set(NumberProperty p, int value) { facade_->set(p, value); }
std::string QtStripView::get(TextProperty p) const { return facade_->get(p).toStdString(); }
bool QtStripView::get(FlagProperty p) const { return facade_->get(p); }
int QtStripView::get(NumberProperty p) const { return facade_->get(p); }

void QtStripView::on(Signal s, std::function<void()> handler) { plain_handlers_[size_t(s)] = std::move(handler); }
void QtStripView::on(IndexSignal s, std::function<void(int)> handler) {
  index_handlers_[size_t(s)] = std::move(handler);
}
void QtStripView::on_command(std::function<void(const std::string&, int)> handler) {
  command_handler_ = std::move(handler);
}
void QtStripView::on_search_edited(std::function<void(const std::string&)> handler) {
  search_edited_handler_ = std::move(handler);
}
void QtStripView::on_scrolled(std::function<void(float)> handler) { scrolled_handler_ = std::move(handler); }
void QtStripView::on_focus_lost(std::function<void()> handler) { focus_lost_handler_ = std::move(handler); }
void QtStripView::on_close_requested(std::function<void()> handler) { close_requested_handler_ = std::move(handler); }

void QtStripView::set_image_store(std::shared_ptr<const ImageStore> store) { images_->set_store(std::move(store)); }

void QtStripView::focus_search() { QMetaObject::invokeMethod(window_.get(), "focus_search"); }
void QtStripView::focus_dialog_input() { QMetaObject::invokeMethod(window_.get(), "focus_dialog_input"); }

void QtStripView::request_redraw() { window_->update(); }

}  // namespace roziv::ui::qt

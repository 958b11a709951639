#include "strip_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>

#include <deque>
#include <memory>
#include <variant>

#include "roziv/ui/keys.h"

namespace roziv::ui::qt {
namespace {

const QUrl STRIP_WINDOW_URL(QStringLiteral("qrc:/qt/qml/Roziv/Ui/StripWindow.qml"));

}  // namespace

// Window events the markup does not see: focus loss and close requests,
// handed to the controller queued like the markup's callbacks; and every key
// press, seen before the focused item and decided by ui/keys.h.
//
// The controller answers a key's commands queued, after every key already
// waiting in the window's queue has been delivered; so a press that comes
// while an earlier press's answer is still queued is held, and decided once
// that answer is in (the chip row entered, a dialog opened), in the order
// pressed. A held press that is passed then goes to the focused item as it
// would have at once. Presses held when the window hides are dropped: the
// strip they were typed into is gone.
class WindowEvents final : public QObject {
 public:
  WindowEvents(std::function<void()> on_close, StripFacade& facade, QWindow& window)
      : on_close_(std::move(on_close)), facade_(facade), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (delivering_) return false;
        return key_pressed(*static_cast<QKeyEvent*>(event));
      case QEvent::Close:
        event->ignore();
        QMetaObject::invokeMethod(this, [this] { on_close_(); }, Qt::QueuedConnection);
        return true;
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  bool key_pressed(const QKeyEvent& event) {
    if (awaiting_answer_ || !held_.empty()) {
      held_.emplace_back(event.clone());
      return true;
    }
    return decide(event);
  }

  // Whether the press is consumed; its effects are raised first, in order.
  bool decide(const QKeyEvent& event) {
    const KeyDecision decision = decide_key(key_press(event), key_context());
    bool queued = false;
    for (const KeyEffect& effect : decision.effects) {
      std::visit([this](const auto& e) { raise(e); }, effect);
      // A property is written at once; everything else reaches the controller queued.
      queued = queued || !std::holds_alternative<NumberEffect>(effect);
    }
    if (queued) {
      awaiting_answer_ = true;
      QMetaObject::invokeMethod(this, [this] { answered(); }, Qt::QueuedConnection);
    }
    return decision.consumed;
  }

  // Runs after the controller has taken the effects raised before it.
  void answered() {
    awaiting_answer_ = false;
    while (!awaiting_answer_ && !held_.empty()) {
      const std::unique_ptr<QKeyEvent> press = std::move(held_.front());
      held_.pop_front();
      if (!window_.isVisible()) {
        held_.clear();
        return;
      }
      if (!decide(*press)) {
        delivering_ = true;
        press->setAccepted(false);
        QCoreApplication::sendEvent(&window_, press.get());
        delivering_ = false;
      }
    }
  }

  // Told apart by key(), never by text(): Control with a letter carries a
  // control character as its text.
  static KeyPress key_press(const QKeyEvent& event) {
    KeyPress press;
    const int key = event.key();
    switch (key) {
      case Qt::Key_Escape: press.key = KeyName::Escape; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: press.key = KeyName::Return; break;
      case Qt::Key_Tab: press.key = KeyName::Tab; break;
      case Qt::Key_Backtab: press.key = KeyName::Backtab; break;
      case Qt::Key_Delete: press.key = KeyName::Delete; break;
      case Qt::Key_Space: press.key = KeyName::Space; break;
      case Qt::Key_Up: press.key = KeyName::Up; break;
      case Qt::Key_Down: press.key = KeyName::Down; break;
      case Qt::Key_Left: press.key = KeyName::Left; break;
      case Qt::Key_Right: press.key = KeyName::Right; break;
      case Qt::Key_Home: press.key = KeyName::Home; break;
      case Qt::Key_End: press.key = KeyName::End; break;
      case Qt::Key_F10: press.key = KeyName::F10; break;
      case Qt::Key_Menu: press.key = KeyName::Menu; break;
      default:
        // The keypad's digits have the digits' keys, with the keypad modifier.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
          press.character = char32_t(key);
        }
        break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    press.shift = modifiers.testFlag(Qt::ShiftModifier);
    press.control = modifiers.testFlag(Qt::ControlModifier);
    press.alt = modifiers.testFlag(Qt::AltModifier);
    return press;
  }

  KeyContext key_context() const {
    KeyContext context;
    context.dialog_kind = DialogKind(facade_.get(NumberProperty::DialogKind));
    context.chip_focus = facade_.get(NumberProperty::ChipFocus);
    context.dialog_show_colours = facade_.get(FlagProperty::DialogShowColours);
    context.palette_rows = facade_.palette_model().count();
    context.dialog_colour = facade_.get(NumberProperty::DialogColour);
    context.choice_rows = facade_.choice_model().count();
    context.choice_index = facade_.get(NumberProperty::ChoiceIndex);
    return context;
  }

  void raise(const CommandEffect& effect) {
    emit facade_.command(QString::fromUtf8(effect.name.data(), qsizetype(effect.name.size())), 0);
  }
  void raise(Signal signal) { emit(facade_.*StripFacade::callback(signal))(); }
  void raise(const IndexEffect& effect) { emit(facade_.*StripFacade::callback(effect.signal))(effect.index); }
  void raise(const NumberEffect& effect) { facade_.set(effect.property, effect.value); }

  std::function<void()> on_close_;
  StripFacade& facade_;
  QWindow& window_;
  bool awaiting_answer_ = false;  // effects of a press are queued for the controller
  bool delivering_ = false;       // a held press on its way to the focused item
  std::deque<std::unique_ptr<QKeyEvent>> held_;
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
  }, *view->facade_, *w);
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

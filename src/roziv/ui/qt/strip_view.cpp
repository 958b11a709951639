#include "strip_view.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QScreen>

#include <cmath>
#include <cstring>

namespace roziv::ui::qt {
namespace {

const QUrl STRIP_WINDOW_URL(QStringLiteral("qrc:/qt/qml/Roziv/Ui/StripWindow.qml"));

QScreen* screen_at(QPoint native_point) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const NativeRect r = logical_to_native(screen->geometry(), screen);
    if (native_point.x() >= r.x && native_point.x() < r.x + r.width && native_point.y() >= r.y &&
        native_point.y() < r.y + r.height) {
      return screen;
    }
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

// Window events the markup does not see: focus loss and close requests,
// handed to the controller queued like the markup's callbacks.
class WindowEvents final : public QObject {
 public:
  explicit WindowEvents(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    event->ignore();
    QMetaObject::invokeMethod(this, [this] { on_close_(); }, Qt::QueuedConnection);
    return true;
  }

 private:
  std::function<void()> on_close_;
};

LogicalPlace native_to_logical(NativeRect rect) {
  QScreen* screen = screen_at({rect.x, rect.y});
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  const auto scaled = [ratio](int length) { return int(std::lround(length / ratio)); };
  return {screen, QRect(origin.x() + scaled(rect.x - origin.x()), origin.y() + scaled(rect.y - origin.y()),
                        scaled(rect.width), scaled(rect.height))};
}

NativeRect logical_to_native(const QRect& rect, const QScreen* screen) {
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
  const auto scaled = [ratio](int length) { return int(std::lround(length * ratio)); };
  return {origin.x() + scaled(rect.x() - origin.x()), origin.y() + scaled(rect.y() - origin.y()), scaled(rect.width()),
          scaled(rect.height())};
}

std::unique_ptr<QQmlEngine> make_view_engine() {
  auto engine = std::make_unique<QQmlEngine>();
  engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine->addImageProvider(QLatin1String(IMAGE_PROVIDER_ID), new ImageProvider);
  return engine;
}

ImageProvider& view_images(QQmlEngine& engine) {
  return *static_cast<ImageProvider*>(engine.imageProvider(QLatin1String(IMAGE_PROVIDER_ID)));
}

std::expected<std::unique_ptr<QQuickWindow>, std::string> create_root_window(QQmlEngine& engine, const QUrl& url,
                                                                            const QString& name, QObject* facade) {
  QQmlComponent component(&engine, url, QQmlComponent::PreferSynchronous);
  if (component.isError()) return std::unexpected(component.errorString().toStdString());
  QObject* root = component.createWithInitialProperties({{name, QVariant::fromValue(facade)}});
  if (!root) return std::unexpected(component.errorString().toStdString());
  QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
  auto* window = qobject_cast<QQuickWindow*>(root);
  if (!window) {
    delete root;
    return std::unexpected("the root of " + url.toString().toStdString() + " is not a window");
  }
  return std::unique_ptr<QQuickWindow>(window);
}

void set_theme_flag(QObject& theme, ThemeFlag flag, bool value) {
  const char* name = property_info(flag).name.data();
  if (theme.property(name).toBool() != value) theme.setProperty(name, value);
}

bool theme_flag(const QObject& theme, ThemeFlag flag) { return theme.property(property_info(flag).name.data()).toBool(); }

void place_window(QQuickWindow& window, NativeRect rect) {
  // The screen first: a window that was never shown takes its scale from it.
  const LogicalPlace place = native_to_logical(rect);
  if (place.screen && place.screen != window.screen()) window.setScreen(place.screen);
  window.setGeometry(place.rect);
}

std::expected<v2uvad::RgbaImage, std::string> grab_window(QQuickWindow& window) {
  // The software renderer grabs into an RGB32 or premultiplied image;
  // straight RGBA8 is what the PNG encoder takes.
  const QImage grabbed = window.grabWindow();
  if (grabbed.isNull()) return std::unexpected(std::string("the window could not be rendered"));
  const QImage rgba = grabbed.convertToFormat(QImage::Format_RGBA8888);
  v2uvad::RgbaImage image;
  image.width = uint32_t(rgba.width());
  image.height = uint32_t(rgba.height());
  const size_t row_bytes = size_t(image.width) * 4;
  image.pixels.resize(row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + y * row_bytes, rgba.constScanLine(int(y)), row_bytes);
  }
  return image;
}

std::expected<std::unique_ptr<QtStripView>, std::string> QtStripView::create(WindowBridge& bridge) {
  auto facade = std::make_unique<StripFacade>();
  std::unique_ptr<QtStripView> view(new QtStripView(bridge, std::move(facade), make_view_engine()));
  view->images_ = &view_images(*view->engine_);
  auto window = create_root_window(*view->engine_, STRIP_WINDOW_URL, QStringLiteral("strip"), view->facade_.get());
  if (!window) return std::unexpected(window.error());
  view->window_ = std::move(*window);
  QQuickWindow* w = view->window_.get();

  view->theme_ = w->property("theme").value<QObject*>();
  if (!view->theme_) return std::unexpected(std::string("the strip window has no Theme"));

  view->events_ = std::make_unique<WindowEvents>([v = view.get()] {
    if (v->close_requested_handler_) v->close_requested_handler_();
  });
  w->installEventFilter(view->events_.get());
  QObject::connect(w, &QWindow::activeChanged, view->events_.get(), [v = view.get()] {
    if (!v->window_->isActive() && v->focus_lost_handler_) v->focus_lost_handler_();
  }, Qt::QueuedConnection);
  view->connect_callbacks();
  return view;
}

QtStripView::QtStripView(WindowBridge& bridge, std::unique_ptr<StripFacade> facade, std::unique_ptr<QQmlEngine> engine)
    : bridge_(bridge), facade_(std::move(facade)), engine_(std::move(engine)) {}

QtStripView::~QtStripView() {
  if (window_) {
    window_->removeEventFilter(events_.get());
    if (handle_ != 0) bridge_.detach(*window_);
  }
  events_.reset();
  window_.reset();
  engine_.reset();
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

void QtStripView::set(ThemeFlag flag, bool value) { set_theme_flag(*theme_, flag, value); }
bool QtStripView::get(ThemeFlag flag) const { return theme_flag(*theme_, flag); }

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

void QtStripView::show() {
  window_->show();
  if (handle_ == 0) handle_ = bridge_.attach(*window_);
}

void QtStripView::hide() { window_->hide(); }
bool QtStripView::shown() const { return window_->isVisible(); }

void QtStripView::set_native_geometry(NativeRect rect) { place_window(*window_, rect); }

NativeRect QtStripView::native_geometry() const { return logical_to_native(window_->geometry(), window_->screen()); }

float QtStripView::scale() const { return float(window_->devicePixelRatio()); }

void QtStripView::request_redraw() { window_->update(); }

std::expected<v2uvad::RgbaImage, std::string> QtStripView::snapshot() { return grab_window(*window_); }

}  // namespace roziv::ui::qt

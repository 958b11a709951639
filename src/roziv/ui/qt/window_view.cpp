/*
 * Converts window placement between native and logical pixels, and creates, places and captures
 * QML windows. The geometry functions all work from a screen's top-left corner, which is the same
 * in both systems, and scale only the distance from it. A view makes its engine first, then the
 * root window in that engine, and afterwards passes the window or its theme object to the
 * remaining helpers. No state is kept here between calls.
 */
#include "window_view.h"

#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QScreen>

#include <cmath>
#include <cstring>

#include "win32/windows.h"

namespace roziv::ui::qt {
namespace {

// Compares in native pixels, because logical screen rectangles leave gaps wherever a ratio is
// above 1. The right and bottom edges are exclusive, so a point on the border of two adjoining
// screens belongs to one of them. The result is null when there is no screen at all, which callers
// treat as ratio 1 and origin (0, 0).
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

// On a screen at (1920, 0) with ratio 1.5, the native rectangle (2220, 150, 600, 300) becomes
// (2120, 100, 400, 200): the 300 pixels from the corner shrink to 200, while the corner stays.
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
  // The engine takes ownership of the provider, so the raw new is not leaked.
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
  // The facade is set during creation, so a required property is satisfied and the first bindings
  // already see it.
  QObject* root = component.createWithInitialProperties({{name, QVariant::fromValue(facade)}});
  if (!root) return std::unexpected(component.errorString().toStdString());
  // Without this the script engine could collect an object that the returned unique_ptr also
  // deletes.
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

void place_window(QWindow& window, NativeRect rect) {
  // The screen first: a window that was never shown takes its scale from it.
  const LogicalPlace place = native_to_logical(rect);
  if (place.screen && place.screen != window.screen()) window.setScreen(place.screen);
  window.setGeometry(place.rect);
}

void keep_owner(uintptr_t handle, uintptr_t owner) {
  if (!handle || !owner) return;
  const HWND hwnd = reinterpret_cast<HWND>(handle);
  // For a top-level window GWLP_HWNDPARENT sets the owner, not a parent; it is written only when
  // the owner differs.
  if (GetWindow(hwnd, GW_OWNER) != reinterpret_cast<HWND>(owner)) {
    SetWindowLongPtrW(hwnd, GWLP_HWNDPARENT, static_cast<LONG_PTR>(owner));
  }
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
  // Widened before multiplying, so the buffer size is not computed in 32 bits. A 300 by 200 image
  // has rows of 1200 bytes and 240000 bytes in all.
  const size_t row_bytes = size_t(image.width) * 4;
  image.pixels.resize(row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + y * row_bytes, rgba.constScanLine(int(y)), row_bytes);
  }
  return image;
}

}  // namespace roziv::ui::qt

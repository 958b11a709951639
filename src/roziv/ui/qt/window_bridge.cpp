#include "window_bridge.h"

#ifdef _WIN32

namespace roziv::ui::qt {
namespace {

class NativeHandleBridge final : public WindowBridge {
 public:
  uintptr_t attach(QWindow& window) override { return static_cast<uintptr_t>(window.winId()); }
  void detach(QWindow&) override {}
};

}  // namespace

std::unique_ptr<WindowBridge> make_window_bridge() { return std::make_unique<NativeHandleBridge>(); }

}  // namespace roziv::ui::qt

#else

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <cmath>
#include <map>

#include "base/file.h"
#include "v2uvad/image.h"
#include "win32/native.h"
#include "win32/windows.h"
#include "window_view.h"

namespace roziv::ui::qt {
namespace {

constexpr WCHAR BRIDGE_CLASS[] = {'Q', 't', '6', 'Q', 'W', 'i', 'n', 'd', 'o', 'w', 0};
constexpr WCHAR TITLE[] = {'R', 'o', 'z', 'i', 'v', 0};

// The bridged windows by handle; UI thread only (their procedure runs there).
std::map<HWND, QPointer<QWindow>>& bridged() {
  static std::map<HWND, QPointer<QWindow>> windows;
  return windows;
}

bool offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

RECT to_rect(const NativeRect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

NativeRect native_rect_of(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return NativeRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The Qt window's procedure as the stand-in sees it: a close asked by another
// program goes to Qt as a close request; the rest is the default.
LRESULT CALLBACK bridge_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE) {
    auto found = bridged().find(hwnd);
    if (found != bridged().end() && found->second) {
      QMetaObject::invokeMethod(found->second.data(), &QWindow::close, Qt::QueuedConnection);
    }
    return 0;
  }
  if (msg == WM_QUERYENDSESSION) return TRUE;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// The work areas of the offscreen platform's screen file, by screen name;
// the platform itself knows no taskbar.
std::map<QString, QRect> configured_work_areas() {
  std::map<QString, QRect> areas;
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  const qsizetype at = platform.indexOf(QLatin1String("configfile="));
  if (!platform.startsWith(QLatin1String("offscreen")) || at < 0) return areas;
  QString path = platform.mid(at + 11);
  path = path.left(path.indexOf(QLatin1Char(':')) < 0 ? path.size() : path.indexOf(QLatin1Char(':')));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return areas;
  const QJsonArray screens = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("screens")).toArray();
  for (const QJsonValue& value : screens) {
    const QJsonObject screen = value.toObject();
    const QJsonObject work = screen.value(QLatin1String("workArea")).toObject();
    if (work.isEmpty()) continue;
    areas[screen.value(QLatin1String("name")).toString()] =
        QRect(work.value(QLatin1String("x")).toInt(), work.value(QLatin1String("y")).toInt(),
              work.value(QLatin1String("width")).toInt(), work.value(QLatin1String("height")).toInt());
  }
  return areas;
}

// The stand-in's monitors are the screens Qt sees, the primary first.
void publish_displays() {
  const std::map<QString, QRect> work_areas = configured_work_areas();
  std::vector<win32::native::Display> displays;
  QList<QScreen*> screens = QGuiApplication::screens();
  std::stable_partition(screens.begin(), screens.end(),
                        [](QScreen* s) { return s == QGuiApplication::primaryScreen(); });
  for (QScreen* screen : screens) {
    win32::native::Display d;
    d.area = to_rect(logical_to_native(screen->geometry(), screen));
    const auto configured = work_areas.find(screen->name());
    if (configured != work_areas.end()) {
      const QRect& w = configured->second;  // physical already
      d.work = RECT{w.x(), w.y(), w.x() + w.width(), w.y() + w.height()};
    } else {
      d.work = to_rect(logical_to_native(screen->availableGeometry(), screen));
    }
    d.dpi = UINT(std::lround(96.0 * screen->devicePixelRatio()));
    displays.push_back(d);
  }
  win32::native::set_displays(displays);
}

// Messages for the UI thread's windows wait in its stand-in queue until the
// Qt loop pumps it. One pump serves every toolkit of the process; the waker
// runs under the stand-in's lock, so it only posts.
QObject* ui_thread_object() {
  static QObject* object = new QObject;  // lives as long as the UI thread runs Qt
  return object;
}

void start_pumping() {
  static const bool started = [] {
    QObject* pump = ui_thread_object();
    static std::atomic<bool> queued{false};
    win32::native::set_thread_waker([pump] {
      if (queued.exchange(true)) return;
      QMetaObject::invokeMethod(pump, [] {
        queued = false;
        win32::native::pump_messages();
      }, Qt::QueuedConnection);
    });
    return true;
  }();
  (void)started;
}

// Keeps each Qt window and its stand-in window in step, both ways: what the
// program's Win32 calls do to the handle (placement, showing, the
// foreground) reaches the Qt window, and what Qt does on its own (the user
// moved, showed or activated it) reaches the stand-in. Each side is set only
// where it differs, so neither echoes the other.
class StandInBridge final : public QObject, public WindowBridge {
 public:
  StandInBridge() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = bridge_proc;
      wc.lpszClassName = BRIDGE_CLASS;
      RegisterClassExW(&wc);
      return true;
    }();
    (void)registered;
    publish_displays();
    // Nothing blurs the desktop behind a Qt window here: it is drawn opaque.
    win32::native::set_system_backdrop(false);
    start_pumping();
  }

  uintptr_t attach(QWindow& window) override {
    const NativeRect rect = logical_to_native(window.geometry(), window.screen());
    HWND hwnd = CreateWindowExW(0, BRIDGE_CLASS, TITLE, WS_POPUP, rect.x, rect.y, rect.width, rect.height, nullptr,
                                nullptr, nullptr, nullptr);
    if (!hwnd) return 0;
    bridged()[hwnd] = &window;
    auto* context = new QObject(this);
    contexts_[hwnd] = context;
    const auto to_stand_in = [this, hwnd] { push(hwnd); };
    QObject::connect(&window, &QWindow::xChanged, context, to_stand_in);
    QObject::connect(&window, &QWindow::yChanged, context, to_stand_in);
    QObject::connect(&window, &QWindow::widthChanged, context, to_stand_in);
    QObject::connect(&window, &QWindow::heightChanged, context, to_stand_in);
    QObject::connect(&window, &QWindow::visibleChanged, context, to_stand_in);
    QObject::connect(&window, &QWindow::activeChanged, context, to_stand_in);
    if (auto* quick = qobject_cast<QQuickWindow*>(&window)) {
      // A frame on screen is a paint to the window's procedure and its hooks.
      QObject::connect(quick, &QQuickWindow::frameSwapped, context, [hwnd] { SendMessageW(hwnd, WM_PAINT, 0, 0); });
      win32::native::set_picture_writer(hwnd, [target = QPointer<QQuickWindow>(quick)](const std::string& path) {
        bool written = false;
        const auto write = [&] {
          if (!target) return;
          auto image = grab_window(*target);
          if (!image) return;
          auto png = v2uvad::encode_png(*image);
          written = png && base::replace_file_atomic(path, std::as_bytes(std::span(*png))).has_value();
        };
        if (QThread::currentThread() == ui_thread_object()->thread()) {
          write();
        } else {
          QMetaObject::invokeMethod(ui_thread_object(), write, Qt::BlockingQueuedConnection);
        }
        return written;
      });
    }
    QThread* ui = thread();
    win32::native::set_listener(hwnd, [this, hwnd, ui, context = QPointer<QObject>(context)] {
      if (QThread::currentThread() == ui) {
        pull(hwnd);
      } else if (context) {
        QMetaObject::invokeMethod(context.data(), [this, hwnd] { pull(hwnd); }, Qt::QueuedConnection);
      }
    });
    push(hwnd);
    return reinterpret_cast<uintptr_t>(hwnd);
  }

  void detach(QWindow& window) override {
    for (auto it = bridged().begin(); it != bridged().end(); ++it) {
      if (it->second != &window) continue;
      HWND hwnd = it->first;
      win32::native::set_listener(hwnd, {});
      win32::native::set_picture_writer(hwnd, {});
      delete contexts_[hwnd];
      contexts_.erase(hwnd);
      in_front_.erase(hwnd);
      bridged().erase(it);
      DestroyWindow(hwnd);
      return;
    }
  }

 private:
  QWindow* window_of(HWND hwnd) {
    auto found = bridged().find(hwnd);
    return found == bridged().end() ? nullptr : found->second.data();
  }

  // Qt changed the window: the stand-in follows.
  void push(HWND hwnd) {
    QWindow* window = window_of(hwnd);
    if (!window || syncing_) return;
    syncing_ = true;
    // At a fractional scale a Qt window cannot sit at every pixel; when
    // it sits where the stand-in's rectangle rounds to, the rectangle stays.
    const NativeRect rect = logical_to_native(window->geometry(), window->screen());
    const NativeRect known = native_rect_of(hwnd);
    if (known != rect && native_to_logical(known).rect != window->geometry()) {
      SetWindowPos(hwnd, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (bool(IsWindowVisible(hwnd)) != window->isVisible()) ShowWindow(hwnd, window->isVisible() ? SW_SHOWNA : SW_HIDE);
    // The offscreen platform activates every window it shows, which no real
    // window system does for these windows: there the stand-in's foreground
    // decides and Qt follows. Elsewhere an activation is the user's.
    if (!offscreen() && window->isActive() && GetForegroundWindow() != hwnd) win32::native::set_foreground(hwnd);
    syncing_ = false;
  }

  // The stand-in changed the window: Qt follows.
  void pull(HWND hwnd) {
    QWindow* window = window_of(hwnd);
    if (!window || syncing_ || !IsWindow(hwnd)) return;
    syncing_ = true;
    const NativeRect rect = native_rect_of(hwnd);
    if (logical_to_native(window->geometry(), window->screen()) != rect) place_window(*window, rect);
    const bool visible = IsWindowVisible(hwnd);
    if (visible != window->isVisible()) window->setVisible(visible);
    // The activation leaves the window only when another window came to the
    // front after it was there: the offscreen platform also activates a
    // window it shows before the program brought it forward.
    const bool in_front = GetForegroundWindow() == hwnd;
    bool& was_in_front = in_front_[hwnd];
    if (in_front && visible && !window->isActive()) {
      window->requestActivate();
    } else if (was_in_front && !in_front && window->isActive() && offscreen()) {
      elsewhere().requestActivate();
    }
    was_in_front = in_front && visible;
    syncing_ = false;
  }

  // Stands for the other programs' windows on the offscreen platform: the
  // activation goes to it when another window comes to the front.
  QWindow& elsewhere() {
    if (!elsewhere_) {
      elsewhere_ = std::make_unique<QWindow>();
      elsewhere_->setFlags(Qt::FramelessWindowHint);
      elsewhere_->setGeometry(-20000, -20000, 1, 1);
      elsewhere_->show();
    }
    return *elsewhere_;
  }

  std::map<HWND, QObject*> contexts_;
  std::map<HWND, bool> in_front_;  // as the last pull saw it
  std::unique_ptr<QWindow> elsewhere_;
  bool syncing_ = false;
};

}  // namespace

std::unique_ptr<WindowBridge> make_window_bridge() { return std::make_unique<StandInBridge>(); }

}  // namespace roziv::ui::qt

#endif

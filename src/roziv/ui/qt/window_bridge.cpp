#include "window_bridge.h"

#ifdef _WIN32

#include <QGuiApplication>

namespace roziv::ui::qt {
namespace {

class NativeHandleBridge final : public WindowBridge {
 public:
  // Only the windows platform's windows are Win32 windows. Another's id (the
  // offscreen platform counts from 1) is no HWND, and Win32 takes a small
  // number for the window at that index of its table, which may be any
  // program's: such a window has no handle.
  // The owner is Qt's: the window's transient parent (window_view.h).
  uintptr_t attach(QWindow& window, uintptr_t) override {
    if (QGuiApplication::platformName() != QLatin1String("windows")) return 0;
    return static_cast<uintptr_t>(window.winId());
  }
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
#include <QKeyEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <atomic>
#include <cmath>
#include <map>

#include "base/file.h"
#include "v2uvad/image/image.h"
#include "win32/native.h"
#include "win32/windows.h"
#include "window_view.h"

namespace roziv::ui::qt {
namespace {

constexpr WCHAR BRIDGE_CLASS[] = {'Q', 't', '6', 'Q', 'W', 'i', 'n', 'd', 'o', 'w', 0};
constexpr WCHAR TITLE[] = {'R', 'o', 'z', 'i', 'v', 0};

// What a bridged window's key messages carried so far.
struct TypedKeys {
  char16_t high_surrogate = 0;  // the first half of a character typed as two packets
  std::map<int, QString> texts;  // by virtual key: its press's text, which its release repeats
};

struct Bridged {
  QPointer<QWindow> window;
  TypedKeys keys;
};

// The bridged windows by handle; UI thread only (their procedure runs there).
std::map<HWND, Bridged>& bridged() {
  static std::map<HWND, Bridged> windows;
  return windows;
}

bool offscreen() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

RECT to_rect(const NativeRect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

NativeRect native_rect_of(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return NativeRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// ---- keys, as Qt on Windows makes key events of the messages ----------------------

// Qt's key for a virtual key; Key_unknown for one Qt has no name for.
int qt_key(int vk, bool extended, bool shift) {
  // Qt's letter and digit keys are the ASCII codes of the key caps.
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return Qt::Key_0 + (vk - VK_NUMPAD0);
  if (vk >= VK_F1 && vk <= VK_F12) return Qt::Key_F1 + (vk - VK_F1);
  switch (vk) {
    case VK_RETURN: return extended ? Qt::Key_Enter : Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_TAB: return shift ? Qt::Key_Backtab : Qt::Key_Tab;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_SPACE: return Qt::Key_Space;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_HOME: return Qt::Key_Home;
    case VK_END: return Qt::Key_End;
    case VK_APPS: return Qt::Key_Menu;
    case VK_SHIFT: return Qt::Key_Shift;
    case VK_CONTROL: return Qt::Key_Control;
    case VK_MENU: return Qt::Key_Alt;
    default: return Qt::Key_unknown;
  }
}

// A character typed as a packet names the key that would type it: its upper
// case, as Qt names the keys of letters.
int packet_key(const QString& text) {
  if (text.size() != 1 || !text.front().isPrint()) return Qt::Key_unknown;
  return text.front().toUpper().unicode();
}

Qt::KeyboardModifiers modifiers_now(int vk, bool extended) {
  Qt::KeyboardModifiers modifiers;
  if (GetKeyState(VK_SHIFT) & 0x8000) modifiers |= Qt::ShiftModifier;
  if (GetKeyState(VK_CONTROL) & 0x8000) modifiers |= Qt::ControlModifier;
  if (GetKeyState(VK_MENU) & 0x8000) modifiers |= Qt::AltModifier;
  if ((vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) || (vk == VK_RETURN && extended)) modifiers |= Qt::KeypadModifier;
  return modifiers;
}

// The character of a key-down: the WM_CHAR (WM_SYSCHAR) that follows it in
// the queue, taken out of it, as Qt on Windows takes it; empty for a key that
// types nothing.
QString take_typed_text(HWND hwnd, UINT char_msg) {
  MSG next{};
  if (!PeekMessageW(&next, hwnd, 0, 0, PM_NOREMOVE) || next.message != char_msg) return {};
  PeekMessageW(&next, hwnd, char_msg, char_msg, PM_REMOVE);
  return QString(QChar(char16_t(next.wParam)));
}

// Sends a key message to the window as a QKeyEvent, through its event
// filters; the hooks of the window's procedure see the message afterwards.
void deliver_key(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  const bool press = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
  // Taken first: peeking handles the messages other threads send meanwhile.
  QString text = press ? take_typed_text(hwnd, msg == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR) : QString();
  const auto found = bridged().find(hwnd);
  if (found == bridged().end() || !found->second.window) return;
  TypedKeys& keys = found->second.keys;
  const int vk = int(wparam);
  const bool extended = (lparam >> 24) & 1;
  if (press) {
    if (vk == VK_PACKET) {
      // A character outside the BMP comes as two packets and goes to Qt as one.
      if (text.size() == 1 && text.front().isHighSurrogate()) {
        keys.high_surrogate = text.front().unicode();
        return;
      }
      if (keys.high_surrogate && text.size() == 1 && text.front().isLowSurrogate()) {
        text.prepend(QChar(keys.high_surrogate));
      }
      keys.high_surrogate = 0;
    }
    keys.texts[vk] = text;
  } else {
    if (vk == VK_PACKET && keys.high_surrogate) return;  // the release of a held-back first half
    if (const auto pressed = keys.texts.find(vk); pressed != keys.texts.end()) {
      text = pressed->second;
      keys.texts.erase(pressed);
    }
  }
  Qt::KeyboardModifiers modifiers = modifiers_now(vk, extended);
  const int key = vk == VK_PACKET ? packet_key(text) : qt_key(vk, extended, modifiers & Qt::ShiftModifier);
  // A modifier key's event carries the state from before it, which
  // QKeyEvent::modifiers() turns into the state after it.
  if (key == Qt::Key_Shift) modifiers ^= Qt::ShiftModifier;
  if (key == Qt::Key_Control) modifiers ^= Qt::ControlModifier;
  if (key == Qt::Key_Alt) modifiers ^= Qt::AltModifier;
  const bool repeat = press && ((lparam >> 30) & 1);
  const auto scan_code = quint32((lparam >> 16) & 0x1FF);  // with the extended-key flag, as Qt on Windows reports it
  QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, scan_code, quint32(vk), 0, text,
                  repeat, ushort(lparam & 0xFFFF));
  // The window may go while its handlers run; nothing here is read after.
  QCoreApplication::sendEvent(found->second.window.data(), &event);
}

// The Qt window's procedure as the stand-in sees it: a close asked by another
// program goes to Qt as a close request, key messages become key events; the
// rest is the default.
LRESULT CALLBACK bridge_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE:
      if (auto found = bridged().find(hwnd); found != bridged().end() && found->second.window) {
        QMetaObject::invokeMethod(found->second.window.data(), &QWindow::close, Qt::QueuedConnection);
      }
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
      deliver_key(hwnd, msg, wparam, lparam);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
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

  uintptr_t attach(QWindow& window, uintptr_t owner) override {
    const NativeRect rect = logical_to_native(window.geometry(), window.screen());
    HWND hwnd = CreateWindowExW(0, BRIDGE_CLASS, TITLE, WS_POPUP, rect.x, rect.y, rect.width, rect.height,
                                reinterpret_cast<HWND>(owner), nullptr, nullptr, nullptr);
    if (!hwnd) return 0;
    bridged()[hwnd].window = &window;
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
      if (it->second.window != &window) continue;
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
    return found == bridged().end() ? nullptr : found->second.window.data();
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

/*
 * Gives the UI tests their shared toolkit, strip windows, item lookup, key log and picture
 * helpers, and holds the program's main(). The toolkit is started before the first test and freed
 * after the last, so toolkit() and make_strip() work only in between. A typical test makes a
 * strip, changes it, calls settle() so that events, deletions and layout catch up, and then finds
 * items or reads pixels. Pictures are rows of four bytes a pixel without padding, a layout the
 * pixel helpers share.
 */
#include "ui_support.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "roziv/ui/cards.h"

namespace ui_test {
namespace {

std::unique_ptr<roziv::ui::UiToolkit> g_toolkit;

}  // namespace

roziv::ui::UiToolkit& toolkit() { return *g_toolkit; }

namespace {

// Positioners lay out in the polish step of a frame, which a hidden window
// never draws.
void polish(QQuickItem* item) {
  // The children are listed only after the item itself is polished, so any that the polish creates
  // are visited too.
  item->ensurePolished();
  for (QQuickItem* child : item->childItems()) polish(child);
}

}  // namespace

void settle() {
  // One round may not be enough: a polish can post new events, and handling those can call for
  // another layout. Nothing here waits, so work that needs time or another thread belongs in
  // settle_until().
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents();
    // Objects given to deleteLater() are not reliably freed by the other two calls outside a
    // running event loop, so their events are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (auto* quick = qobject_cast<QQuickWindow*>(window)) polish(quick->contentItem());
    }
  }
}

bool settle_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    settle();
    if (done()) return true;
    // The deadline is looked at only after done(), so a condition met in the last round still
    // counts. The short sleep below leaves other threads time to work.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::unique_ptr<roziv::ui::qt::QtStripView> make_strip(int width, int height) {
  auto view = toolkit().create_strip_window();
  if (!view) {
    ADD_FAILURE() << view.error();
    std::abort();
  }
  // Ownership passes through the raw pointer into the returned unique_ptr. The cast is unchecked
  // and relies on this toolkit making its strip windows of this very type.
  auto* strip = static_cast<roziv::ui::qt::QtStripView*>(view->release());
  strip->window().resize(width, height);
  return std::unique_ptr<roziv::ui::qt::QtStripView>(strip);
}

KeyEventLog::KeyEventLog(QObject& target) : target_(&target) { target.installEventFilter(this); }

KeyEventLog::~KeyEventLog() {
  if (target_) target_->removeEventFilter(this);
}

bool KeyEventLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The values are copied out because the event does not outlive its delivery.
    entries.push_back({event->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat()});
  }
  // The base filter returns false, so the target still gets its keys: the log listens without
  // swallowing them.
  return QObject::eventFilter(watched, event);
}

// GoogleTest finds this overload by the argument's type and prints entries with it when a
// comparison fails. Text is written as code points because it may hold control characters: a
// carriage return shows as U+d.
void PrintTo(const KeyEventLog::Entry& e, std::ostream* out) {
  *out << (e.type == QEvent::KeyPress ? "press " : "release ") << QKeySequence(e.key).toString().toStdString()
       << " (0x" << std::hex << e.key << std::dec << ") modifiers 0x" << std::hex << int(e.modifiers) << std::dec
       << " text";
  for (QChar c : e.text) *out << " U+" << std::hex << int(c.unicode()) << std::dec;
  if (e.repeat) *out << " repeat";
}

QQuickItem* find_item(QQuickWindow& window, const QString& name) {
  // The visual tree: items a loader made are its visual children.
  std::vector<QQuickItem*> pending = {window.contentItem()};
  while (!pending.empty()) {
    // Taking from the back visits the last child first, so with a repeated name this may return a
    // different item than the first of find_items().
    QQuickItem* item = pending.back();
    pending.pop_back();
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) pending.push_back(child);
  }
  return nullptr;
}

std::vector<QQuickItem*> find_items(QQuickWindow& window, const QString& name) {
  std::vector<QQuickItem*> found;
  std::vector<QQuickItem*> pending = {window.contentItem()};
  while (!pending.empty()) {
    QQuickItem* item = pending.back();
    pending.pop_back();
    if (item->objectName() == name) found.push_back(item);
    const auto children = item->childItems();
    // Pushing the children in reverse makes the first one come off next, so the results are in
    // tree order: a parent before its children, siblings as childItems() lists them.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return found;
}

// The root itself can be the match. Otherwise the first hit in depth-first order wins, with
// earlier siblings searched first.
QQuickItem* find_child(QQuickItem& root, const QString& name) {
  if (root.objectName() == name) return &root;
  for (QQuickItem* child : root.childItems()) {
    if (QQuickItem* found = find_child(*child, name)) return found;
  }
  return nullptr;
}

v2uvad::RgbaImage gradient_image(uint32_t width, uint32_t height) {
  v2uvad::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = image.pixels.data() + (size_t(y) * width + x) * 4;
      // Red climbs from 40 towards 220 across the width: at x = 45 of 90 it is 40 + 180 * 45 / 90
      // = 130. Multiplying before dividing matters, as x / width alone would be 0 in whole
      // numbers. An empty picture never gets here, so nothing is divided by zero.
      p[0] = uint8_t(40 + 180 * x / width);
      p[1] = uint8_t(90 + 120 * y / height);
      p[2] = 200;
      p[3] = 255;
    }
  }
  return image;
}

v2uvad::RgbaImage solid_image(uint32_t width, uint32_t height, uint32_t rgb) {
  v2uvad::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    // The colour is 0xRRGGBB: 0x123456 is stored as 0x12, 0x34, 0x56 and full alpha. pixel_at()
    // puts the three back together.
    image.pixels[i] = uint8_t(rgb >> 16);
    image.pixels[i + 1] = uint8_t(rgb >> 8);
    image.pixels[i + 2] = uint8_t(rgb);
    image.pixels[i + 3] = 255;
  }
  return image;
}

std::string write_picture(const v2uvad::RgbaImage& image, const std::string& name) {
  const std::filesystem::path dir = ROZIV_PICTURE_DIR;
  std::filesystem::create_directories(dir);
  const auto png = v2uvad::encode_png(image);
  EXPECT_TRUE(png.has_value());
  const std::filesystem::path path = dir / (name + ".png");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  EXPECT_TRUE(out.good()) << path;
  return path.string();
}

uint32_t pixel_at(const v2uvad::RgbaImage& image, uint32_t x, uint32_t y) {
  // The point must lie inside the picture, as nothing checks it here. In a picture 3 wide, pixel
  // (2, 1) starts at byte (1 * 3 + 2) * 4 = 20. Alpha is left out of the result, so it compares
  // directly with 0xRRGGBB.
  const uint8_t* p = image.pixels.data() + (size_t(y) * image.width + x) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

namespace {

// Picture pixels per logical pixel of the item's window.
double picture_scale(const v2uvad::RgbaImage& image, const QQuickItem& item) {
  // The scale comes from the picture itself: 2880 pixels for a window 1920 wide give 1.5. An item
  // without a window, or in one of no width, counts as unscaled.
  const QQuickWindow* window = item.window();
  return window && window->width() > 0 ? double(image.width) / window->width() : 1.0;
}

}  // namespace

uint32_t pixel_of(const v2uvad::RgbaImage& image, const QQuickItem& item, QPointF at) {
  const double scale = picture_scale(image, item);
  const QPointF p = item.mapToScene(at) * scale;
  // A point on the item's far edge can fall one past the last pixel, so x = 100 in a picture 100
  // wide is read at 99.
  const auto x = uint32_t(std::clamp(std::floor(p.x()), 0.0, double(image.width - 1)));
  const auto y = uint32_t(std::clamp(std::floor(p.y()), 0.0, double(image.height - 1)));
  return pixel_at(image, x, y);
}

// Glyph edges blend into the background, so an average would understate the contrast; the
// strongest pixel comes closest to the colour the text was drawn in.
double strongest_contrast(const v2uvad::RgbaImage& image, const QQuickItem& item, uint32_t background) {
  const double scale = picture_scale(image, item);
  const QRectF area = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
  // Rounding outwards takes in pixels the item covers only in part: an area from 10.4 to 12.2
  // spans pixels 10 to 12. The limits are then cut to the picture.
  const auto x0 = std::max(0.0, std::floor(area.left() * scale)), y0 = std::max(0.0, std::floor(area.top() * scale));
  const auto x1 = std::min(double(image.width), std::ceil(area.right() * scale));
  const auto y1 = std::min(double(image.height), std::ceil(area.bottom() * scale));
  const roziv::ui::Colour back = roziv::ui::Colour::rgb(background);
  // A ratio of 1 means two equal colours, the least there is, so an area with no pixels in the
  // picture also gives 1.
  double best = 1;
  // For an item outside the picture the end can lie before the start or even be negative. Taking
  // the larger of the two leaves the loop empty and keeps a negative value from being turned into
  // an unsigned one.
  for (auto y = uint32_t(y0); y < uint32_t(std::max(y0, y1)); ++y) {
    for (auto x = uint32_t(x0); x < uint32_t(std::max(x0, x1)); ++x) {
      best = std::max(best, roziv::ui::contrast_ratio(roziv::ui::Colour::rgb(pixel_at(image, x, y)), back));
    }
  }
  return best;
}

}  // namespace ui_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Qt picks its platform when the application object is made, so this has to come before the
  // toolkit starts. A platform already set in the environment is kept, which lets the tests run on
  // another one.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + ROZIV_SCREENS);
  }
  auto toolkit = roziv::ui::start_qt_toolkit({});
  if (!toolkit) {
    std::fprintf(stderr, "the toolkit did not start: %s\n", toolkit.error().c_str());
    return 1;
  }
  ui_test::g_toolkit = std::move(*toolkit);
  const int result = RUN_ALL_TESTS();
  // Freed by hand, because the global would otherwise live on until static destruction, after
  // main() has returned.
  ui_test::g_toolkit.reset();
  return result;
}

#pragma once
// Shared by the Qt view's tests: the one toolkit of the test program (started
// by main on the offscreen platform), the event-loop helper, item lookup and
// the pictures folder.

#include <QKeyEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "roziv/ui/qt/strip_view.h"
#include "roziv/ui/view.h"
#include "v2uvad/image/image.h"

namespace ui_test {

roziv::ui::UiToolkit& toolkit();

// Delivers everything queued so far: posted tasks, queued callbacks and
// deferred deletions.
void settle();

// Settles until `done` answers true, at most 10 s (other threads post what it
// waits for); whether it did.
bool settle_until(const std::function<bool()>& done);

// A new history window, hidden, at `width` × `height` logical pixels.
std::unique_ptr<roziv::ui::qt::QtStripView> make_strip(int width = 1920, int height = 332);

// A history window as the user has it after opening it: shown, bridged into
// the Win32 stand-in, the stand-in's foreground window with the keyboard
// focus, active in Qt, and its search field focused. Keys the stand-in's
// controls press (win32/testctl.h) reach it.
std::unique_ptr<roziv::ui::qt::QtStripView> make_strip_in_front();

// Records the key events an object receives, installed as its newest event
// filter, so on a window it sees every key event before the filters
// installed earlier (Qt asks the newest first). It never consumes one.
class KeyEventLog final : public QObject {
 public:
  struct Entry {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool repeat = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  explicit KeyEventLog(QObject& target);
  ~KeyEventLog() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

  std::vector<Entry> entries;

 private:
  QPointer<QObject> target_;
};

// "press Key_A shift 'A'", for failure messages.
void PrintTo(const KeyEventLog::Entry& entry, std::ostream* out);

// The item of the window's markup with that objectName; null when none.
QQuickItem* find_item(QQuickWindow& window, const QString& name);

// Every item of the window's markup with that objectName, in tree order
// (cards and chips in model order).
std::vector<QQuickItem*> find_items(QQuickWindow& window, const QString& name);

// The first item under `root` (itself included) with that objectName.
QQuickItem* find_child(QQuickItem& root, const QString& name);

// Pictures by key, as the controller's image cache would hold them.
class MapImageStore final : public roziv::ui::ImageStore {
 public:
  const v2uvad::RgbaImage* find_image(std::string_view key) const override {
    ++lookups;
    const auto found = images.find(std::string(key));
    return found == images.end() ? nullptr : &found->second;
  }
  std::map<std::string, v2uvad::RgbaImage> images;
  mutable int lookups = 0;
};

// A picture of one colour, 0xRRGGBB, opaque.
v2uvad::RgbaImage solid_image(uint32_t width, uint32_t height, uint32_t rgb);
// An opaque picture whose red grows to the right and green downwards, over
// a blue of 200 everywhere.
v2uvad::RgbaImage gradient_image(uint32_t width, uint32_t height);

// Writes `image` as `name`.png into the build folder's pictures/ and returns
// the path.
std::string write_picture(const v2uvad::RgbaImage& image, const std::string& name);

// The pixel at (x, y) as 0xRRGGBB.
uint32_t pixel_at(const v2uvad::RgbaImage& image, uint32_t x, uint32_t y);

// The pixel under the point `at` of `item` (its own logical coordinates) in a
// picture of its window, which may be at a scale.
uint32_t pixel_of(const v2uvad::RgbaImage& image, const QQuickItem& item, QPointF at);

// How far the pixel of the item's rectangle that stands out most from
// `background` (0xRRGGBB) stands out, as a contrast ratio: for a text, its own
// colour where a stroke covers whole pixels. 1 when the item is off the
// picture.
double strongest_contrast(const v2uvad::RgbaImage& image, const QQuickItem& item, uint32_t background);

}  // namespace ui_test

#pragma once
// The history window as the controller drives it, without Qt: the controller
// is written against these interfaces only, so it compiles where there is no
// Qt (the Windows compile check) and is tested against a fake. The Qt Quick
// implementation is in ui/qt.
//
//   UiPoster    hands closures to the UI thread; the one object that other
//               threads may touch.
//   UiToolkit   the UI thread's event loop (run, quit, timers) and the
//               factory of the windows.
//   StripView   the history window: the typed properties of its markup, its
//               six list models, its callbacks and its top-level window.
//
// Threads: everything but UiPoster runs on the UI thread, the thread that
// started the toolkit. Callbacks raised by the markup never run inside the
// markup's own handler: they are queued and run from the event loop, so a
// callback may replace any model or property (a delegate destroyed while its
// own click handler runs would crash).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "roziv/ui/rows.h"
#include "v2uvad/image/image.h"

namespace roziv::ui {

using Task = std::move_only_function<void()>;

// Thread-safe. One per toolkit, shared by every thread that reports to the UI.
class UiPoster {
 public:
  virtual ~UiPoster() = default;
  // Queues `task` to run on the UI thread from the event loop, in posting
  // order. Returns false once the poster is closed; the task is then destroyed
  // on the caller's thread without running (its payload is freed, not leaked).
  virtual bool post(Task task) = 0;
  // Refuses every later post. Tasks already queued still run while the event
  // loop runs; those left when the toolkit is destroyed are freed unrun.
  // The controller closes the poster before it destroys any UI object.
  virtual void close() = 0;
};

// A restartable single-shot timer whose callback runs on the UI thread.
class Timer {
 public:
  virtual ~Timer() = default;
  // (Re)starts the countdown; a running countdown starts over.
  virtual void start(std::chrono::milliseconds delay) = 0;
  // Stopping a stopped timer does nothing.
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

// String properties of StripWindow, in the order of the window's interface.
enum class TextProperty : uint8_t {
  Query,  // two-way with the search field
  AboutText,
  Notice,
  EmptyText,
  CountText,
  DateLabel,
  DialogTitle,
  DialogMessage,
  DialogInput,  // two-way with the dialog's text field
  DialogOkLabel,
  DialogSecondaryLabel,
};
inline constexpr int TEXT_PROPERTY_COUNT = 11;

enum class FlagProperty : uint8_t { DateActive, DialogHasSecondary, DialogDestructive, DialogShowColours };
inline constexpr int FLAG_PROPERTY_COUNT = 4;

enum class NumberProperty : uint8_t {
  ChipFocus,     // -1: the chip row does not have the keyboard focus
  DialogKind,    // a DialogKind value
  DialogColour,  // written by the markup too (a swatch click, Up and Down)
  ChoiceIndex,   // written by the markup too (Up and Down)
};
inline constexpr int NUMBER_PROPERTY_COUNT = 4;

// The values of NumberProperty::DialogKind.
enum class DialogKind : int { None = 0, TextInput = 1, Chooser = 2, Confirmation = 3, About = 4 };

// The window's Theme flags (each window has its own Theme).
enum class ThemeFlag : uint8_t { Dark, Translucent };

// The property's name in the markup and its value before anything is written.
// One table serves the Qt facade, the fake and the tests.
struct TextPropertyInfo {
  std::string_view name;
  std::string_view initial;
};
struct FlagPropertyInfo {
  std::string_view name;
  bool initial;
};
struct NumberPropertyInfo {
  std::string_view name;
  int initial;
};

inline constexpr std::array<TextPropertyInfo, TEXT_PROPERTY_COUNT> TEXT_PROPERTIES = {{
    {"query", ""},
    {"about_text", ""},
    {"notice", ""},
    {"empty_text", ""},
    {"count_text", ""},
    {"date_label", ""},
    {"dialog_title", ""},
    {"dialog_message", ""},
    {"dialog_input", ""},
    {"dialog_ok_label", "OK"},
    {"dialog_secondary_label", "Delete"},
}};
inline constexpr std::array<FlagPropertyInfo, FLAG_PROPERTY_COUNT> FLAG_PROPERTIES = {{
    {"date_active", false},
    {"dialog_has_secondary", false},
    {"dialog_destructive", false},
    {"dialog_show_colours", false},
}};
inline constexpr std::array<NumberPropertyInfo, NUMBER_PROPERTY_COUNT> NUMBER_PROPERTIES = {{
    {"chip_focus", -1},
    {"dialog_kind", 0},
    {"dialog_colour", 0},
    {"choice_index", 0},
}};
// Until the controller writes them a window draws dark and opaque.
inline constexpr std::array<FlagPropertyInfo, 2> THEME_FLAGS = {{{"dark", true}, {"translucent", false}}};

constexpr const TextPropertyInfo& property_info(TextProperty p) { return TEXT_PROPERTIES[static_cast<size_t>(p)]; }
constexpr const FlagPropertyInfo& property_info(FlagProperty p) { return FLAG_PROPERTIES[static_cast<size_t>(p)]; }
constexpr const NumberPropertyInfo& property_info(NumberProperty p) {
  return NUMBER_PROPERTIES[static_cast<size_t>(p)];
}
constexpr const FlagPropertyInfo& property_info(ThemeFlag f) { return THEME_FLAGS[static_cast<size_t>(f)]; }

// Callbacks without arguments.
enum class Signal : uint8_t { DateChipClicked, NewPinboard, Menu, DialogAccept, DialogClose, DialogSecondary };
inline constexpr int SIGNAL_COUNT = 6;
// Callbacks that carry a row index (or a card slot).
enum class IndexSignal : uint8_t {
  CardClicked,
  CardActivated,
  TabClicked,
  TabEdit,
  KindChipClicked,
  AppChipClicked,
  ChoicePicked,
};
inline constexpr int INDEX_SIGNAL_COUNT = 7;

// The callbacks' names in the markup.
inline constexpr std::array<std::string_view, SIGNAL_COUNT> SIGNAL_NAMES = {
    "date_chip_clicked", "new_pinboard", "menu", "dialog_accept", "dialog_close", "dialog_secondary"};
inline constexpr std::array<std::string_view, INDEX_SIGNAL_COUNT> INDEX_SIGNAL_NAMES = {
    "card_clicked", "card_activated", "tab_clicked", "tab_edit", "kind_chip_clicked", "app_chip_clicked",
    "choice_picked"};
constexpr std::string_view signal_name(Signal s) { return SIGNAL_NAMES[static_cast<size_t>(s)]; }
constexpr std::string_view signal_name(IndexSignal s) { return INDEX_SIGNAL_NAMES[static_cast<size_t>(s)]; }

// A rectangle in physical (device) pixels, as Win32 places windows.
struct NativeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const NativeRect&, const NativeRect&) = default;
};

// The pixels of the pictures a window shows (thumbnails, application icons),
// by the key of their ImageKey. The controller's image cache implements it.
// UI thread only: the view asks while the markup loads a picture, and copies
// the pixels before the call returns. A picture is loaded once per key (the
// markup keeps what it loaded), so a key must name one set of pixels for
// good: new pixels need a new key.
class ImageStore {
 public:
  // The largest side of a picture a window draws; anything larger is refused.
  static constexpr uint32_t MAX_SIDE = 4096;
  // Whether `image` can be drawn: both sides between 1 and MAX_SIDE and
  // exactly 4 bytes a pixel, counted in 64 bits.
  static bool drawable(const v2uvad::RgbaImage& image) {
    const uint64_t width = image.width;
    const uint64_t height = image.height;
    return width > 0 && height > 0 && width <= MAX_SIDE && height <= MAX_SIDE &&
           uint64_t(image.pixels.size()) == width * height * 4;
  }

  virtual ~ImageStore() = default;
  // The picture under `key`, or null when there is none. The pointer needs to
  // stay valid only until the next call.
  virtual const v2uvad::RgbaImage* find_image(std::string_view key) const = 0;
};

// What the program's two top-level windows share: their Theme and the window
// as Win32 sees it.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // The window's own Theme flags.
  virtual void set(ThemeFlag flag, bool value) = 0;
  virtual bool get(ThemeFlag flag) const = 0;

  // The hidden window that owns this one (an HWND): an owned window has no
  // taskbar button. Given before the first show, it owns the native window
  // from its creation on, through every show.
  virtual void set_owner(uintptr_t owner) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool shown() const = 0;
  // Position and size in physical pixels, as Win32 sees the window.
  virtual void set_native_geometry(NativeRect rect) = 0;
  virtual NativeRect native_geometry() const = 0;
  // The native window's handle (its HWND on Windows); 0 until the window was
  // first shown, which creates it, and 0 on a platform whose windows are no
  // Win32 windows (offscreen on Windows).
  virtual uintptr_t native_handle() const = 0;
  // Device pixels per logical pixel on the window's screen.
  virtual float scale() const = 0;
  // The window as it renders now, at its pixel size; works on a window that
  // was never shown. Errors are the toolkit's text.
  virtual std::expected<v2uvad::RgbaImage, std::string> snapshot() = 0;
};

// The history window. Created hidden by UiToolkit::create_strip_window and
// kept for the whole run; its properties keep their values while it is hidden.
class StripView : public WindowView {
 public:
  using WindowView::get;
  using WindowView::set;

  // Properties. A write of the value a property already holds changes nothing
  // and notifies nothing. Writing Query or DialogInput replaces the field's
  // text and raises no callback.
  virtual void set(TextProperty property, std::string_view value) = 0;
  virtual void set(FlagProperty property, bool value) = 0;
  virtual void set(NumberProperty property, int value) = 0;
  virtual std::string get(TextProperty property) const = 0;
  virtual bool get(FlagProperty property) const = 0;
  virtual int get(NumberProperty property) const = 0;

  // Models, updated in place: rows past the new end are removed, rows that
  // differ are changed field by field, new rows are appended. A row equal to
  // the one shown is not touched, so its delegate keeps its hover and click
  // state.
  virtual void update_cards(std::span<const CardRow> rows) = 0;
  virtual void update_pinboard_tabs(std::span<const PinboardTabRow> rows) = 0;
  virtual void update_kind_chips(std::span<const ChipRow> rows) = 0;
  virtual void update_app_chips(std::span<const ChipRow> rows) = 0;
  virtual void update_palette(std::span<const Colour> colours) = 0;
  virtual void update_choices(std::span<const ChoiceRow> rows) = 0;

  // Callbacks, one handler per callback; registering again replaces the
  // handler, an empty function removes it. A callback without a handler does
  // nothing. Handlers run queued (see the header comment).
  virtual void on(Signal signal, std::function<void()> handler) = 0;
  virtual void on(IndexSignal signal, std::function<void(int index)> handler) = 0;
  virtual void on_command(std::function<void(const std::string& name, int index)> handler) = 0;
  // `text` is the field's new text; Query already holds it.
  virtual void on_search_edited(std::function<void(const std::string& text)> handler) = 0;
  // `delta`: horizontal plus vertical scroll, logical pixels.
  virtual void on_scrolled(std::function<void(float delta)> handler) = 0;

  // Where the window's pictures come from; null (the start) shows none. A
  // picture already shown stays until its key changes.
  virtual void set_image_store(std::shared_ptr<const ImageStore> store) = 0;

  // Gives the search field the keyboard focus.
  virtual void focus_search() = 0;
  // Gives the dialog's text field the keyboard focus; call it after
  // DialogKind::TextInput is set.
  virtual void focus_dialog_input() = 0;

  // Asks for a repaint; the window draws at the next frame.
  virtual void request_redraw() = 0;
  // The window lost the keyboard focus (it stopped being the active window).
  virtual void on_focus_lost(std::function<void()> handler) = 0;
  // The system asked the window to close; the window stays open, and the
  // handler decides.
  virtual void on_close_requested(std::function<void()> handler) = 0;
};

// The toast window: one notice (an icon and its message) in a small window
// of its own while the history window is hidden. Created hidden by
// UiToolkit::create_toast_window and kept for later notices. It never takes
// the focus: it is made non-activating before it is first shown, and showing
// it leaves the foreground window and its focus alone. It has its own Theme,
// whose flags the controller writes (Dark before each toast).
class ToastView : public WindowView {
 public:

  // The notice's text and its warning look (the warning glyph in amber
  // instead of the check mark). Writes of the value held change nothing.
  virtual void set_message(std::string_view message) = 0;
  virtual std::string message() const = 0;
  virtual void set_warning(bool warning) = 0;
  virtual bool warning() const = 0;
};

// The about dialog's text, which the controller writes once into AboutText:
// the program, what it is for, and the toolkit the window is made with.
inline constexpr std::string_view ABOUT_TEXT =
    "Roziv 0.1.0\n"
    "Clipboard history for Windows. Everything you copy stays on this computer.\n"
    "\n"
    "The window is made with Qt Quick, used under the GNU Lesser General Public License version 3.";

// The UI thread's toolkit: its event loop and its windows.
class UiToolkit {
 public:
  virtual ~UiToolkit() = default;

  virtual std::shared_ptr<UiPoster> poster() = 0;
  virtual std::unique_ptr<Timer> make_timer(std::function<void()> on_timeout) = 0;
  // Runs `task` once after `delay`, unless the toolkit is destroyed first.
  virtual void single_shot(std::chrono::milliseconds delay, Task task) = 0;
  // Runs the event loop until quit(); returns the loop's exit code.
  virtual int run() = 0;
  // Ends the running loop (or the next one started) as soon as control
  // returns to it.
  virtual void quit() = 0;

  // The history window, hidden. Errors: the markup's load errors.
  virtual std::expected<std::unique_ptr<StripView>, std::string> create_strip_window() = 0;
  // The toast window, hidden. Errors: the markup's load errors.
  virtual std::expected<std::unique_ptr<ToastView>, std::string> create_toast_window() = 0;
};

struct ToolkitOptions {
  // Scale factor for every window (snapshot mode): finite, within [0.5, 4],
  // else the start fails. Unset: each screen's own scale.
  std::optional<float> scale;
};

// Starts the Qt Quick toolkit on the calling thread, which becomes the UI
// thread: the native window library (offscreen when there is no display),
// the software renderer, the bundled fonts. A toolkit started while another
// one's application object lives shares it (and its renderer choice), and
// takes no scale factor. Errors: the toolkit's text.
std::expected<std::unique_ptr<UiToolkit>, std::string> start_qt_toolkit(const ToolkitOptions& options);

}  // namespace roziv::ui

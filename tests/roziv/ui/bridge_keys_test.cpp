// The keys the user presses reach the history window as on Windows: the
// stand-in posts key messages to the bridged window, its procedure sends Qt
// the key events Qt on Windows makes of them, and the window's message hook
// still sees each message after the procedure.

#include <gtest/gtest.h>

#include "d2idu/window.h"
#include "ui_support.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

namespace ctl = win32::testctl;
using Entry = ui_test::KeyEventLog::Entry;
using Mods = Qt::KeyboardModifiers;

Entry press(int key, Mods modifiers = {}, QString text = {}) { return {QEvent::KeyPress, key, modifiers, text}; }
Entry release(int key, Mods modifiers = {}, QString text = {}) { return {QEvent::KeyRelease, key, modifiers, text}; }
// A key that is pressed and released while the same modifiers are held.
std::vector<Entry> click(int key, Mods modifiers = {}, QString text = {}) {
  return {press(key, modifiers, text), release(key, modifiers, text)};
}
// `inner` while a modifier key is held around it.
std::vector<Entry> holding(int modifier_key, Qt::KeyboardModifier modifier, std::vector<Entry> inner) {
  // The press of a modifier already carries that modifier, while its release carries none. So
  // holding(Shift, click(A)) is four entries: Shift down with ShiftModifier, A down, A up, Shift
  // up with no modifiers.
  inner.insert(inner.begin(), press(modifier_key, modifier));
  inner.push_back(release(modifier_key));
  return inner;
}

class BridgeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    strip_ = ui_test::make_strip_in_front();
    log_.emplace(strip_->window());
  }
  void TearDown() override {
    log_.reset();
    strip_.reset();
    ui_test::settle();
    ctl::reset();
  }

  HWND hwnd() const { return reinterpret_cast<HWND>(strip_->native_handle()); }

  std::unique_ptr<roziv::ui::qt::QtStripView> strip_;
  std::optional<ui_test::KeyEventLog> log_;
};

TEST_F(BridgeKeys, KeyMessagesBecomeTheKeyEventsQtOnWindowsMakes) {
  // Ctrl with a letter types the letter's place in the alphabet as a control character: Z is the
  // 26th letter, 0x1A.
  const QString ctrl_z(QChar(0x1A));
  struct Case {
    const char* what;
    std::vector<ctl::Key> chord;
    std::vector<Entry> expected;
  };
  const Case cases[] = {
      {"a letter types lower case", {'A'}, click(Qt::Key_A, {}, "a")},
      {"Shift: the modifier's own events, then the upper-case letter",
       {VK_SHIFT, 'A'},
       holding(Qt::Key_Shift, Qt::ShiftModifier, click(Qt::Key_A, Qt::ShiftModifier, "A"))},
      {"Ctrl+letter carries its control character",
       {VK_CONTROL, 'Z'},
       holding(Qt::Key_Control, Qt::ControlModifier, click(Qt::Key_Z, Qt::ControlModifier, ctrl_z))},
      {"Ctrl+digit carries no text",
       {VK_CONTROL, '3'},
       holding(Qt::Key_Control, Qt::ControlModifier, click(Qt::Key_3, Qt::ControlModifier))},
      {"Shift+Tab is Backtab",
       {VK_SHIFT, VK_TAB},
       holding(Qt::Key_Shift, Qt::ShiftModifier, click(Qt::Key_Backtab, Qt::ShiftModifier, "\t"))},
      {"Alt+letter", {VK_MENU, 'X'}, holding(Qt::Key_Alt, Qt::AltModifier, click(Qt::Key_X, Qt::AltModifier, "x"))},
      {"the keypad's Enter", {ctl::kKeypadEnter}, click(Qt::Key_Enter, Qt::KeypadModifier, "\r")},
      {"a keypad digit", {VK_NUMPAD4}, click(Qt::Key_4, Qt::KeypadModifier, "4")},
      {"Return", {VK_RETURN}, click(Qt::Key_Return, {}, "\r")},
      {"Escape", {VK_ESCAPE}, click(Qt::Key_Escape, {}, QString(QChar(0x1B)))},
      {"Backspace", {VK_BACK}, click(Qt::Key_Backspace, {}, "\b")},
      {"Space", {VK_SPACE}, click(Qt::Key_Space, {}, " ")},
      {"Delete", {VK_DELETE}, click(Qt::Key_Delete)},
      {"Home", {VK_HOME}, click(Qt::Key_Home)},
      {"an arrow", {VK_DOWN}, click(Qt::Key_Down)},
      {"F1", {VK_F1}, click(Qt::Key_F1)},
      {"F12", {VK_F12}, click(Qt::Key_F12)},
      {"Shift+F10",
       {VK_SHIFT, VK_F10},
       holding(Qt::Key_Shift, Qt::ShiftModifier, click(Qt::Key_F10, Qt::ShiftModifier))},
      {"the context-menu key", {VK_APPS}, click(Qt::Key_Menu)},
  };
  // The log is emptied for each chord, so a case compares its own events only. Settling comes
  // before the comparison because posted messages reach Qt only once the window reads them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_->entries.clear();
    ctl::press_chord(c.chord);
    ui_test::settle();
    EXPECT_EQ(log_->entries, c.expected);
  }

  // The same key listed twice in a chord goes down twice before it comes up, which is how a held
  // key repeats. The repeat flag is checked on its own here, on the first two of the four entries.
  log_->entries.clear();
  ctl::press_chord({VK_RIGHT, VK_RIGHT});
  ui_test::settle();
  ASSERT_EQ(log_->entries.size(), 4u);
  EXPECT_FALSE(log_->entries[0].repeat);
  EXPECT_TRUE(log_->entries[1].repeat) << "pressed again while down";
}

TEST_F(BridgeKeys, TypedTextArrivesAsKeyEventsCarryingWholeCharacters) {
  // Three characters but four UTF-16 units, as U+1F600 is a surrogate pair. Six entries are
  // expected, a press and a release per character; sending the halves separately would make eight.
  ctl::type_text(u"a\u00e9\U0001F600");
  ui_test::settle();
  std::vector<Entry> expected = click(Qt::Key_A, {}, "a");
  for (const Entry& e : click(Qt::Key_Eacute, {}, QString::fromUtf16(u"\u00e9"))) expected.push_back(e);
  for (const Entry& e : click(Qt::Key_unknown, {}, QString::fromUtf16(u"\U0001F600"))) expected.push_back(e);
  EXPECT_EQ(log_->entries, expected) << "the two halves of a character outside the BMP go to Qt as one";
  // The events must also have their effect: the text ends up in the search query, converted to
  // UTF-8.
  EXPECT_EQ(strip_->get(roziv::ui::TextProperty::Query), "a\u00e9\U0001F600");
}

// What the window's message hook saw of the key-down of '3'.
struct HookSight {
  bool seen = false;
  bool control_down = false;
  size_t events_before = 0;  // key events Qt had been sent by then
};
// The hook is handed over as a plain function and cannot capture anything, so it reads the log and
// leaves its findings through these two globals.
HookSight g_sight;
const ui_test::KeyEventLog* g_log = nullptr;

void record_hook(const d2idu::HookedMessage& m) {
  // Ctrl's own key-down and both key-ups pass through the hook too; only the key-down of '3' may
  // fill in the sight.
  if (m.msg != WM_KEYDOWN || m.wparam != '3') return;
  g_sight.seen = true;
  // GetKeyState answers as of the message being handled, and its high bit means down.
  // GetAsyncKeyState would give the state at this moment, when Ctrl is already up.
  g_sight.control_down = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  g_sight.events_before = g_log->entries.size();
}

TEST_F(BridgeKeys, TheMessageHookSeesCtrl3AfterTheWindowProcedureWithCtrlDown) {
  // Both globals must be set before the keys are posted, since the hook uses g_log without
  // checking it.
  g_log = &*log_;
  g_sight = {};
  d2idu::subclass_window(hwnd(), 0, 0, 0, &record_hook);
  ctl::press_chord({VK_CONTROL, '3'});
  EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) & 0x8000) << "released before the window reads its messages";
  ui_test::settle();
  ASSERT_TRUE(g_sight.seen);
  EXPECT_TRUE(g_sight.control_down);
  // Of the four events in the end, the two presses come before the hook and the two releases after
  // it. A hook called ahead of the window procedure would count only Ctrl's press, 1.
  EXPECT_EQ(g_sight.events_before, 2u) << "Ctrl and 3 were pressed in Qt before the hook ran";
  EXPECT_EQ(log_->entries.size(), 4u);
  g_log = nullptr;
}

}  // namespace

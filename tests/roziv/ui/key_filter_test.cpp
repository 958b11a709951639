// The history window's key filter on the real window: keys the user presses
// through the stand-in raise what the key decision names through the facade,
// and only the keys it passes reach the focused search field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_support.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
namespace ctl = win32::testctl;

// Three colours: stepping up from colour 0 wraps to 2.
constexpr Colour PALETTE[] = {Colour::rgb(0x3b82f6), Colour::rgb(0x8b5cf6), Colour::rgb(0xec4899)};
// Three rows, so digit 3 is the last that picks one and 4 is past the end.
const std::vector<ChoiceRow> CHOICES = {{"Work", "", {}, false, false},
                                        {"Receipts", "", {}, false, false},
                                        {"Design", "", {}, false, false}};

// The window's state a case starts from.
struct Context {
  // The defaults mean no dialog and no focused chip, so keys follow the search field's rules.
  DialogKind dialog = DialogKind::None;
  int chip_focus = -1;
  bool colours = false;
};

// Presses are injected into a real view in front and followed on three paths: raised_ holds what
// the facade announced, field_log_ the key events sent to the search field, and edited_ the texts
// reported as search edits. A test calls enter to set the state, then press or type_text, then
// compares the logs.
class KeyFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    strip_ = ui_test::make_strip_in_front();
    search_ = ui_test::find_item(strip_->window(), QStringLiteral("search_field"));
    ASSERT_NE(search_, nullptr);
    field_log_.emplace(*search_);
    observe();
  }
  void TearDown() override {
    // The log was built on the search field, so it is released before the window the field lives
    // in.
    field_log_.reset();
    strip_.reset();
    ui_test::settle();
    ctl::reset();
  }

  // What the facade raises, in order, as "command NAME", the callback's name
  // (with its index) or "PROPERTY := VALUE" for the number properties keys set.
  void observe() {
    qt::StripFacade& f = strip_->facade();
    // The facade is its own context object, so these connections end with it.
    QObject::connect(&f, &qt::StripFacade::command, &f, [this](const QString& name, int index) {
      // An index of 0 is left out: such a command reads as its bare name.
      raised_.push_back("command " + name.toStdString() + (index ? " " + std::to_string(index) : ""));
    });
    // All signals are connected, not just the expected ones, so a stray one shows up as an extra
    // entry and fails the comparison.
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
      QObject::connect(&f, qt::StripFacade::callback(Signal(i)), &f,
                       [this, i] { raised_.emplace_back(signal_name(Signal(i))); });
    }
    for (int i = 0; i < INDEX_SIGNAL_COUNT; ++i) {
      QObject::connect(&f, qt::StripFacade::callback(IndexSignal(i)), &f, [this, i](int index) {
        raised_.push_back(std::string(signal_name(IndexSignal(i))) + " " + std::to_string(index));
      });
    }
    // Stepping a colour or a choice raises no callback; it is seen as a change of the property,
    // whose new value is read back from the view.
    for (NumberProperty p : {NumberProperty::DialogColour, NumberProperty::ChoiceIndex}) {
      QObject::connect(&f, qt::StripFacade::change_signal(p), &f, [this, p] {
        raised_.push_back(std::string(property_info(p).name) + " := " + std::to_string(strip_->get(p)));
      });
    }
    strip_->on_search_edited([this](const std::string& text) { edited_.push_back(text); });
  }

  // Puts the view into the case's state. The palette and the rows come before the numbers that
  // index them, and the dialog kind comes last, so the dialog appears with its contents in place.
  // The logs are cleared after settling, because these writes can raise changes of their own;
  // edited_ is left alone.
  void enter(const Context& c) {
    strip_->set(TextProperty::Query, "");
    strip_->update_palette(PALETTE);
    strip_->update_choices(c.dialog == DialogKind::Chooser ? CHOICES : std::vector<ChoiceRow>{});
    strip_->set(FlagProperty::DialogShowColours, c.colours);
    strip_->set(NumberProperty::DialogColour, 0);
    strip_->set(NumberProperty::ChoiceIndex, 1);
    strip_->set(NumberProperty::ChipFocus, c.chip_focus);
    strip_->set(NumberProperty::DialogKind, int(c.dialog));
    ui_test::settle();
    raised_.clear();
    field_log_->entries.clear();
  }

  // Whether the search field was sent a press of `key`.
  bool field_got(int key) const {
    for (const ui_test::KeyEventLog::Entry& e : field_log_->entries) {
      if (e.type == QEvent::KeyPress && e.key == key) return true;
    }
    return false;
  }

  void press(const std::vector<ctl::Key>& chord) {
    ctl::press_chord(chord);
    // What the press queued has to arrive before the logs are read.
    ui_test::settle();
  }

  QString search_text() const { return search_->property("text").toString(); }

  std::unique_ptr<qt::QtStripView> strip_;
  QQuickItem* search_ = nullptr;
  std::optional<ui_test::KeyEventLog> field_log_;
  std::vector<std::string> raised_;
  std::vector<std::string> edited_;
};

TEST_F(KeyFilter, EachPressRaisesWhatItsDecisionNamesAndOnlyPassedKeysReachTheSearchField) {
  const Context normal;
  const Context chips{.chip_focus = 2};
  const Context confirmation{.dialog = DialogKind::Confirmation};
  const Context about{.dialog = DialogKind::About};
  const Context text_input{.dialog = DialogKind::TextInput, .colours = true};
  const Context chooser{.dialog = DialogKind::Chooser};
  struct Case {
    const char* what;
    Context context;
    std::vector<ctl::Key> chord;
    int qt_key;  // the press the search field may be sent
    std::vector<std::string> raised;
    bool reaches_field;
  };
  // Each row gives the exact list raised, in order, and whether the field saw the press. An empty
  // list with false is a key that is swallowed; with true it is left to the field. For the
  // dialogs, enter sets colour 0 and row 1, so Up gives colour 2 and Down gives row 2, while digit
  // 3 picks index 2.
  const Case cases[] = {
      {"Escape", normal, {VK_ESCAPE}, Qt::Key_Escape, {"command esc"}, false},
      {"Return", normal, {VK_RETURN}, Qt::Key_Return, {"command enter"}, false},
      {"the keypad's Enter counts as Return", normal, {ctl::kKeypadEnter}, Qt::Key_Enter, {"command enter"}, false},
      {"Ctrl+Shift+Return", normal, {VK_CONTROL, VK_SHIFT, VK_RETURN}, Qt::Key_Return, {"command shift-enter"}, false},
      {"Ctrl+Right", normal, {VK_CONTROL, VK_RIGHT}, Qt::Key_Right, {"command tab-next"}, false},
      {"Tab", normal, {VK_TAB}, Qt::Key_Tab, {"command chip-next"}, false},
      {"Shift+Tab arrives as Backtab", normal, {VK_SHIFT, VK_TAB}, Qt::Key_Backtab, {"command chip-prev"}, false},
      {"the context-menu key", normal, {VK_APPS}, Qt::Key_Menu, {"menu"}, false},
      {"Shift+F10", normal, {VK_SHIFT, VK_F10}, Qt::Key_F10, {"menu"}, false},
      {"F10 alone passes", normal, {VK_F10}, Qt::Key_F10, {}, true},
      {"Ctrl+Z, whose text is a control character", normal, {VK_CONTROL, 'Z'}, Qt::Key_Z, {"command undo"}, false},
      {"Ctrl+C", normal, {VK_CONTROL, 'C'}, Qt::Key_C, {"command copy"}, false},
      {"Ctrl+A is the field's own", normal, {VK_CONTROL, 'A'}, Qt::Key_A, {}, true},
      {"Ctrl+5 is a quick-paste chord", normal, {VK_CONTROL, '5'}, Qt::Key_5, {}, false},
      {"Alt+C", normal, {VK_MENU, 'C'}, Qt::Key_C, {}, true},
      {"a letter", normal, {'K'}, Qt::Key_K, {}, true},
      {"Left in the chip row", chips, {VK_LEFT}, Qt::Key_Left, {"command chip-prev"}, false},
      {"Space in the chip row", chips, {VK_SPACE}, Qt::Key_Space, {"command chip-toggle"}, false},
      {"Delete leaves the chip row first", chips, {VK_DELETE}, Qt::Key_Delete,
       {"command chip-exit", "command delete"}, false},
      {"a letter leaves the chip row and is typed", chips, {'K'}, Qt::Key_K, {"command chip-exit"}, true},
      {"Return in a confirmation", confirmation, {VK_RETURN}, Qt::Key_Return, {"dialog_accept"}, false},
      {"a letter behind a confirmation", confirmation, {'K'}, Qt::Key_K, {}, false},
      {"Escape in the about panel", about, {VK_ESCAPE}, Qt::Key_Escape, {"dialog_close"}, false},
      {"Up steps the colour back", text_input, {VK_UP}, Qt::Key_Up, {"dialog_colour := 2"}, false},
      {"a letter in a text dialog", text_input, {'K'}, Qt::Key_K, {}, true},
      {"Down in a chooser", chooser, {VK_DOWN}, Qt::Key_Down, {"choice_index := 2"}, false},
      {"a digit picks a choice", chooser, {'3'}, Qt::Key_3, {"choice_picked 2"}, false},
      {"so does a keypad digit", chooser, {VK_NUMPAD1}, Qt::Key_1, {"choice_picked 0"}, false},
      {"a digit past the choices", chooser, {'4'}, Qt::Key_4, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enter(c.context);
    // The field keeps the focus even behind a dialog. Without this check a press that went nowhere
    // would look like one the filter stopped.
    ASSERT_TRUE(search_->hasActiveFocus());
    press(c.chord);
    EXPECT_EQ(raised_, c.raised);
    EXPECT_EQ(field_got(c.qt_key), c.reaches_field);
  }
}

TEST_F(KeyFilter, AKeyHeldDownActsOnEveryRepeatAndReleasesPass) {
  enter({});
  // The same key twice in a chord stands for a held key: two presses that are both decided.
  press({VK_RIGHT, VK_RIGHT});
  EXPECT_EQ(raised_, (std::vector<std::string>{"command right", "command right"}));
  int releases = 0;
  // Adds 1 for each release. They reach the field although the presses before them were kept from
  // it.
  for (const ui_test::KeyEventLog::Entry& e : field_log_->entries) releases += e.type == QEvent::KeyRelease;
  EXPECT_EQ(releases, 2) << "only presses are decided";
}

TEST_F(KeyFilter, TypingFillsTheSearchFieldAndEveryEditIsReported) {
  enter({});
  ctl::type_text(u"inv");
  ui_test::settle();
  EXPECT_EQ(search_text(), "inv");
  EXPECT_EQ(strip_->get(TextProperty::Query), "inv");
  // Each report carries the whole text, not the letter added.
  EXPECT_EQ(edited_, (std::vector<std::string>{"i", "in", "inv"}));
  EXPECT_TRUE(raised_.empty());
}

TEST_F(KeyFilter, NavigationKeysAndQuickPasteChordsNeverTouchTheSearchText) {
  enter({});
  ctl::type_text(u"inv");
  ui_test::settle();
  // The caret stands inside the text so that a leak shows. Were the five keys to reach the field,
  // it would go to 0, 1, 0 and 3 and stay there, where Delete finds nothing to remove.
  search_->setProperty("cursorPosition", 1);
  // The three edits made by typing are dropped from the log.
  edited_.clear();
  for (int vk : {VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_DELETE}) press({vk});
  press({VK_CONTROL, '5'});
  // The list ends with delete: the Ctrl+5 pressed last raises nothing.
  EXPECT_EQ(raised_, (std::vector<std::string>{"command left", "command right", "command home", "command end",
                                               "command delete"}));
  EXPECT_EQ(search_text(), "inv");
  EXPECT_EQ(search_->property("cursorPosition").toInt(), 1);
  EXPECT_TRUE(edited_.empty());
}

}  // namespace

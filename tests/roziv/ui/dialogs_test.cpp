/*
 * Checks the dialog layer of the real Qt strip, with no controller behind it: the tests fill in
 * the properties, let the scene settle and measure the items found by name. A table of sample
 * dialogs feeds the tests, and one function puts any of them on the strip in a fixed order. From
 * there the tests compare positions with sums worked out from the layout's rules, send real mouse
 * and key events, or watch which items are destroyed. The window has to be shown and exposed
 * before it is sent clicks, and active before focus is tested, while measuring needs neither.
 */
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include "tree_support.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;
using ui_test::Node;

// The order matters, since DialogColour is an index into it: 2 is the pink that open() selects and
// 5 the green that the click test picks.
constexpr Colour PALETTE[] = {Colour::rgb(0x3b82f6), Colour::rgb(0x8b5cf6), Colour::rgb(0xec4899),
                              Colour::rgb(0xef4444), Colour::rgb(0xf59e0b), Colour::rgb(0x10b981),
                              Colour::rgb(0x06b6d4), Colour::rgb(0x6b7280)};

// The dialogs the controller opens, filled by hand as it fills them.
struct Dialog {
  // Used in failure traces and picture names, and the picture test recognises the pin picker by
  // it.
  const char* name;
  DialogKind kind;
  const char* title;
  const char* message = "";
  const char* ok = "OK";
  bool destructive = false;
  bool colours = false;
  bool secondary = false;
  // Left empty for everything but the choosers, and the layout test expects no list item at all in
  // that case.
  std::vector<ChoiceRow> choices = {};
};

// Makes n pinboard rows and the two fixed ones after them, so pinboards(9) has 11 rows. Names
// repeat after 11 and colours after 8, and the second row is the current one, which gives the list
// a hint to lay out.
std::vector<ChoiceRow> pinboards(int n) {
  static const char* const names[] = {"Work", "Receipts", "Design", "Recipes", "Travel", "Music", "Code", "Family",
                                      "Taxes", "Ideas", "Books"};
  std::vector<ChoiceRow> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back({names[i % 11], i == 1 ? "current" : "", PALETTE[i % 8], true, false});
  }
  rows.push_back({"New pinboard\u2026", "", {}, false, false});
  rows.push_back({"Remove from its pinboard", "", {}, false, false});
  return rows;
}

// Tests pick entries by position: 0 is the rename, 2 the pinboard edit with its secondary button,
// 3 the pin picker and 6 the about box. Add new dialogs at the end, or those tests will open the
// wrong one.
std::vector<Dialog> every_dialog() {
  return {
      {"rename", DialogKind::TextInput, "Rename clip", "Give this clip a title that search can find.", "Rename"},
      {"new-pinboard", DialogKind::TextInput, "New pinboard", "\u2191 \u2193 change the colour", "Create", false, true},
      {"edit-pinboard", DialogKind::TextInput, "Edit pinboard", "\u2191 \u2193 change the colour", "Save", false, true,
       true},
      {"pin-picker", DialogKind::Chooser, "Pin to\u2026", "", "Choose", false, false, false, pinboards(7)},
      {"main-menu", DialogKind::Chooser, "Roziv", "", "Choose", false, false, false,
       {{"Edit this pinboard\u2026", "", {}, false, false},
        {"Delete this pinboard\u2026", "", {}, false, true},
        {"Pause capturing", "", {}, false, false},
        {"Open the settings file", "", {}, false, false},
        {"About Roziv", "", {}, false, false},
        {"Erase history\u2026", "", {}, false, true}}},
      {"erase", DialogKind::Confirmation, "Erase history?",
       "This removes every clip that is not pinned. Pinned clips stay.", "Erase", true},
      {"about", DialogKind::About, "About Roziv"},
  };
}

// Sets every property whatever the kind of dialog, so that a strip which showed another dialog
// before keeps none of its text, flags or rows.
void open(StripView& strip, const Dialog& d) {
  strip.update_palette(PALETTE);
  strip.set(TextProperty::AboutText, ABOUT_TEXT);
  strip.set(TextProperty::DialogTitle, d.title);
  strip.set(TextProperty::DialogMessage, d.message);
  strip.set(TextProperty::DialogOkLabel, d.ok);
  strip.set(TextProperty::DialogSecondaryLabel, "Delete\u2026");
  strip.set(TextProperty::DialogInput, d.kind == DialogKind::TextInput ? "Invoices" : "");
  strip.set(FlagProperty::DialogDestructive, d.destructive);
  strip.set(FlagProperty::DialogShowColours, d.colours);
  strip.set(FlagProperty::DialogHasSecondary, d.secondary);
  strip.set(NumberProperty::DialogColour, d.colours ? 2 : 0);
  strip.update_choices(d.choices);
  strip.set(NumberProperty::ChoiceIndex, 0);
  // The kind comes last because it is what brings up the panel, by which time all the contents are
  // in place. The layout is then left to settle, so callers can measure at once.
  strip.set(NumberProperty::DialogKind, int(d.kind));
  ui_test::settle();
}

// Returns null for an item that doesn't exist, which tests of absent parts rely on. get() is for
// items that must be there.
QQuickItem* find(qt::QtStripView& strip, const char* name) {
  return ui_test::find_item(strip.window(), QString::fromLatin1(name));
}

QQuickItem& get(qt::QtStripView& strip, const char* name) {
  QQuickItem* item = find(strip, name);
  if (!item) {
    ADD_FAILURE() << "no item " << name;
    // ADD_FAILURE only records the failure, and there is no item to return a reference to, so the
    // whole test program stops here.
    std::abort();
  }
  return *item;
}

// Window coordinates, so that items with different parents can be compared and the centre can
// serve as a click position.
QRectF in_window(QQuickItem& item) { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

// The panel of each dialog: its width, its height from its cells, centred;
// the cells 10 px apart from a 16 px padding, each at x 16 and PW − 32 wide;
// the buttons row 30 px high at the bottom, the primary button at its right
// end, cancel 8 px before it, the secondary button at its left end; which
// parts exist.
TEST(DialogLayer, EachDialogHasItsPanelAndParts) {
  // The wide window gives the panel its full width, 460 or 560 for the about box. The narrow one
  // limits both to 480 − 40 = 440.
  for (const double width : {1920.0, 480.0}) {
    for (const Dialog& d : every_dialog()) {
      SCOPED_TRACE(std::string(d.name) + " in " + std::to_string(int(width)));
      auto strip = ui_test::make_strip(int(width), 332);
      open(*strip, d);
      const auto tree = ui_test::walk_tree(strip->window());
      const double pw = std::min(width - 40, d.kind == DialogKind::About ? 560.0 : 460.0);
      // Text heights depend on the font, so they are taken from the items themselves, and the test
      // checks only what the layout makes of them.
      const double title_h = get(*strip, "dialog_title").implicitHeight();
      const bool message = std::string(d.message) != "";
      const double message_h = message ? std::ceil(get(*strip, "dialog_message").implicitHeight()) : 0;
      const bool field = d.kind == DialogKind::TextInput;
      const bool swatches = field && d.colours;
      const size_t rows = d.choices.size();
      // Rows are 30 px high with 2 px between them: the six rows of the main menu make 180 + 10 =
      // 190, the nine of the pin picker 270 + 16 = 286.
      const double list_h = rows ? 30.0 * rows + 2 * (rows - 1) : 0;
      const bool about = d.kind == DialogKind::About;
      const double about_h = about ? std::max(110.0, std::ceil(get(*strip, "about_text").implicitHeight())) : 0;
      // The three constant cells are the title, the field and the buttons. The field counts even
      // where it isn't shown, because its box stays in the column at height 0 and keeps its gap.
      const int cells = 3 + message + swatches + (d.kind == DialogKind::Chooser) + about;
      // 32 is the padding above and below, 30 the buttons, and the gaps are one fewer than the
      // cells. With a title of height T the pin picker wants 32 + T + 286 + 30 + 30 = 378 + T.
      const double preferred = 32 + title_h + message_h + (field ? 32 : 0) + (swatches ? 24 : 0) + list_h + about_h +
                               30 + 10 * (cells - 1);
      // At most 316 px, which leaves 8 px above and below the panel in the 332 px strip.
      const double ph = std::min(332.0 - 16, preferred);
      const auto at = [&](const char* name) { return tree.at(name); };
      EXPECT_TRUE(at("dialog_layer").visible);
      // Looks for the item before reading it, since at() throws on a missing name and would end
      // the test there. A failed check leaves only this lambda, so the other items are still
      // compared.
      const auto expect = [&](const char* name, Node want) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tree.contains(name));
        ui_test::expect_node(at(name), want);
      };
      expect("backdrop", {"dialog_layer", 0, 0, width, 332, true});
      expect("backdrop_pointer", {"backdrop", 0, 0, width, 332, true});
      expect("dialog_panel", {"backdrop", (width - pw) / 2, (332 - ph) / 2, pw, ph, true});
      expect("panel_pointer", {"dialog_panel", 0, 0, pw, ph, true});
      expect("dialog_title", {"dialog_panel", 16, 16, pw - 32, title_h, true});
      double y = 16 + title_h + 10;
      EXPECT_EQ(tree.contains("dialog_message"), message);
      if (message) {
        expect("dialog_message", {"dialog_panel", 16, y, pw - 32, message_h, true});
        y += message_h + 10;
      }
      // Other kinds of dialog hide the box and give it no height instead of removing it, so it is
      // expected here in every case.
      expect("field_box", {"dialog_panel", 16, y, pw - 32, field ? 32.0 : 0.0, field});
      // 52 is the panel's padding of 32 and another 10 px inside the box on either side.
      expect("dialog_field", {"field_box", 10, 0, pw - 52, field ? 32.0 : 0.0, field});
      // The gap is added even when the field has no height, matching the cell counted above.
      y += (field ? 32 : 0) + 10;
      EXPECT_EQ(tree.contains("swatch_row"), swatches);
      if (swatches) {
        expect("swatch_row", {"dialog_panel", 16, y, pw - 32, 24, true});
        EXPECT_EQ(ui_test::find_items(strip->window(), QStringLiteral("colour_swatch")).size(), 8u);
        y += 34;
      }
      EXPECT_EQ(tree.contains("choice_list"), rows > 0);
      // The list alone gives way when the panel is cut short. The pin picker lacks 378 + T − 316 =
      // 62 + T, which leaves the list 224 − T. Where everything fits the difference is 0.
      if (rows) expect("choice_list", {"dialog_panel", 16, y, pw - 32, list_h - (preferred - ph), true});
      EXPECT_EQ(tree.contains("about_panel"), about);
      if (about) {
        expect("about_panel", {"dialog_panel", 16, y, pw - 32, about_h, true});
        expect("about_badge", {"about_panel", 0, 0, 200, 110, true});
        // The text starts 16 px to the right of the 200 px badge and takes the rest of the width.
        expect("about_text", {"about_panel", 216, 0, pw - 32 - 216, about_h, true});
      }
      // 46 is the 30 px of the row and the 16 px of padding under it. Measured from the bottom, it
      // also catches cells above that add up wrongly.
      expect("buttons_row", {"dialog_panel", 16, ph - 46, pw - 32, 30, true});
      const double row_w = pw - 32;
      QQuickItem& primary = get(*strip, "primary_button");
      const double primary_w = primary.width();
      // 84 is a minimum that a long label may exceed, so the real width goes into the positions
      // below. The cancel button's label is short enough for exactly 84.
      EXPECT_GE(primary_w, 84);
      expect("primary_button", {"buttons_row", row_w - primary_w, 0, primary_w, 30, true});
      EXPECT_EQ(ui_test::find_child(primary, QStringLiteral("button_label"))->property("text").toString(),
                QString::fromUtf8(about ? "Close" : d.ok));
      EXPECT_EQ(tree.contains("cancel_button"), !about);
      if (!about) {
        const double cancel_w = get(*strip, "cancel_button").width();
        EXPECT_DOUBLE_EQ(cancel_w, 84);
        expect("cancel_button", {"buttons_row", row_w - primary_w - 8 - cancel_w, 0, cancel_w, 30, true});
      }
      EXPECT_EQ(tree.contains("secondary_button"), d.secondary);
      if (d.secondary) expect("secondary_button", {"buttons_row", 0, 0, get(*strip, "secondary_button").width(), 30, true});
      // Everything of the panel lies inside the window.
      const QRectF panel = in_window(get(*strip, "dialog_panel"));
      // The small tolerance absorbs rounding when a centred panel lands on a fraction of a pixel.
      EXPECT_GE(panel.top(), 8 - 1e-3);
      EXPECT_LE(panel.bottom(), 332 - 8 + 1e-3);
      EXPECT_LE(in_window(primary).bottom(), panel.bottom() - 16 + 1e-3);
    }
  }
}

// In the 332 px strip a pin picker of nine pinboards and its two extra rows
// does not fit: the list takes the room the panel leaves, clips and scrolls,
// and every highlighted row is whole inside it, the buttons below it.
TEST(DialogLayer, LongChoiceListScrollsToTheHighlightedRow) {
  auto strip = ui_test::make_strip(1920, 332);
  Dialog picker = every_dialog()[3];
  picker.choices = pinboards(9);
  open(*strip, picker);
  QQuickItem& list = get(*strip, "choice_list");
  EXPECT_TRUE(list.clip());
  // All 11 rows would need 330 + 20 = 350 px, more than the whole strip is high.
  EXPECT_LT(list.height(), 11 * 30 + 10 * 2);
  const QRectF view = in_window(list);
  const QRectF buttons = in_window(get(*strip, "buttons_row"));
  EXPECT_LE(view.bottom(), buttons.top());
  const auto items = ui_test::find_items(strip->window(), QStringLiteral("choice_item"));
  ASSERT_EQ(items.size(), 11u);
  // Goes down in steps, back up, and then jumps from one end to the other, so that scrolling is
  // tried in both directions and over both short and long distances.
  for (int pick : {0, 3, 8, 10, 9, 2, 0, 10}) {
    SCOPED_TRACE(pick);
    strip->set(NumberProperty::ChoiceIndex, pick);
    ui_test::settle();
    // Measured again on each round, because scrolling moves the rows while the list's own
    // rectangle stays put.
    const QRectF row = in_window(*items[size_t(pick)]);
    EXPECT_GE(row.top(), view.top() - 1e-3);
    EXPECT_LE(row.bottom(), view.bottom() + 1e-3);
    EXPECT_EQ(items[size_t(pick)]->property("color").value<QColor>(), QColor(0x3b82f6));
  }
  // Rows from the tenth on have no digit but keep its column.
  EXPECT_EQ(ui_test::find_child(*items[9], QStringLiteral("choice_digit"))->property("text").toString(), QString());
  EXPECT_EQ(ui_test::find_child(*items[8], QStringLiteral("choice_digit"))->property("text").toString(), "9");
  // The label starts at 34 because this row, "New pinboard…", has no coloured dot. A row with a
  // dot puts its 20 px cell there first, which moves the label to 54.
  EXPECT_DOUBLE_EQ(ui_test::find_child(*items[9], QStringLiteral("choice_label"))->x(), 34);
  EXPECT_DOUBLE_EQ(ui_test::find_child(*items[0], QStringLiteral("choice_label"))->x(), 54);

  // A click on the row in view picks it.
  int picked = -1;
  strip->on(IndexSignal::ChoicePicked, [&](int i) { picked = i; });
  // The window is shown only now, because the measurements above work without it but a mouse click
  // needs it exposed.
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  // The last row has to be scrolled into view before its centre is worked out, or the click would
  // land outside the list.
  strip->set(NumberProperty::ChoiceIndex, 10);
  ui_test::settle();
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, in_window(*items[10]).center().toPoint());
  ui_test::settle();
  EXPECT_EQ(picked, 10);
}

TEST(DialogLayer, ChoiceRowsShowTheirDigitDotLabelAndHint) {
  auto strip = ui_test::make_strip();
  Dialog picker = every_dialog()[3];
  // One row with all the parts and one with neither hint nor dot but with the destructive colour,
  // so each is the other's counterexample.
  picker.choices = {{"Work", "current", Colour::rgb(0xec4899), true, false}, {"Erase", "", {}, false, true}};
  open(*strip, picker);
  const auto items = ui_test::find_items(strip->window(), QStringLiteral("choice_item"));
  ASSERT_EQ(items.size(), 2u);
  const double w = items[0]->width();
  EXPECT_DOUBLE_EQ(w, 460 - 32);
  const auto tree = ui_test::walk_tree(*items[0]);
  const double hint_w = std::ceil(ui_test::find_child(*items[0], QStringLiteral("choice_hint"))->implicitWidth());
  EXPECT_DOUBLE_EQ(tree.at("choice_digit").x, 10);
  EXPECT_DOUBLE_EQ(tree.at("choice_dot_cell").x, 34);
  EXPECT_DOUBLE_EQ(tree.at("choice_dot").y, 10);
  EXPECT_DOUBLE_EQ(tree.at("choice_label").x, 54);
  // 74 is the 54 px before the label, 10 px between label and hint, and 10 px after the hint. A
  // longer hint therefore narrows the label, and the hint stays at the right edge.
  EXPECT_DOUBLE_EQ(tree.at("choice_label").width, w - 74 - hint_w);
  EXPECT_DOUBLE_EQ(tree.at("choice_hint").x, w - 10 - hint_w);
  EXPECT_FALSE(ui_test::walk_tree(*items[1]).contains("choice_dot"));
  const auto label = [&](size_t i) {
    return ui_test::find_child(*items[i], QStringLiteral("choice_label"))->property("color").value<QColor>();
  };
  EXPECT_EQ(label(0), QColor(0xffffff));  // highlighted
  EXPECT_EQ(label(1), QColor(0xe5484d));  // destructive
  strip->set(NumberProperty::ChoiceIndex, 1);
  // The highlight's white overrides the destructive red, which would be hard to read on the blue
  // row.
  EXPECT_EQ(label(1), QColor(0xffffff));
  EXPECT_EQ(label(0), QColor(0xe8e8ea));
  strip->set(NumberProperty::ChoiceIndex, 5);  // past the end: no row highlighted
  // A row without the highlight has a fully transparent background, so alpha 0 on both rows means
  // that neither is highlighted.
  EXPECT_EQ(items[0]->property("color").value<QColor>().alpha(), 0);
  EXPECT_EQ(items[1]->property("color").value<QColor>().alpha(), 0);

  const auto exposed = ui_test::walk_accessibility(*items[0]);
  EXPECT_EQ(exposed.at("choice_digit").name, "1");
  EXPECT_EQ(exposed.at("choice_label").name, "Work");
  EXPECT_EQ(exposed.at("choice_hint").name, "current");
  // Digit, label and hint are all that is exposed. The dot is left out, as it is only a colour.
  EXPECT_EQ(exposed.size(), 3u);
}

// Each control raises its own callback once per click; a click on the panel
// raises nothing, one on the backdrop closes.
TEST(DialogLayer, ButtonsBackdropAndSwatchesReportTheirClicks) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  open(*strip, every_dialog()[2]);  // edit pinboard: three buttons and swatches
  std::vector<std::string> calls;
  // The handlers just note the call and leave DialogKind alone, so the dialog stays open after
  // "close" and the clicks that follow still find it.
  strip->on(Signal::DialogAccept, [&] { calls.push_back("accept"); });
  strip->on(Signal::DialogClose, [&] { calls.push_back("close"); });
  strip->on(Signal::DialogSecondary, [&] { calls.push_back("secondary"); });
  const auto click = [&](const char* name) {
    QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, in_window(get(*strip, name)).center().toPoint());
  };
  click("primary_button");
  click("cancel_button");
  click("secondary_button");
  // The title lies inside the panel, which has to swallow the click. If it reached the backdrop
  // behind, there would be one more "close" in the list.
  click("dialog_title");
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, QPoint(20, 20));  // the backdrop, over the header
  ui_test::settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"accept", "close", "secondary", "close"}));

  const auto swatches = ui_test::find_items(strip->window(), QStringLiteral("colour_swatch"));
  ASSERT_EQ(swatches.size(), 8u);
  // In QML border is a grouped property, an object of its own, so its width takes a second lookup.
  const auto ring = [](QQuickItem* s) { return s->property("border").value<QObject*>()->property("width").toInt(); };
  EXPECT_EQ(ring(swatches[2]), 3);
  EXPECT_DOUBLE_EQ(swatches[5]->x(), 5 * 32);
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, in_window(*swatches[5]).center().toPoint());
  // The view changes DialogColour by itself on a click, which is why the controller needs no
  // signal and reads the index on accepting.
  EXPECT_EQ(strip->get(NumberProperty::DialogColour), 5);
  EXPECT_EQ(ring(swatches[5]), 3);
  EXPECT_EQ(ring(swatches[2]), 0);
  // With eight swatches the last index is 7, so 9 matches none and no ring is drawn.
  strip->set(NumberProperty::DialogColour, 9);
  for (QQuickItem* s : swatches) EXPECT_EQ(ring(s), 0);
  EXPECT_EQ(calls.size(), 4u);  // a swatch raises no callback
}

TEST(DialogLayer, DialogFieldIsOneValueWithDialogInputAndTakesTheFocus) {
  auto strip = ui_test::make_strip();
  strip->show();
  strip->window().requestActivate();
  // Qt gives an item active focus only in an active window, so the focus checks below would fail
  // without this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&strip->window()));
  int edits = 0;
  // Counts edits of the search field, to show that typing into the dialog isn't taken for a
  // search.
  strip->on_search_edited([&](const std::string&) { ++edits; });
  open(*strip, every_dialog()[0]);
  QQuickItem& field = get(*strip, "dialog_field");
  EXPECT_EQ(field.property("text").toString(), QStringLiteral("Invoices"));
  // Comes after open(), because the field is hidden until a dialog of this kind is up.
  strip->focus_dialog_input();
  EXPECT_TRUE(field.hasActiveFocus());
  EXPECT_EQ(get(*strip, "field_box").property("border").value<QObject*>()->property("color").value<QColor>(),
            QColor(0x60a5fa));
  // Moves the cursor behind "Invoices" first, so that the typed characters are appended wherever
  // the cursor was.
  QTest::keyClick(&strip->window(), Qt::Key_End);
  for (char c : std::string(" 2024")) QTest::keyClick(&strip->window(), c);
  EXPECT_EQ(strip->get(TextProperty::DialogInput), "Invoices 2024");
  // Set after typing on purpose: an edit by the user can cut a one-way binding in QML, and then
  // this new value wouldn't reach the field.
  strip->set(TextProperty::DialogInput, "Receipts");
  EXPECT_EQ(field.property("text").toString(), QStringLiteral("Receipts"));
  ui_test::settle();
  EXPECT_EQ(edits, 0);  // the dialog field raises no callback
  // What assistive technology hears of the dialog.
  const auto exposed = ui_test::walk_accessibility(get(*strip, "dialog_panel"));
  EXPECT_EQ(exposed.at("dialog_title").name, "Rename clip");
  EXPECT_EQ(exposed.at("dialog_message").name, "Give this clip a title that search can find.");
  EXPECT_EQ(exposed.at("dialog_field").role, QAccessible::EditableText);
  EXPECT_EQ(exposed.at("dialog_field").value, "Receipts");
  strip->focus_search();
  EXPECT_TRUE(get(*strip, "search_field").hasActiveFocus());
}

// The conditional parts of the panel go when their condition turns false.
TEST(DialogLayer, PartsAreDestroyedWhenTheirConditionTurnsFalse) {
  auto strip = ui_test::make_strip();
  const auto dialogs = every_dialog();
  open(*strip, dialogs[2]);
  // A QPointer turns null when its object is destroyed, which tells a part that is gone from one
  // that is merely hidden. A plain pointer would be left dangling.
  QPointer<QQuickItem> message = find(*strip, "dialog_message");
  QPointer<QQuickItem> swatches = find(*strip, "swatch_row");
  QPointer<QQuickItem> secondary = find(*strip, "secondary_button");
  QPointer<QQuickItem> cancel = find(*strip, "cancel_button");
  ASSERT_TRUE(message && swatches && secondary && cancel);
  // The pin picker has no message, swatches or secondary button but still has a cancel button, so
  // that one must survive the change as the same object.
  open(*strip, dialogs[3]);
  QPointer<QQuickItem> list = find(*strip, "choice_list");
  EXPECT_FALSE(message);
  EXPECT_FALSE(swatches);
  EXPECT_FALSE(secondary);
  EXPECT_TRUE(cancel);
  ASSERT_TRUE(list);
  // The about box has neither choices nor a cancel button, so both go, and its own panel is
  // created.
  open(*strip, dialogs[6]);
  QPointer<QQuickItem> about = find(*strip, "about_panel");
  EXPECT_FALSE(list);
  EXPECT_FALSE(cancel);
  ASSERT_TRUE(about);
  // Kind 0 means no dialog. The about panel is destroyed, while the layer that holds the parts
  // stays and is only hidden.
  strip->set(NumberProperty::DialogKind, 0);
  ui_test::settle();
  EXPECT_FALSE(about);
  EXPECT_FALSE(get(*strip, "dialog_layer").isVisible());
}

// Writes 14 pictures, seven dialogs in two themes, to be looked at by eye. The test itself only
// requires that each snapshot succeeds and compares no pixels.
TEST(DialogLayer, PicturesOfEveryDialog) {
  for (const bool dark : {true, false}) {
    for (const Dialog& d : every_dialog()) {
      SCOPED_TRACE(d.name);
      auto strip = ui_test::make_strip();
      strip->set_native_geometry({0, 708, 1920, 332});
      strip->set(ThemeFlag::Dark, dark);
      strip->set(TextProperty::CountText, "42 of 42 clips");
      strip->set(TextProperty::EmptyText, "Nothing copied yet. Copy something and it shows up here.");
      Dialog shown = d;
      // Nine pinboards are too many for the panel, so the picture shows the list cut off and
      // scrolling.
      if (std::string(d.name) == "pin-picker") shown.choices = pinboards(9);
      open(*strip, shown);
      if (d.kind == DialogKind::TextInput) strip->focus_dialog_input();
      // Has to follow open(), which puts the highlight back on row 0. Row 1 is the one marked
      // "current", so the picture shows a hint on the highlighted row.
      if (d.kind == DialogKind::Chooser) strip->set(NumberProperty::ChoiceIndex, 1);
      ui_test::settle();
      const auto picture = strip->snapshot();
      ASSERT_TRUE(picture.has_value());
      ui_test::write_picture(*picture, std::string("dialog-") + d.name + (dark ? "-dark" : "-light"));
    }
  }
}

}  // namespace

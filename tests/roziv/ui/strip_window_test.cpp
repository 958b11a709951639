/*
 * Checks the strip window as a user, a screen reader and its controller meet it: layout, colours,
 * focus, typing, wheel, clicks, native placement and closing. A test builds its strip through
 * make_strip, writes properties or sends Qt input events, lets settle() bring through what is
 * still pending, then reads the item tree, the properties or what the callbacks recorded. Tests
 * that depend on keyboard focus or on activation call show_active first. The last test loads a
 * small QML window on a strip's engine to try the shared pointer area by itself.
 */
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

#include "tree_support.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;
using ui_test::Node;

// The controller side supplies this text through EmptyText; the tests only check that it reaches
// the empty state and its accessible label unchanged.
constexpr char NOTHING_COPIED[] = "Nothing copied yet. Copy something and it shows up here.";
// Compared with the label the placeholder exposes, so the double spaces and the middle dot must
// match exactly.
constexpr char PLACEHOLDER[] = "Type to search  \u00b7  Tab: filters";

// Returns a reference so tests can use the item without a null check. ADD_FAILURE only records the
// failure and does not leave the function, so a missing name has to abort, which ends the whole
// test program and not just this test.
QQuickItem& item(qt::QtStripView& strip, const char* name) {
  QQuickItem* found = ui_test::find_item(strip.window(), QString::fromLatin1(name));
  if (!found) {
    ADD_FAILURE() << "no item " << name;
    std::abort();
  }
  return *found;
}

// A window that is shown and active, with the keyboard focus in it.
void show_active(qt::QtStripView& strip) {
  // The ASSERT below returns from this helper alone, which is why it has to be void. The calling
  // test carries on after a failure here, so its later focus checks can fail as a consequence.
  strip.show();
  strip.window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&strip.window()));
}

TEST(StripWindow, NeverShownWindowRendersItsBackground) {
  // The strip is never shown, so the picture has to come from rendering off screen. Pixel (2, 2)
  // lies left of and above the header, which starts at (14, 10), and so shows bare background.
  auto strip = ui_test::make_strip(1920, 332);
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value()) << picture.error();
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 332u);
  EXPECT_EQ(ui_test::pixel_at(*picture, 2, 2), 0x1c1d21u);
}

// The frame's element tree: parent, geometry relative to the parent and
// visibility of every node. Measured texts take their own measured size.
TEST(StripWindow, FrameTreeHasItsPartsAtTheirPlaces) {
  auto strip = ui_test::make_strip(1920, 332);
  strip->set(TextProperty::EmptyText, NOTHING_COPIED);
  // One pass has an empty count and the other a filled one, because the gap and the count share
  // the space left in the header: a wider count moves its own left edge and shrinks the gap by the
  // same amount.
  for (const char* count : {"", "1,234 of 5,678 clips"}) {
    SCOPED_TRACE(count);
    strip->set(TextProperty::CountText, count);
    ui_test::settle();
    const auto tree = ui_test::walk_tree(strip->window());
    // Text sizes depend on the fonts at hand, so they are read from the live items and not written
    // as constants. The checks below therefore test where a text is placed, not how wide it is.
    const auto measured = [&](const char* name) {
      const QQuickItem& text = item(*strip, name);
      return std::pair(text.implicitWidth(), text.implicitHeight());
    };
    const double glyph_width = measured("search_glyph").first;
    const double placeholder_width = measured("search_placeholder").first;
    // Only the count's width is rounded up to a whole pixel, which keeps its left edge whole too.
    // For an empty count, count_x is 1892 - 30 - 12 - 0 = 1850 and the gap is 1850 - 12 - 354 =
    // 1484 wide.
    const double count_width = std::ceil(measured("count_text").first);
    const auto [empty_width, empty_height] = measured("empty_state");
    const auto [add_w, add_h] = measured("add_pinboard_button_glyph");
    const auto [more_w, more_h] = measured("more_button_glyph");
    const double count_x = 1892 - 30 - 12 - count_width;
    EXPECT_EQ(count_width == 0, std::string(count).empty());

    // Positions are relative to the parent. Down the window the rows sit 8 px apart: 10 + 32 + 8 =
    // 50, 50 + 26 + 8 = 84, and 84 + 240 leaves 8 at the bottom. Along the header the step is 12:
    // 300 + 12 = 312, then 312 + 30 + 12 = 354. In the filter row it is 6: 10 + 6 = 16, then 16 +
    // 22 + 6 = 44. The end fade starts at -28 because it is 28 wide and ends where the zero-width
    // tab view ends.
    const std::map<std::string, Node> expected = {
        {"key_scope", {"", 0, 0, 1920, 332, true}},
        {"header_row", {"key_scope", 14, 10, 1892, 32, true}},
        {"search_box", {"header_row", 0, 0, 300, 32, true}},
        {"search_glyph", {"search_box", 10, 0, glyph_width, 32, true}},
        {"search_field", {"search_box", 32, 0, 258, 32, true}},
        {"search_placeholder", {"search_box", 32, 0, placeholder_width, 32, true}},
        // No tabs: the area holds the add button alone.
        {"tab_area", {"header_row", 312, 0, 30, 32, true}},
        {"tab_view", {"tab_area", 0, 0, 0, 32, true}},
        {"tab_wheel", {"tab_view", 0, 0, 0, 32, true}},
        {"tab_row", {"tab_view", 0, 0, 0, 32, true}},
        {"tab_fade_start", {"tab_area", 0, 0, 28, 32, false}},
        {"tab_fade_start_glyph", {"tab_fade_start", 0, 0, 16, 30, false}},
        {"tab_fade_start_pointer", {"tab_fade_start", 0, 0, 28, 30, false}},
        {"tab_fade_end", {"tab_area", -28, 0, 28, 32, false}},
        {"tab_fade_end_glyph", {"tab_fade_end", 12, 0, 16, 30, false}},
        {"tab_fade_end_pointer", {"tab_fade_end", 0, 0, 28, 30, false}},
        {"add_pinboard_button", {"tab_area", 0, 0, 30, 30, true}},
        {"add_pinboard_button_glyph", {"add_pinboard_button", (30 - add_w) / 2, (30 - add_h) / 2, add_w, add_h, true}},
        {"add_pinboard_button_pointer", {"add_pinboard_button", 0, 0, 30, 30, true}},
        {"header_gap", {"header_row", 354, 0, count_x - 12 - 354, 32, true}},
        {"count_text", {"header_row", count_x, 0, count_width, 32, true}},
        {"more_button", {"header_row", 1862, 0, 30, 30, true}},
        {"more_button_glyph", {"more_button", (30 - more_w) / 2, (30 - more_h) / 2, more_w, more_h, true}},
        {"more_button_pointer", {"more_button", 0, 0, 30, 30, true}},
        {"filter_row", {"key_scope", 14, 50, 1892, 26, true}},
        // No kind or application chips yet: the date chip alone, empty.
        {"kind_gap", {"filter_row", 0, 0, 10, 26, true}},
        {"date_chip", {"filter_row", 16, 0, 22, 26, true}},
        {"chip_label", {"date_chip", 11, 0, 0, 26, true}},
        {"chip_pointer", {"date_chip", 0, 0, 22, 26, true}},
        {"date_gap", {"filter_row", 44, 0, 10, 26, true}},
        {"card_strip", {"key_scope", 14, 84, 1892, 240, true}},
        // The clip reaches 3 px past the strip on each side for the ring.
        {"strip_clip", {"card_strip", -3, 0, 1898, 240, true}},
        {"strip_content", {"strip_clip", 3, 0, 1892, 240, true}},
        {"strip_pointer", {"strip_content", 0, 0, 1892, 240, true}},
        {"empty_state",
         {"strip_content", (1892 - empty_width) / 2, (240 - empty_height) / 2, empty_width, empty_height, true}},
        {"dialog_layer", {"key_scope", 0, 0, 1920, 332, false}},
    };
    // The dialog layer's own parts have their own test.
    const auto in_dialog = [&](std::string name) {
      while (!name.empty() && name != "dialog_layer") name = tree.contains(name) ? tree.at(name).parent : "";
      // The walk climbs from parent to parent and stops at the dialog layer or at an empty name. A
      // parent that is not in the tree also gives an empty name, so such a node counts as outside.
      return !name.empty();
    };
    // The loop below looks up expected names only and would miss an added element. Counting the
    // nodes outside the dialog closes that gap. The test is on the node's parent, so dialog_layer
    // itself, whose parent is key_scope, is counted and its children are not.
    size_t outside = 0;
    for (const auto& [name, node] : tree) outside += !in_dialog(node.parent);
    for (const auto& [name, want] : expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(tree.contains(name));
      const Node& got = tree.at(name);
      EXPECT_EQ(got.parent, want.parent);
      EXPECT_DOUBLE_EQ(got.x, want.x);
      EXPECT_DOUBLE_EQ(got.y, want.y);
      EXPECT_DOUBLE_EQ(got.width, want.width);
      EXPECT_DOUBLE_EQ(got.height, want.height);
      EXPECT_EQ(got.visible, want.visible);
    }
    EXPECT_EQ(outside, expected.size());
  }
  // The measured texts are real text, not empty boxes.
  EXPECT_GT(item(*strip, "search_placeholder").implicitWidth(), 150);
  // Lower bounds only, since exact widths vary with the font. They catch a text that measures as
  // nothing, which the tree comparison would accept because it uses the same measured size on both
  // sides.
  EXPECT_GT(item(*strip, "empty_state").implicitWidth(), 300);
  EXPECT_GT(item(*strip, "search_glyph").implicitWidth(), 8);
}

// What assistive technology sees outside the dialog layer: the texts with
// their own text as label, the search field as a text input with its text as
// value, and nothing else.
TEST(StripWindow, AssistiveTechnologySeesTheTextsAndTheSearchFieldOnly) {
  auto strip = ui_test::make_strip();
  strip->set(TextProperty::CountText, "3 of 3 clips");
  strip->set(TextProperty::EmptyText, NOTHING_COPIED);
  // A query that is not empty hides the placeholder, so the table below expects that one entry to
  // be present but marked invisible.
  strip->set(TextProperty::Query, "inv");
  show_active(*strip);
  ui_test::settle();
  const auto exposed = ui_test::walk_accessibility(strip->window());
  struct Want {
    QAccessible::Role role;
    std::string name;
    std::string value;
    bool invisible;
  };
  const std::map<std::string, Want> expected = {
      {"search_glyph", {QAccessible::StaticText, "\ue721", "", false}},
      {"search_field", {QAccessible::EditableText, "", "inv", false}},
      {"search_placeholder", {QAccessible::StaticText, PLACEHOLDER, "", true}},
      {"count_text", {QAccessible::StaticText, "3 of 3 clips", "", false}},
      {"add_pinboard_button_glyph", {QAccessible::StaticText, "\ue710", "", false}},
      {"more_button_glyph", {QAccessible::StaticText, "\ue712", "", false}},
      {"empty_state", {QAccessible::StaticText, NOTHING_COPIED, "", false}},
      {"chip_label", {QAccessible::StaticText, "", "", false}},  // the date chip's
  };
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(exposed.contains(name));
    const auto& got = exposed.at(name);
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.name, want.name);
    // The value is compared for the editable field alone; for static texts the table's empty value
    // is a filler and is not checked.
    if (want.role == QAccessible::EditableText) {
      EXPECT_EQ(got.value, want.value);
    }
    EXPECT_EQ(got.invisible, want.invisible);
  }
  // The reverse direction: an element missing from the table may be in the accessibility tree only
  // if it is marked invisible.
  for (const auto& [name, got] : exposed) {
    if (!expected.contains(name) && !got.invisible) ADD_FAILURE() << "exposed: " << name << " role " << got.role;
  }
}

TEST(StripWindow, QueryIsOneValueWithTheSearchFieldAndOnlyTheUsersEditsAreReported) {
  auto strip = ui_test::make_strip();
  std::vector<std::string> edits;
  // Each entry pairs the reported text with the Query property as read inside the callback. This
  // shows that the property already holds the new text when the handler runs.
  strip->on_search_edited([&](const std::string& text) {
    edits.push_back(text + " / " + strip->get(TextProperty::Query));
  });
  QQuickItem& field = item(*strip, "search_field");
  QQuickItem& placeholder = item(*strip, "search_placeholder");

  strip->set(TextProperty::Query, "from the controller");
  ui_test::settle();
  EXPECT_EQ(field.property("text").toString(), QStringLiteral("from the controller"));
  EXPECT_FALSE(placeholder.isVisible());
  EXPECT_TRUE(edits.empty());

  // Clears the earlier text so that typing starts from an empty field.
  strip->set(TextProperty::Query, "");
  show_active(*strip);
  EXPECT_TRUE(field.hasActiveFocus());
  for (char c : {'i', 'n'}) QTest::keyClick(&strip->window(), c);
  EXPECT_EQ(strip->get(TextProperty::Query), "in");
  ui_test::settle();
  // If the first report came only after the second key, its entry would read "i / in"; "i / i"
  // shows one report per key, in step with the property.
  EXPECT_EQ(edits, (std::vector<std::string>{"i / i", "in / in"}));

  // The binding survives the user's typing: the controller still writes the field.
  strip->set(TextProperty::Query, " ");
  ui_test::settle();
  EXPECT_EQ(field.property("text").toString(), QStringLiteral(" "));
  EXPECT_FALSE(placeholder.isVisible());  // a single space hides it
  strip->set(TextProperty::Query, "");
  EXPECT_TRUE(placeholder.isVisible());
  // Still the two typed edits: writing the space and the empty text from the program added no
  // report.
  EXPECT_EQ(edits.size(), 2u);

  // A value set by assistive technology is an edit like typing.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&field);
  ASSERT_NE(iface, nullptr);
  // Letters outside ASCII also check that the text survives the conversion between UTF-8 and
  // QString in both directions.
  iface->setText(QAccessible::Value, QStringLiteral("gęś"));
  ui_test::settle();
  EXPECT_EQ(strip->get(TextProperty::Query), "gęś");
  EXPECT_EQ(edits.back(), "gęś / gęś");
}

TEST(StripWindow, FocusStaysInTheSearchFieldWhenTheUserPressesAnEmptyPart) {
  auto strip = ui_test::make_strip();
  show_active(*strip);
  QQuickItem& field = item(*strip, "search_field");
  QQuickItem& box = item(*strip, "search_box");
  ASSERT_TRUE(field.hasActiveFocus());
  // The border is a grouped QML property, an object with its own color, hence the two lookups.
  // This QColor constructor ignores alpha and gives an opaque colour.
  EXPECT_EQ(box.property("border").value<QObject*>()->property("color").value<QColor>(), QColor(0x60a5fa));

  // The empty middle of the header, the filter row, the empty strip.
  for (QPoint at : {QPoint(900, 26), QPoint(900, 60), QPoint(400, 200)}) {
    QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, at);
    ui_test::settle();
    EXPECT_TRUE(field.hasActiveFocus()) << at.x() << "," << at.y();
  }

  // Qt passes a focus scope's active focus on to the item inside it that holds focus. The field
  // gives up its own focus first, otherwise it could get the active focus straight back and
  // focus_search would have nothing to prove.
  field.setFocus(false);
  item(*strip, "key_scope").forceActiveFocus();
  EXPECT_FALSE(field.hasActiveFocus());
  // The unfocused border is translucent white, so alpha matters here: fromRgba keeps the 0x1c that
  // the plain constructor would drop.
  EXPECT_EQ(box.property("border").value<QObject*>()->property("color").value<QColor>().rgba(),
            QColor::fromRgba(0x1cffffff).rgba());
  strip->focus_search();
  EXPECT_TRUE(field.hasActiveFocus());
}

// Sends one wheel event straight to the window, handled before the call returns. QWheelEvent takes
// the pixel delta before the angle delta, the reverse of this helper's parameters, so the two are
// easy to swap by mistake. Angle deltas count 120 for one notch of an ordinary wheel.
void wheel(qt::QtStripView& strip, QPointF at, QPoint angle, QPoint pixels = {}) {
  QWheelEvent event(at, strip.window().mapToGlobal(at), pixels, angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&strip.window(), &event);
}

TEST(StripWindow, WheelOverTheCardStripScrollsAndOverTheHeaderDoesNot) {
  auto strip = ui_test::make_strip();
  show_active(*strip);
  std::vector<float> deltas;
  strip->on_scrolled([&](float delta) { deltas.push_back(delta); });
  wheel(*strip, {400, 200}, {0, -120});           // a notch down over the strip
  wheel(*strip, {960, 200}, {120, 0});            // sideways, over the empty-state text
  wheel(*strip, {400, 200}, {}, {-7, 3});         // a touchpad reports pixels
  wheel(*strip, {400, 25}, {0, -120});            // the header
  wheel(*strip, {400, 60}, {0, -120});            // the filter row
  ui_test::settle();
  // Both axes add up to one delta. Angles are halved, so -120 gives -60 and 120 gives 60, while
  // pixels count in full, so -7 + 3 gives -4. The two events over the header and the filter row
  // add nothing.
  EXPECT_EQ(deltas, (std::vector<float>{-60, 60, -4}));
}

TEST(StripWindow, EmptyStateExistsOnlyWhileNoCardIsListedAndStaysCentred) {
  auto strip = ui_test::make_strip(1920, 332);
  strip->set(TextProperty::EmptyText, NOTHING_COPIED);
  ui_test::settle();
  // QPointer turns null when its object is destroyed. The check after the card is listed relies on
  // that; a raw pointer would dangle there.
  QPointer<QQuickItem> empty = ui_test::find_item(strip->window(), QStringLiteral("empty_state"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->property("text").toString(), QString::fromUtf8(NOTHING_COPIED));

  const CardRow one;
  strip->update_cards(std::span(&one, 1));
  ui_test::settle();
  EXPECT_FALSE(empty);  // destroyed, not hidden
  EXPECT_EQ(ui_test::find_item(strip->window(), QStringLiteral("empty_state")), nullptr);

  strip->update_cards({});
  // The side margins take 28 px, so the strip is 1000 - 28 = 972 wide. The rows above it take 84
  // and the bottom margin 8, so it is 400 - 92 = 308 high.
  strip->window().resize(1000, 400);
  ui_test::settle();
  // The first item is gone, so the new one has to be looked up again.
  empty = ui_test::find_item(strip->window(), QStringLiteral("empty_state"));
  ASSERT_TRUE(empty);
  const auto tree = ui_test::walk_tree(strip->window());
  EXPECT_DOUBLE_EQ(tree.at("empty_state").x, (972 - empty->width()) / 2);
  EXPECT_DOUBLE_EQ(tree.at("empty_state").y, (308 - empty->height()) / 2);

  // Wider than the strip: centred all the same, cut at both ends by the clip.
  strip->window().resize(300, 332);
  ui_test::settle();
  // The strip is now 300 - 28 = 272 wide. A text of, say, 400 px would start at (272 - 400) / 2 =
  // -64, which is why a negative x is right here.
  EXPECT_DOUBLE_EQ(ui_test::walk_tree(strip->window()).at("empty_state").x, (272 - empty->width()) / 2);
  EXPECT_LT(ui_test::walk_tree(strip->window()).at("empty_state").x, 0);
}

TEST(StripWindow, IconButtonsRaiseTheirCallbackOncePerClick) {
  auto strip = ui_test::make_strip(1920, 332);
  show_active(*strip);
  int new_pinboard = 0;
  int menu = 0;
  strip->on(Signal::NewPinboard, [&] { ++new_pinboard; });
  strip->on(Signal::Menu, [&] { ++menu; });
  // Centres of the two 30 px buttons in window coordinates: row margin, button offset, half a
  // button. That gives (341, 25) and (1891, 25), which hold only at this width and with no tabs in
  // the header.
  const QPoint add(14 + 312 + 15, 10 + 15);
  const QPoint more(14 + 1862 + 15, 10 + 15);

  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, add);
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, more);
  ui_test::settle();
  EXPECT_EQ(new_pinboard, 1);
  EXPECT_EQ(menu, 1);

  // Pressed on the button, released outside it: nothing.
  QTest::mousePress(&strip->window(), Qt::LeftButton, {}, more);
  // The button covers x from 1876 to 1906, and 1891 - 60 = 1831 is well outside it.
  QTest::mouseRelease(&strip->window(), Qt::LeftButton, {}, more + QPoint(-60, 0));
  ui_test::settle();
  EXPECT_EQ(menu, 1);

  // A double click is two clicks.
  QTest::mouseDClick(&strip->window(), Qt::LeftButton, {}, add);
  ui_test::settle();
  // One from the single click earlier and two from the double click.
  EXPECT_EQ(new_pinboard, 3);
  // The press never took the focus from the search field.
  EXPECT_TRUE(item(*strip, "search_field").hasActiveFocus());
}

TEST(StripWindow, IconButtonShowsTheHoverFillOfItsTheme) {
  auto strip = ui_test::make_strip(1920, 332);
  show_active(*strip);
  QQuickItem& button = item(*strip, "more_button");
  // At rest the fill is fully transparent, so only its alpha is compared.
  EXPECT_EQ(button.property("color").value<QColor>().alpha(), 0);
  QTest::mouseMove(&strip->window(), QPoint(14 + 1862 + 15, 10 + 15));
  ui_test::settle();
  EXPECT_EQ(button.property("color").value<QColor>().rgba(), QColor::fromRgba(0x1fffffff).rgba());
  // The pointer stays on the button while the theme changes, so the fill has to switch from
  // translucent white to translucent black without a new hover event. It is read with no settle()
  // between, so the change must take effect at once.
  strip->set(ThemeFlag::Dark, false);
  EXPECT_EQ(button.property("color").value<QColor>().rgba(), QColor::fromRgba(0x14000000).rgba());
  QTest::mouseMove(&strip->window(), QPoint(900, 200));
  ui_test::settle();
  EXPECT_EQ(button.property("color").value<QColor>().alpha(), 0);
}

TEST(StripWindow, DialogLayerShowsOnlyWhileADialogIsOpen) {
  auto strip = ui_test::make_strip();
  QQuickItem& layer = item(*strip, "dialog_layer");
  EXPECT_FALSE(layer.isVisible());
  // Kinds follow one another with no None between them, so the layer must also stay up when one
  // dialog replaces another.
  for (int kind = 1; kind <= 4; ++kind) {
    strip->set(NumberProperty::DialogKind, kind);
    EXPECT_TRUE(layer.isVisible()) << kind;
  }
  strip->set(NumberProperty::DialogKind, int(DialogKind::None));
  EXPECT_FALSE(layer.isVisible());
}

// 144 dpi is a device pixel ratio of 1.5: a strip placed in physical pixels on
// that screen is 1280 × 332 logical pixels.
TEST(StripWindow, NativeGeometryMapsThroughTheScreensScale) {
  auto strip = ui_test::make_strip();
  // The bottom edge is at 1040, so the top is 1040 - 498 = 542 physical pixels. Divided by 1.5,
  // 542 becomes 361 after rounding, 1920 becomes 1280 and 498 becomes 332. The x position stays
  // 1920 because it is the left edge of that screen, which is not scaled.
  const NativeRect placed{1920, 1040 - 498, 1920, 498};
  strip->set_native_geometry(placed);
  EXPECT_EQ(strip->window().geometry(), QRect(1920, 361, 1280, 332));
  EXPECT_FLOAT_EQ(strip->scale(), 1.5f);
  // The exact physical rectangle must come back although the logical one was rounded: 361 × 1.5 is
  // 541.5, not 542.
  EXPECT_EQ(strip->native_geometry(), placed);
  // Snapshots are in physical pixels: 1280 × 1.5 = 1920 and 332 × 1.5 = 498.
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 498u);

  // Moving to the screen with ratio 1 must drop the old scale; a leftover 1.5 would shrink the
  // window to 1280 logical pixels.
  const NativeRect primary{0, 708, 1920, 332};
  strip->set_native_geometry(primary);
  EXPECT_EQ(strip->window().geometry(), QRect(0, 708, 1920, 332));
  EXPECT_FLOAT_EQ(strip->scale(), 1.0f);
  EXPECT_EQ(strip->native_geometry(), primary);
}

TEST(StripWindow, ShownWindowHasANativeHandleAndReportsFocusLoss) {
  // Declared outside the block because the callback holds a reference to it and the count is read
  // again after both strips are destroyed.
  int focus_lost = 0;
  {
    auto strip = ui_test::make_strip();
    EXPECT_EQ(strip->native_handle(), 0u);
    strip->on_focus_lost([&] { ++focus_lost; });
    show_active(*strip);
    EXPECT_TRUE(strip->shown());
    EXPECT_NE(strip->native_handle(), 0u);
    const CardRow one;
    strip->update_cards(std::span(&one, 1));
    strip->set(TextProperty::Query, "half typed");

    // Another window takes the activation.
    auto other = ui_test::make_strip();
    show_active(*other);
    EXPECT_EQ(focus_lost, 0);  // queued
    ui_test::settle();
    EXPECT_EQ(focus_lost, 1);
    // Hiding a strip that has already lost the activation must not report a second loss. It is
    // then shown again so that it is active, with a card and a query in it, when the block
    // destroys it.
    strip->hide();
    EXPECT_FALSE(strip->shown());
    show_active(*strip);
  }
  // Gives a call still queued at destruction the chance to run. The count staying at 1 shows that
  // hiding, showing again and destroying the strip reported nothing more.
  ui_test::settle();
  EXPECT_EQ(focus_lost, 1);
}

TEST(StripWindow, CloseRequestKeepsTheWindowAndAsksTheHandler) {
  auto strip = ui_test::make_strip();
  show_active(*strip);
  int asked = 0;
  strip->on_close_requested([&] { ++asked; });
  // The close request is refused and passed on, so hiding the strip is left to the handler. This
  // handler only counts, and the strip therefore stays shown.
  strip->window().close();
  ui_test::settle();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(strip->shown());
}

}  // namespace

namespace {

// The pointer area shared by the window's controls, in a window of its own
// that logs what the area raises: c for clicked, a for activated.
TEST(ClickArea, EachReleaseIsAClickAndADoubleClickEndsActivated) {
  // The strip is here for its QML engine, which the component uses to resolve the Roziv.Ui import;
  // its own window is never shown.
  auto strip = ui_test::make_strip();
  QQmlComponent component(&strip->engine());
  component.setData("import QtQuick\nimport Roziv.Ui\n"
                    "Window { property string log: ''; width: 200; height: 100\n"
                    "  ClickArea { width: 100; height: 100; onClicked: log += 'c'; onActivated: log += 'a' } }",
                    QUrl(QStringLiteral("file:///click_area_test.qml")));
  // Declared after the strip, so the window is destroyed before the engine it was created on.
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_NE(window, nullptr);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto log = [&] { return window->property("log").toString().toStdString(); };

  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(log(), "c");
  QTest::mouseDClick(window, Qt::LeftButton, {}, QPoint(50, 50));
  // The double click adds a c for each of its two releases and then one a: "c" + "cc" + "a". The
  // single click before it does not count towards a double click.
  EXPECT_EQ(log(), "ccca");
  QTest::mousePress(window, Qt::LeftButton, {}, QPoint(50, 50));
  // x = 150 is outside the 100 px wide area but still inside the 200 px window, so the window gets
  // the release and the area must not count it as a click.
  QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(150, 50));
  EXPECT_EQ(log(), "ccca");
}

}  // namespace

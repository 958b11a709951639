/*
 * Measures two message surfaces on real Qt items: the notice pill inside the strip window and the
 * toast, which is a window of its own. Each test builds fresh views, drives them through their
 * setters, and reads back geometry, colours, accessible names, focus or a snapshot. Layout is read
 * after the event loop has settled, while colours are read straight after a theme or warning
 * change, so those bindings have to update at once. Expected sizes are worked out from the
 * measured text and icon, which keeps the checks independent of the font in use.
 */
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

#include "roziv/ui/qt/toast_view.h"
#include "tree_support.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;

// The pill: as wide as its text plus 36 up to the window less 32, centred, 16
// px above the bottom; it exists only while there is a notice, over the cards
// and under a dialog.
TEST(NoticePill, ShowsTheNoticeCentredNearTheBottomWhileThereIsOne) {
  // The size given here feeds the expected positions below: 1920 for the centring and 332 for the
  // bottom edge.
  auto strip = ui_test::make_strip(1920, 332);
  EXPECT_EQ(ui_test::find_item(strip->window(), QStringLiteral("notice_pill")), nullptr);
  strip->set(TextProperty::Notice, "Deleted \u00b7 Ctrl+Z to undo");
  ui_test::settle();
  // A QPointer turns null when its item is destroyed, so the last check of the test can tell a
  // removed pill from a hidden one.
  QPointer<QQuickItem> pill = ui_test::find_item(strip->window(), QStringLiteral("notice_pill"));
  ASSERT_TRUE(pill);
  QQuickItem* text = ui_test::find_child(*pill, QStringLiteral("notice_text"));
  const double w = text->implicitWidth(), h = text->implicitHeight();
  const auto tree = ui_test::walk_tree(strip->window());
  EXPECT_EQ(tree.at("notice_pill").parent, "key_scope");
  EXPECT_DOUBLE_EQ(tree.at("notice_pill").x, (1920 - (w + 36)) / 2);
  // The 50 is the pill's height of 34 plus the 16 px gap below it, which puts the top at 282.
  EXPECT_DOUBLE_EQ(tree.at("notice_pill").y, 332 - 50);
  EXPECT_DOUBLE_EQ(tree.at("notice_pill").width, w + 36);
  EXPECT_DOUBLE_EQ(tree.at("notice_pill").height, 34);
  EXPECT_DOUBLE_EQ(tree.at("notice_text").x, 18);
  EXPECT_DOUBLE_EQ(tree.at("notice_text").y, (34 - h) / 2);
  // The leading ee is the alpha byte of the colour, so the pill is slightly see-through in both
  // themes.
  EXPECT_EQ(pill->property("color").value<QColor>().rgba(), 0xee44464fu);
  strip->set(ThemeFlag::Dark, false);
  EXPECT_EQ(pill->property("color").value<QColor>().rgba(), 0xee2b2d33u);
  EXPECT_EQ(ui_test::walk_accessibility(*pill).at("notice_text").name, "Deleted \u00b7 Ctrl+Z to undo");

  // Drawn over the cards, under the dialog layer.
  const auto order = strip->window().contentItem()->childItems().at(0)->childItems();
  // Gives the index of the top-level sibling that is the named item or its direct parent. Siblings
  // with equal z are painted in list order, so a lower index lies underneath.
  const auto position = [&](const char* name) {
    for (qsizetype i = 0; i < order.size(); ++i) {
      if (order[i]->objectName() == QLatin1String(name)) return i;
      for (QQuickItem* child : order[i]->childItems()) {
        if (child->objectName() == QLatin1String(name)) return i;
      }
    }
    // The cast keeps this return type the same as that of `i`, as a lambda with a deduced return
    // type needs.
    return qsizetype(-1);
  };
  EXPECT_LT(position("card_strip"), position("notice_pill"));
  EXPECT_LT(position("notice_pill"), position("dialog_layer"));

  // The window's size keeps it centred; an empty notice removes it.
  strip->window().resize(1000, 400);
  ui_test::settle();
  EXPECT_DOUBLE_EQ(pill->x(), (1000 - pill->width()) / 2);
  // The new height of 400 less the same 50.
  EXPECT_DOUBLE_EQ(pill->y(), 350);
  EXPECT_FALSE(text->property("truncated").toBool());

  // A notice wider than the window stays inside it, ending in an ellipsis.
  strip->set(TextProperty::Notice, "Settings file has an error, keeping previous settings: " + std::string(300, 'x'));
  ui_test::settle();
  // The text alone would need more than the cap, so the pill stops at 968. That leaves 16 px on
  // either side, and 932 px for the text once the 36 px of padding is taken off.
  EXPECT_DOUBLE_EQ(pill->width(), 1000 - 32);
  EXPECT_DOUBLE_EQ(pill->x(), 16);
  EXPECT_DOUBLE_EQ(text->width(), 1000 - 32 - 36);
  EXPECT_DOUBLE_EQ(text->x(), 18);
  EXPECT_TRUE(text->property("truncated").toBool());
  EXPECT_DOUBLE_EQ(pill->height(), 34) << "one line";
  strip->set(TextProperty::Notice, "");
  ui_test::settle();
  EXPECT_FALSE(pill);
}

// Makes a toast through the shared toolkit and hands it over as the Qt class, so that tests can
// reach its window. An ASSERT macro cannot be used in a function that returns a value, so a
// failure is recorded and the program ends.
std::unique_ptr<qt::QtToastView> make_toast() {
  auto made = ui_test::toolkit().create_toast_window();
  if (!made) {
    ADD_FAILURE() << made.error();
    std::abort();
  }
  // Ownership passes from the interface pointer to the new one. The cast is unchecked and relies
  // on the toolkit being the Qt one.
  return std::unique_ptr<qt::QtToastView>(static_cast<qt::QtToastView*>(made->release()));
}

// The toast's tree: the icon at x 16, the message 12 px after it, both the
// window's height; glyph and colour by the warning flag and the theme.
TEST(ToastWindow, IconAndMessageFollowTheWarningFlagAndTheTheme) {
  auto toast = make_toast();
  toast->window().resize(520, 60);
  toast->set_message("Pasted into Notepad");
  ui_test::settle();
  const auto tree = ui_test::walk_tree(toast->window());
  QQuickItem* icon = ui_test::find_item(toast->window(), QStringLiteral("toast_icon"));
  const double icon_w = icon->width();
  EXPECT_DOUBLE_EQ(tree.at("toast_icon").x, 16);
  EXPECT_DOUBLE_EQ(tree.at("toast_icon").height, 60);
  EXPECT_DOUBLE_EQ(tree.at("toast_message").x, 16 + icon_w + 12);
  // The 46 is the 16 px before the icon, the 12 px gap and 18 px left free at the right: the
  // message starts at 28 + icon_w and ends at 502.
  EXPECT_DOUBLE_EQ(tree.at("toast_message").width, 520 - 46 - icon_w);
  EXPECT_DOUBLE_EQ(tree.at("toast_message").height, 60);
  const auto colour = [&](const char* name) {
    return ui_test::find_item(toast->window(), QString::fromLatin1(name))->property("color").value<QColor>().rgba();
  };
  const auto glyph = [&] { return icon->property("text").toString().toStdString(); };
  struct Case {
    bool dark, warning;
    const char* glyph;
    QRgb icon, text, background;
  };
  // The rows cross both themes with both flags. The accent colour of the icon changes with the
  // theme only while there is no warning; message and background depend on the theme alone.
  const Case cases[] = {
      {true, false, "\ue73e", 0xff60a5fa, 0xffe8e8ea, 0xff2b2d33},
      {false, false, "\ue73e", 0xff2563eb, 0xff1d1d1f, 0xffffffff},
      {true, true, "\ue7ba", 0xfff59e0b, 0xffe8e8ea, 0xff2b2d33},
      {false, true, "\ue7ba", 0xfff59e0b, 0xff1d1d1f, 0xffffffff},
  };
  for (const Case& c : cases) {
    toast->set(ThemeFlag::Dark, c.dark);
    toast->set_warning(c.warning);
    EXPECT_EQ(glyph(), c.glyph);
    EXPECT_EQ(colour("toast_icon"), c.icon);
    EXPECT_EQ(colour("toast_message"), c.text);
    EXPECT_EQ(toast->window().color().rgba(), c.background);
  }
  EXPECT_EQ(toast->message(), "Pasted into Notepad");
  // The last row of the table left the warning on, which is also why the warning glyph is the
  // accessible name below.
  EXPECT_TRUE(toast->warning());
  const auto exposed = ui_test::walk_accessibility(toast->window());
  EXPECT_EQ(exposed.at("toast_icon").name, "\ue7ba");
  EXPECT_EQ(exposed.at("toast_message").name, "Pasted into Notepad");
}

// Each window has its own Theme: the toast's flag is its own.
TEST(ToastWindow, HasAThemeOfItsOwn) {
  auto strip = ui_test::make_strip();
  auto toast = make_toast();
  strip->set(ThemeFlag::Dark, false);
  // The toast starts dark and stays so after the strip went light. The next lines swap the two, so
  // a shared flag would show in either direction.
  EXPECT_TRUE(toast->get(ThemeFlag::Dark));
  toast->set(ThemeFlag::Dark, false);
  strip->set(ThemeFlag::Dark, true);
  EXPECT_FALSE(toast->get(ThemeFlag::Dark));
}

// Shown while another window of the program is active, the toast leaves the
// activation and the focus where they are, from its very first show on.
TEST(ToastWindow, ShowingItNeverTakesTheFocus) {
  auto strip = ui_test::make_strip();
  strip->show();
  strip->window().requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&strip->window()));
  int focus_lost = 0;
  // Registered once the strip is active, so the count covers just what the toast does.
  strip->on_focus_lost([&] { ++focus_lost; });
  auto toast = make_toast();
  const Qt::WindowFlags flags = toast->window().flags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // The window type is a value of several bits, so it is masked out and compared whole instead of
  // being tested as one flag.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::ToolTip);
  toast->set_native_geometry({700, 956, 520, 60});
  toast->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&toast->window()));
  ui_test::settle();
  EXPECT_TRUE(toast->shown());
  EXPECT_NE(toast->native_handle(), 0u);
  EXPECT_EQ(QGuiApplication::focusWindow(), &strip->window());
  EXPECT_TRUE(strip->window().isActive());
  EXPECT_TRUE(ui_test::find_item(strip->window(), QStringLiteral("search_field"))->hasActiveFocus());
  // A click inside the toast must leave the focus alone as well, not just its showing.
  QTest::mouseClick(&toast->window(), Qt::LeftButton, {}, QPoint(100, 30));
  ui_test::settle();
  EXPECT_EQ(QGuiApplication::focusWindow(), &strip->window());
  EXPECT_EQ(focus_lost, 0);
  toast->hide();
  EXPECT_FALSE(toast->shown());
}

// The toast at 520 × 60 logical pixels in both themes, with and without the
// warning, at 100 % and 150 %.
TEST(ToastWindow, Pictures) {
  struct Shot {
    const char* name;
    bool dark, warning;
    NativeRect placed;
    const char* message;
  };
  // Places are in native pixels: 780 × 90 is 520 × 60 times 1.5. Each toast is centred on a
  // monitor 1920 wide, so x is (1920 - 520) / 2 = 700 on the first, and 1920 + (1920 - 780) / 2 =
  // 2490 on the second.
  const Shot shots[] = {
      {"toast-dark-100", true, false, {700, 956, 520, 60}, "Pasted into Notepad"},
      {"toast-light-100", false, false, {700, 956, 520, 60}, "Copied \u00b7 paste it with Ctrl+V"},
      {"toast-dark-warning-150", true, true, {2490, 914, 780, 90},
       "The application in front runs as administrator: the clip is on the clipboard, paste it with Ctrl+V."},
      {"toast-light-warning-150", false, true, {2490, 914, 780, 90}, "Could not bring the window back to the front."},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    auto toast = make_toast();
    toast->set_native_geometry(shot.placed);
    toast->set(ThemeFlag::Dark, shot.dark);
    toast->set_warning(shot.warning);
    toast->set_message(shot.message);
    ui_test::settle();
    EXPECT_EQ(toast->native_geometry(), shot.placed);
    const auto picture = toast->snapshot();
    ASSERT_TRUE(picture.has_value());
    // The picture has the native size, so the 150 % shots are 780 pixels wide and not 520.
    EXPECT_EQ(picture->width, uint32_t(shot.placed.width));
    EXPECT_EQ(picture->height, uint32_t(shot.placed.height));
    ui_test::write_picture(*picture, shot.name);
  }
}

// Notice pictures, light and dark.
TEST(NoticePill, Pictures) {
  for (const bool dark : {true, false}) {
    auto strip = ui_test::make_strip();
    // The strip spans the full width and ends at 708 + 332 = 1040.
    strip->set_native_geometry({0, 708, 1920, 332});
    strip->set(ThemeFlag::Dark, dark);
    strip->set(TextProperty::EmptyText, "Nothing copied yet. Copy something and it shows up here.");
    strip->set(TextProperty::Notice, "Deleted \u00b7 Ctrl+Z to undo");
    ui_test::settle();
    const auto picture = strip->snapshot();
    ASSERT_TRUE(picture.has_value());
    ui_test::write_picture(*picture, dark ? "notice-dark" : "notice-light");
  }
}

}  // namespace

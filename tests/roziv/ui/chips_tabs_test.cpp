#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

#include "roziv/ui/cards.h"
#include "tree_support.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;
using ui_test::Node;

PinboardTabRow tab(std::string name, std::string count, uint32_t colour, bool selected) {
  return {std::move(name), std::move(count), colour ? Colour::rgb(colour) : Colour{}, selected, colour != 0};
}

ChipRow chip(std::string label, bool selected = false, std::string icon = "") {
  return {std::move(label), ImageKey{icon}, !icon.empty(), selected};
}

std::vector<PinboardTabRow> sample_tabs() {
  return {tab("Clipboard", "", 0, true), tab("Work", "", 0x3b82f6, false), tab("Receipts", "1234", 0xec4899, false)};
}

std::vector<ChipRow> kind_chips() {
  return {chip("All", true), chip("Text"), chip("Images"), chip("Links"), chip("Files"), chip("Colors")};
}

QQuickItem& item_of(std::vector<QQuickItem*> items, size_t i) {
  if (i >= items.size()) {
    ADD_FAILURE() << "no item " << i;
    std::abort();
  }
  return *items[i];
}

QQuickItem& named(QQuickItem& root, const char* name) { return ui_test::child_named(root, name); }

double text_width(QQuickItem& root, const char* name) { return named(root, name).implicitWidth(); }

using ui_test::expect_node;

// The tab row: each tab as wide as its cells and paddings, the tabs 2 px
// apart, the add button 2 px after the last; the dot and the count exist only
// on the rows that have them.
TEST(PinboardTabs, TabsTakeTheWidthOfTheirPartsAndFollowEachOther) {
  auto strip = ui_test::make_strip();
  const auto rows = sample_tabs();
  strip->update_pinboard_tabs(rows);
  ui_test::settle();
  const auto tabs = ui_test::find_items(strip->window(), QStringLiteral("pinboard_tab"));
  ASSERT_EQ(tabs.size(), 3u);
  double x = 0;
  for (size_t i = 0; i < tabs.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    QQuickItem& t = *tabs[i];
    const double name_w = text_width(t, "tab_name");
    const bool dot = rows[i].is_pinboard, count = !rows[i].count.empty();
    const double count_w = count ? text_width(t, "tab_count") : 0;
    const double width = 11 + (dot ? 15 : 0) + name_w + (count ? 6 + count_w : 0) + 11;
    const auto tree = ui_test::walk_tree(t);
    expect_node(tree.at("pinboard_tab"), {"", x, 0, width, 30, true});
    expect_node(tree.at("tab_name"), {"pinboard_tab", dot ? 26.0 : 11.0, 0, name_w, 30, true});
    expect_node(tree.at("tab_pointer"), {"pinboard_tab", 0, 0, width, 30, true});
    EXPECT_EQ(tree.contains("tab_dot_cell"), dot);
    EXPECT_EQ(tree.contains("tab_count"), count);
    if (dot) {
      expect_node(tree.at("tab_dot_cell"), {"pinboard_tab", 11, 0, 9, 30, true});
      expect_node(tree.at("tab_dot"), {"tab_dot_cell", 0, 10.5, 9, 9, true});
    }
    if (count) expect_node(tree.at("tab_count"), {"pinboard_tab", 26 + name_w + 6, 0, count_w, 30, true});
    EXPECT_EQ(tree.size(), 3u + (dot ? 2 : 0) + (count ? 1 : 0));
    x += width + 2;
  }
  const auto frame = ui_test::walk_tree(strip->window());
  expect_node(frame.at("add_pinboard_button"), {"tab_area", x, 0, 30, 30, true});
  EXPECT_NEAR(frame.at("tab_row").width, x - 2, 1e-4);
  EXPECT_NEAR(frame.at("tab_area").width, x + 30, 1e-4);

  // What assistive technology hears: the names and the count.
  const auto exposed = ui_test::walk_accessibility(*tabs[2]);
  EXPECT_EQ(exposed.at("tab_name").name, "Receipts");
  EXPECT_EQ(exposed.at("tab_count").name, "1234");
  EXPECT_EQ(exposed.size(), 2u);

  // An empty name without dot or count is 22 px wide; no tabs leave the add
  // button at the left end.
  const PinboardTabRow bare{};
  strip->update_pinboard_tabs(std::span(&bare, 1));
  ui_test::settle();
  EXPECT_DOUBLE_EQ(ui_test::find_items(strip->window(), QStringLiteral("pinboard_tab")).at(0)->width(), 22);
  strip->update_pinboard_tabs({});
  ui_test::settle();
  EXPECT_DOUBLE_EQ(ui_test::walk_tree(strip->window()).at("add_pinboard_button").x, 0);
}

TEST(PinboardTabs, SelectedTabIsAccentAndWiderAndHoverMarksTheOthers) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  auto rows = sample_tabs();
  strip->update_pinboard_tabs(rows);
  ui_test::settle();
  const auto tabs = [&] { return ui_test::find_items(strip->window(), QStringLiteral("pinboard_tab")); };
  QQuickItem& work = item_of(tabs(), 1);
  QQuickItem& receipts = item_of(tabs(), 2);
  const double receipts_x = receipts.x();
  const auto colour = [](QQuickItem& item, const char* name) {
    return named(item, name).property("color").value<QColor>().rgba();
  };
  EXPECT_EQ(work.property("color").value<QColor>().alpha(), 0);
  EXPECT_EQ(colour(work, "tab_name"), 0xffd4d5d9u);
  EXPECT_EQ(named(work, "tab_dot").property("border").value<QObject*>()->property("width").toInt(), 0);

  rows[0].selected = false;
  rows[1].selected = true;
  strip->update_pinboard_tabs(rows);
  ui_test::settle();
  EXPECT_EQ(work.property("color").value<QColor>(), QColor(0x3b82f6));
  EXPECT_EQ(colour(work, "tab_name"), 0xff000000u);
  EXPECT_EQ(named(work, "tab_name").property("font").value<QFont>().weight(), QFont::DemiBold);
  EXPECT_EQ(named(work, "tab_dot").property("border").value<QObject*>()->property("width").toInt(), 1);
  EXPECT_GT(receipts.x(), receipts_x);  // the semibold name is wider
  EXPECT_EQ(colour(receipts, "tab_count"), 0xff9a9ca3u);

  // Hover marks an unselected tab only.
  const QPointF over_receipts = receipts.mapToScene({10, 15});
  QTest::mouseMove(&strip->window(), over_receipts.toPoint());
  ui_test::settle();
  EXPECT_EQ(receipts.property("color").value<QColor>().rgba(), 0x1fffffffu);
  QTest::mouseMove(&strip->window(), work.mapToScene({10, 15}).toPoint());
  ui_test::settle();
  EXPECT_EQ(work.property("color").value<QColor>(), QColor(0x3b82f6));
  EXPECT_EQ(receipts.property("color").value<QColor>().alpha(), 0);
}

// `n` pinboards after the Clipboard tab, of varied names and counts, with
// tab `selected` selected.
std::vector<PinboardTabRow> many_tabs(size_t n, size_t selected) {
  static const char* const names[] = {"Work",     "Receipts",      "Design system", "Travel 2025",
                                      "Recipes",  "Snippets",      "Passwords to change", "Quotes",
                                      "Ideas",    "Invoices",      "Meeting notes", "Links",
                                      "Code review", "Shopping",   "Family",        "Reading list"};
  static const uint32_t colours[] = {0x3b82f6, 0xec4899, 0x10b981, 0xf59e0b, 0x8b5cf6, 0xef4444, 0x14b8a6, 0x64748b};
  std::vector<PinboardTabRow> rows = {tab("Clipboard", "", 0, selected == 0)};
  for (size_t i = 0; i < n; ++i) {
    rows.push_back(tab(names[i % 16], i % 3 == 0 ? "" : std::to_string(7 * i + 3), colours[i % 8], selected == i + 1));
  }
  return rows;
}

// Where the tabs are in the tab view's own coordinates, and the view's width.
struct TabSpan {
  double left, right;
};
TabSpan span_in_view(QQuickItem& tab, QQuickItem& view) {
  const QPointF at = tab.mapToItem(&view, QPointF(0, 0));
  return {at.x(), at.x() + tab.width()};
}

// The header at 1366 and 1920 px, at 100 % and 150 %, in both themes, with 0,
// 8 and 16 pinboards: the tab area lies between the search box and the
// count, 12 px from each; tabs that do not fit scroll inside it with the
// selected one in view, and the add button stays whole at its right end.
TEST(PinboardTabs, TabsKeepToTheirCellScrollAndKeepTheAddButtonReachable) {
  struct Screen {
    int width;
    int left;  // of the monitor: the second one is at 150 %
    const char* tag;
  };
  const Screen screens[] = {{1366, 0, "100"}, {1920, 0, "100"}, {1366, 1920, "150"}, {1920, 1920, "150"}};
  for (const Screen& screen : screens) {
    for (const size_t n : {size_t(0), size_t(8), size_t(16)}) {
      for (const bool dark : {true, false}) {
        const std::string name = std::string("header-") + (dark ? "dark" : "light") + "-" +
                                 std::to_string(screen.width) + "-" + std::to_string(n) + "-" + screen.tag;
        SCOPED_TRACE(name);
        auto strip = ui_test::make_strip();
        const int height = screen.left == 0 ? 332 : 498;
        strip->set_native_geometry({screen.left, 1040 - height, screen.width, height});
        strip->set(ThemeFlag::Dark, dark);
        const size_t selected = n == 0 ? 0 : n - 2;
        strip->update_pinboard_tabs(many_tabs(n, selected));
        strip->update_kind_chips(kind_chips());
        strip->set(TextProperty::DateLabel, "Any time");
        strip->set(TextProperty::CountText, "1,234 of 5,678 clips");
        strip->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
        ui_test::settle();

        QQuickWindow& window = strip->window();
        QQuickItem* parts[5] = {};
        for (const auto& [i, part] : {std::pair{0, "tab_area"}, {1, "tab_view"}, {2, "tab_row"},
                                      {3, "add_pinboard_button"}, {4, "count_text"}}) {
          parts[i] = ui_test::find_item(window, QString::fromLatin1(part));
          ASSERT_NE(parts[i], nullptr) << part;
        }
        QQuickItem &area = *parts[0], &view = *parts[1], &row = *parts[2], &add = *parts[3], &count = *parts[4];
        const auto tabs = ui_test::find_items(window, QStringLiteral("pinboard_tab"));
        ASSERT_EQ(tabs.size(), n + 1);
        const double room = count.x() - 12 - 312;
        EXPECT_DOUBLE_EQ(area.x(), 312);
        EXPECT_LE(area.x() + area.width() + 12, count.x() + 1e-6);
        EXPECT_GT(count.x(), 312);
        // The add button whole, inside the area and the window.
        const QPointF add_at = add.mapToItem(&area, QPointF(0, 0));
        EXPECT_GE(add_at.x(), view.width() + 2 - 1e-6);
        EXPECT_NEAR(add_at.x() + add.width(), area.width(), 1e-6);
        EXPECT_LE(add.mapToScene(QPointF(30, 0)).x(), window.width());
        const bool overflows = row.width() + 32 > room;
        EXPECT_EQ(view.width() < row.width() - 1e-6, overflows);
        if (n == 16) {
          EXPECT_TRUE(overflows);
        }
        if (n == 0) {
          EXPECT_FALSE(overflows);
        }
        const TabSpan shown = span_in_view(*tabs[selected], view);
        EXPECT_GE(shown.left, -1e-6);
        EXPECT_LE(shown.right, view.width() + 1e-6);

        const auto picture = strip->snapshot();
        ASSERT_TRUE(picture.has_value()) << picture.error();
        ui_test::write_picture(*picture, name);
        // The texts of the header read on what is behind them: the count and
        // the tabs on the window, the selected tab on the accent, wherever
        // they are in view.
        const uint32_t back = dark ? 0x1c1d21u : 0xf3f3f5u;
        EXPECT_EQ(ui_test::pixel_of(*picture, area, {area.width() - 31, 1}), back);
        EXPECT_GE(ui_test::strongest_contrast(*picture, count, back), 4.5);
        for (size_t i = 0; i < tabs.size(); ++i) {
          const TabSpan at = span_in_view(*tabs[i], view);
          if (at.left < 0 || at.right > view.width()) continue;
          const uint32_t behind = i == selected ? 0x3b82f6u : back;
          EXPECT_GE(ui_test::strongest_contrast(*picture, named(*tabs[i], "tab_name"), behind), 4.5) << i;
        }

        // The add button takes its click, over any tab scrolled under it.
        bool added = false;
        std::vector<int> clicked;
        strip->on(Signal::NewPinboard, [&] { added = true; });
        strip->on(IndexSignal::TabClicked, [&](int i) { clicked.push_back(i); });
        QTest::mouseClick(&window, Qt::LeftButton, {}, add.mapToScene({15, 15}).toPoint());
        ui_test::settle();
        EXPECT_TRUE(added);
        EXPECT_TRUE(clicked.empty());
        if (!overflows) continue;

        // The wheel scrolls the tabs to either end and no further.
        const auto wheel = [&](int notches) {
          const QPointF at = view.mapToScene({view.width() / 2, 15});
          QWheelEvent event(at, window.mapToGlobal(at), {}, {0, 120 * notches}, Qt::NoButton, {}, Qt::NoScrollPhase,
                            false);
          QCoreApplication::sendEvent(&window, &event);
          ui_test::settle();
        };
        // A fade marks each end that has tabs beyond it.
        QQuickItem* start = ui_test::find_item(window, QStringLiteral("tab_fade_start"));
        QQuickItem* end = ui_test::find_item(window, QStringLiteral("tab_fade_end"));
        ASSERT_TRUE(start && end);
        QQuickItem &fade_start = *start, &fade_end = *end;
        wheel(-100);
        EXPECT_NEAR(span_in_view(*tabs.back(), view).right, view.width(), 1e-6);
        EXPECT_TRUE(fade_start.isVisible());
        EXPECT_FALSE(fade_end.isVisible());
        wheel(100);
        EXPECT_NEAR(span_in_view(*tabs.front(), view).left, 0, 1e-6);
        EXPECT_FALSE(fade_start.isVisible());
        EXPECT_TRUE(fade_end.isVisible());
        // A tab clicked where it shows is the tab the user meant.
        QTest::mouseClick(&window, Qt::LeftButton, {}, tabs[1]->mapToScene({tabs[1]->width() / 2, 15}).toPoint());
        ui_test::settle();
        EXPECT_EQ(clicked, std::vector<int>{1});
        // The end's chevron pages on (most of the view, at most to the end),
        // and only pages.
        QTest::mouseClick(&window, Qt::LeftButton, {}, fade_end.mapToScene({20, 15}).toPoint());
        ui_test::settle();
        EXPECT_NEAR(span_in_view(*tabs.front(), view).left, -std::min(0.8 * view.width(), row.width() - view.width()),
                    1e-6);
        EXPECT_TRUE(fade_start.isVisible());
        EXPECT_EQ(clicked, std::vector<int>{1});
        // Selecting the last tab brings it into view at the right end.
        strip->update_pinboard_tabs(many_tabs(n, n));
        ui_test::settle();
        EXPECT_NEAR(span_in_view(*tabs.back(), view).right, view.width(), 1e-6);
      }
    }
  }
}

// A click, a double click, a right click and a press released outside, in
// the order the callbacks reach the controller.
TEST(PinboardTabs, ClicksReachTheControllerInOrderWithTheTabsIndex) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  strip->update_pinboard_tabs(sample_tabs());
  ui_test::settle();
  std::vector<std::string> calls;
  strip->on(IndexSignal::TabClicked, [&](int i) { calls.push_back("clicked " + std::to_string(i)); });
  strip->on(IndexSignal::TabEdit, [&](int i) { calls.push_back("edit " + std::to_string(i)); });
  const auto centre = [&](size_t i) {
    QQuickItem& t = item_of(ui_test::find_items(strip->window(), QStringLiteral("pinboard_tab")), i);
    return t.mapToScene({t.width() / 2, 15}).toPoint();
  };
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, centre(0));
  QTest::mouseDClick(&strip->window(), Qt::LeftButton, {}, centre(2));
  QTest::mouseClick(&strip->window(), Qt::RightButton, {}, centre(1));
  QTest::mousePress(&strip->window(), Qt::LeftButton, {}, centre(1));
  QTest::mouseRelease(&strip->window(), Qt::LeftButton, {}, centre(1) + QPoint(0, 60));
  QTest::mousePress(&strip->window(), Qt::RightButton, {}, centre(1));
  QTest::mouseRelease(&strip->window(), Qt::RightButton, {}, centre(1) + QPoint(0, 60));
  ui_test::settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"clicked 0", "clicked 2", "clicked 2", "edit 2", "edit 1"}));
}

// The filter row: kind chips, a 10 px gap, the date chip, a gap, the
// application chips, 6 px apart; a chip with an icon has its 16 px icon at
// x 6 and its label at x 28.
TEST(FilterChips, ChipsFollowEachOtherInChipOrder) {
  auto strip = ui_test::make_strip();
  auto store = std::make_shared<ui_test::MapImageStore>();
  store->images["icon/code.exe"] = ui_test::solid_image(16, 16, 0x0078d4);
  strip->set_image_store(store);
  const auto kinds = kind_chips();
  const std::vector<ChipRow> apps = {chip("Visual Studio Code", false, "icon/code.exe"), chip("Notepad", true),
                                     chip("", false, "icon/none.exe")};
  strip->update_kind_chips(kinds);
  strip->update_app_chips(apps);
  strip->set(TextProperty::DateLabel, "Last 7 days");
  ui_test::settle();
  std::vector<QQuickItem*> chips = ui_test::find_items(strip->window(), QStringLiteral("kind_chip"));
  ASSERT_EQ(chips.size(), 6u);
  chips.push_back(&item_of(ui_test::find_items(strip->window(), QStringLiteral("date_chip")), 0));
  for (QQuickItem* app : ui_test::find_items(strip->window(), QStringLiteral("app_chip"))) chips.push_back(app);
  ASSERT_EQ(chips.size(), 10u);
  double x = 0;
  for (size_t i = 0; i < chips.size(); ++i) {
    QQuickItem& c = *chips[i];
    SCOPED_TRACE(c.property("label").toString().toStdString() + " " + std::to_string(i));
    const bool icon = i >= 7 && apps[i - 7].has_icon;
    const double label_w = std::ceil(text_width(c, "chip_label"));
    const double width = (icon ? 28 : 11) + label_w + 11;
    const auto tree = ui_test::walk_tree(c);
    expect_node(tree.at(c.objectName().toStdString()), {"", x, 0, width, 26, true});
    expect_node(tree.at("chip_label"), {c.objectName().toStdString(), icon ? 28.0 : 11.0, 0, label_w, 26, true});
    EXPECT_EQ(tree.contains("chip_icon"), icon);
    if (icon) {
      expect_node(tree.at("chip_icon_cell"), {c.objectName().toStdString(), 6, 0, 16, 26, true});
      expect_node(tree.at("chip_icon"), {"chip_icon_cell", 0, 5, 16, 16, true});
    }
    x += width + (i == 5 || i == 6 ? 6 + 10 + 6 : 6);
  }
  EXPECT_DOUBLE_EQ(chips[9]->width(), 39);  // an empty label with an icon
  const auto exposed = ui_test::walk_accessibility(*chips[7]);
  EXPECT_EQ(exposed.at("chip_label").name, "Visual Studio Code");
  EXPECT_EQ(exposed.at("chip_icon").role, QAccessible::Graphic);
  EXPECT_EQ(exposed.size(), 2u);

  // The icon part goes with has_icon.
  QPointer<QQuickItem> icon = ui_test::find_child(*chips[7], QStringLiteral("chip_icon"));
  ASSERT_TRUE(icon);
  std::vector<ChipRow> no_icons = apps;
  no_icons[0].has_icon = false;
  strip->update_app_chips(no_icons);
  ui_test::settle();
  EXPECT_FALSE(icon);
  EXPECT_DOUBLE_EQ(named(*chips[7], "chip_label").x(), 11);
}

// The ring is drawn from chip_focus alone, in chip order: kind chips, the
// date chip, application chips; white on a selected chip.
TEST(FilterChips, FocusRingFollowsChipFocusInChipOrder) {
  auto strip = ui_test::make_strip();
  strip->update_kind_chips(kind_chips());
  const std::vector<ChipRow> apps = {chip("Word"), chip("Excel", true)};
  strip->update_app_chips(apps);
  ui_test::settle();
  std::vector<QQuickItem*> chips = ui_test::find_items(strip->window(), QStringLiteral("kind_chip"));
  chips.push_back(ui_test::find_items(strip->window(), QStringLiteral("date_chip")).at(0));
  for (QQuickItem* app : ui_test::find_items(strip->window(), QStringLiteral("app_chip"))) chips.push_back(app);
  ASSERT_EQ(chips.size(), 9u);
  const auto ring = [](QQuickItem* c) { return c->property("border").value<QObject*>()->property("width").toInt(); };
  for (int focus = -1; focus <= 10; ++focus) {
    SCOPED_TRACE(focus);
    strip->set(NumberProperty::ChipFocus, focus);
    for (int i = 0; i < int(chips.size()); ++i) EXPECT_EQ(ring(chips[size_t(i)]), i == focus ? 2 : 0) << i;
  }
  const auto border_colour = [](QQuickItem* c) {
    return c->property("border").value<QObject*>()->property("color").value<QColor>();
  };
  EXPECT_EQ(border_colour(chips[1]), QColor(0x60a5fa));
  EXPECT_EQ(border_colour(chips[0]), QColor(0xffffff));  // "All" is selected
  EXPECT_EQ(border_colour(chips[8]), QColor(0xffffff));
  // Without kind chips the date chip is number 0 and the apps follow.
  strip->update_kind_chips({});
  strip->set(NumberProperty::ChipFocus, 0);
  ui_test::settle();
  EXPECT_EQ(ring(chips[6]), 2);
  strip->set(NumberProperty::ChipFocus, 1);
  EXPECT_EQ(ring(ui_test::find_items(strip->window(), QStringLiteral("app_chip")).at(0)), 2);
}

// Clicks raise the chip's own callback with its row in its own model; a new
// selection touches only the two chips whose rows changed, which keep their
// items (and so their hover).
TEST(FilterChips, ClicksReportTheChipAndAnUpdateChangesOnlyTheRowsThatDiffer) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  auto kinds = kind_chips();
  strip->update_kind_chips(kinds);
  const std::vector<ChipRow> apps = {chip("Word"), chip("Excel")};
  strip->update_app_chips(apps);
  ui_test::settle();
  std::vector<std::string> calls;
  strip->on(IndexSignal::KindChipClicked, [&](int i) { calls.push_back("kind " + std::to_string(i)); });
  strip->on(IndexSignal::AppChipClicked, [&](int i) { calls.push_back("app " + std::to_string(i)); });
  strip->on(Signal::DateChipClicked, [&] { calls.push_back("date"); });
  const auto centre = [&](const char* name, size_t i) {
    QQuickItem& c = item_of(ui_test::find_items(strip->window(), QString::fromLatin1(name)), i);
    return c.mapToScene({c.width() / 2, 13}).toPoint();
  };
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, centre("kind_chip", 2));
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, centre("date_chip", 0));
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, centre("app_chip", 1));
  ui_test::settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"kind 2", "date", "app 1"}));

  std::vector<QPointer<QQuickItem>> before;
  for (QQuickItem* c : ui_test::find_items(strip->window(), QStringLiteral("kind_chip"))) before.emplace_back(c);
  QTest::mouseMove(&strip->window(), centre("kind_chip", 2));
  ui_test::settle();
  QSignalSpy changed(&strip->facade().kind_chip_model(), &QAbstractItemModel::dataChanged);
  kinds[0].selected = false;
  kinds[2].selected = true;
  strip->update_kind_chips(kinds);
  ui_test::settle();
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
  EXPECT_EQ(changed[1][0].toModelIndex().row(), 2);
  const auto now = ui_test::find_items(strip->window(), QStringLiteral("kind_chip"));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].data(), now.at(i)) << i;
  EXPECT_EQ(now[2]->property("color").value<QColor>(), QColor(0x3b82f6));
  kinds[2].selected = false;
  strip->update_kind_chips(kinds);
  EXPECT_EQ(now[2]->property("color").value<QColor>().rgba(), 0x1fffffffu);  // still under the pointer
  EXPECT_EQ(now[3]->property("color").value<QColor>().rgba(), 0x12ffffffu);
}

// The header and filter rows in each state, in both themes: tabs resting,
// hovered, selected, with dot and count; chips resting, hovered, selected,
// focused, focused on a selected one, with icons.
TEST(FilterChips, ChipAndTabPictures) {
  struct Shot {
    const char* name;
    bool dark;
    int chip_focus;
    size_t selected_tab;
    const char* hover;  // objectName of the hovered item
    size_t hover_index;
  };
  const Shot shots[] = {
      {"chips-tabs-dark-a", true, 1, 0, "kind_chip", 2},
      {"chips-tabs-dark-b", true, 0, 1, "pinboard_tab", 2},
      {"chips-tabs-light-a", false, 1, 0, "kind_chip", 2},
      {"chips-tabs-light-b", false, 0, 1, "pinboard_tab", 2},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    auto strip = ui_test::make_strip(1920, 332);
    strip->set_native_geometry({0, 708, 1920, 332});
    strip->set(ThemeFlag::Dark, shot.dark);
    auto store = std::make_shared<ui_test::MapImageStore>();
    store->images["icon/code.exe"] = ui_test::solid_image(16, 16, 0x0078d4);
    store->images["icon/excel.exe"] = ui_test::solid_image(16, 16, 0x107c41);
    strip->set_image_store(store);
    auto tabs = sample_tabs();
    tabs.push_back(tab("Design", "12", 0x10b981, false));
    for (size_t i = 0; i < tabs.size(); ++i) tabs[i].selected = i == shot.selected_tab;
    strip->update_pinboard_tabs(tabs);
    strip->update_kind_chips(kind_chips());
    const std::vector<ChipRow> apps = {chip("Visual Studio Code", false, "icon/code.exe"),
                                       chip("Excel", true, "icon/excel.exe"), chip("Notepad")};
    strip->update_app_chips(apps);
    strip->set(TextProperty::DateLabel, "Last 7 days");
    strip->set(FlagProperty::DateActive, true);
    strip->set(TextProperty::CountText, "1,234 of 5,678 clips");
    strip->set(TextProperty::EmptyText, "No clips match these filters.");
    strip->set(NumberProperty::ChipFocus, shot.chip_focus);
    strip->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
    ui_test::settle();
    QQuickItem& hovered = item_of(ui_test::find_items(strip->window(), QString::fromLatin1(shot.hover)), shot.hover_index);
    QTest::mouseMove(&strip->window(), hovered.mapToScene({hovered.width() / 2, 13}).toPoint());
    ui_test::settle();
    const auto picture = strip->snapshot();
    ASSERT_TRUE(picture.has_value());
    ui_test::write_picture(*picture, shot.name);
    // A sample of the ring, the left edge of the focused chip at mid-height,
    // stands out at least 3:1 from the chip inside it and the window outside.
    QQuickItem& focused = item_of(ui_test::find_items(strip->window(), QStringLiteral("kind_chip")), size_t(shot.chip_focus));
    const uint32_t ring = ui_test::pixel_of(*picture, focused, {1.2, 13});
    const uint32_t inside = ui_test::pixel_of(*picture, focused, {5, 13});
    const uint32_t outside = ui_test::pixel_of(*picture, focused, {-2, 13});
    const bool on_selected = shot.chip_focus == 0;
    EXPECT_EQ(ring, on_selected ? (shot.dark ? 0xffffffu : 0x1d1d1fu) : (shot.dark ? 0x60a5fau : 0x2563ebu));
    EXPECT_EQ(outside, shot.dark ? 0x1c1d21u : 0xf3f3f5u);
    EXPECT_GE(contrast_ratio(Colour::rgb(ring), Colour::rgb(inside)), 3.0) << std::hex << ring << " " << inside;
    EXPECT_GE(contrast_ratio(Colour::rgb(ring), Colour::rgb(outside)), 3.0) << std::hex << ring << " " << outside;
    // The selected chip's label reads on its accent fill.
    QQuickItem& all = item_of(ui_test::find_items(strip->window(), QStringLiteral("kind_chip")), 0);
    EXPECT_GE(ui_test::strongest_contrast(*picture, named(all, "chip_label"), 0x3b82f6u), 4.5);
  }
}

}  // namespace

#include <QPointer>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include "card_samples.h"
#include "roziv/ui/cards.h"
#include "tree_support.h"
#include "ui_support.h"

namespace {

using namespace roziv::ui;

using ui_test::Node;

QQuickItem& nth_card(qt::QtStripView& strip, size_t slot) {
  const auto cards = ui_test::find_items(strip.window(), QStringLiteral("clip_card"));
  if (slot >= cards.size()) {
    ADD_FAILURE() << "no card " << slot;
    std::abort();
  }
  return *cards[slot];
}

QQuickItem& child(QQuickItem& root, const char* name) { return ui_test::child_named(root, name); }

std::pair<double, double> measured(QQuickItem& root, const char* name) {
  QQuickItem& text = child(root, name);
  return {text.implicitWidth(), text.implicitHeight()};
}

void expect_nodes(const std::map<std::string, Node>& tree, const std::map<std::string, Node>& expected) {
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.contains(name));
    ui_test::expect_node(tree.at(name), want);
  }
}

// The card's own nodes, the same for every kind; the header parts of a row
// with an initial, a quick-paste number and no pin.
std::map<std::string, Node> frame_nodes(QQuickItem& card, double x, bool selected) {
  const auto [title_w, title_h] = measured(card, "title_line");
  const auto [meta_w, meta_h] = measured(card, "meta_line");
  const auto [footer_w, footer_h] = measured(card, "footer_line");
  const auto [initial_w, initial_h] = measured(card, "app_initial");
  const auto [number_w, number_h] = measured(card, "shortcut_number");
  (void)title_w, (void)meta_w, (void)footer_w;
  return {
      {"clip_card", {"", x, 4, 220, 228, true}},
      {"selection_ring", {"clip_card", -3, -3, 226, 234, selected}},
      {"card_shadow", {"clip_card", 0, 2, 220, 228, true}},
      {"card_body", {"clip_card", 0, 0, 220, 228, true}},
      {"header_band", {"clip_card", 0, 0, 220, 46, true}},
      {"band_bottom", {"header_band", 0, 36, 220, 10, true}},
      {"icon_holder", {"header_band", 10, 11, 24, 24, true}},
      {"app_initial", {"icon_holder", (24 - initial_w) / 2, (24 - initial_h) / 2, initial_w, initial_h, true}},
      {"title_line", {"header_band", 42, 6, 138, title_h, true}},
      {"meta_line", {"header_band", 42, 25, 166, meta_h, true}},
      {"shortcut_badge", {"header_band", 192, 6, 20, 20, true}},
      {"shortcut_number", {"shortcut_badge", (20 - number_w) / 2, (20 - number_h) / 2, number_w, number_h, true}},
      {"preview_area", {"clip_card", 10, 54, 200, 146, true}},
      {"preview_clip", {"preview_area", 0, 0, 200, 146, true}},
      {"footer_line", {"clip_card", 10, 220 - footer_h, 200, footer_h, true}},
      {"card_pointer", {"clip_card", 0, 0, 220, 228, true}},
  };
}

struct KindCase {
  const char* name;
  CardRow row;
  std::map<std::string, Node> (*preview)(QQuickItem& card, const CardRow& row);
};

std::map<std::string, Node> text_preview(QQuickItem&, const CardRow&) {
  return {{"preview_text", {"preview_clip", 0, 0, 200, 146, true}}};
}
std::map<std::string, Node> markup_preview(QQuickItem&, const CardRow&) {
  return {{"preview_markup", {"preview_clip", 0, 0, 200, 146, true}}};
}
std::map<std::string, Node> image_preview(QQuickItem&, const CardRow& row) {
  const double w = row.thumb_width, h = row.thumb_height;
  return {{"thumbnail", {"preview_clip", (200 - w) / 2, (146 - h) / 2, w, h, true}}};
}
std::map<std::string, Node> files_preview(QQuickItem& card, const CardRow&) {
  const double glyph_w = measured(card, "document_glyph").first;
  const double text_w = std::min(std::ceil(measured(card, "file_text").first), 200 - 8 - glyph_w);
  return {
      {"file_list_row", {"preview_clip", 0, 0, 200, 146, true}},
      {"document_glyph", {"file_list_row", 0, 0, glyph_w, 146, true}},
      {"file_text", {"file_list_row", glyph_w + 8, 0, text_w, 146, true}},
  };
}
std::map<std::string, Node> link_preview(QQuickItem& card, const CardRow& row) {
  const auto [glyph_w, glyph_h] = measured(card, "globe_glyph");
  const auto [host_w, host_h] = measured(card, "host_text");
  const double row_h = std::ceil(std::max(glyph_h, host_h));
  const char* text = row.has_markup ? "link_markup" : "link_text";
  const double text_h = std::ceil(measured(card, text).second);
  return {
      {"link_column", {"preview_clip", 0, 0, 200, 146, true}},
      {"host_row", {"link_column", 0, 0, 200, row_h, true}},
      {"globe_glyph", {"host_row", 0, 0, glyph_w, row_h, true}},
      {"host_text", {"host_row", glyph_w + 6, 0, std::min(std::ceil(host_w), 200 - 6 - glyph_w), row_h, true}},
      {text, {"link_column", 0, row_h + 6, 200, text_h, true}},
  };
}
std::map<std::string, Node> colour_preview(QQuickItem& card, const CardRow&) {
  const double text_h = std::max(22.0, std::ceil(measured(card, "colour_text").second));
  return {
      {"colour_column", {"preview_clip", 0, 0, 200, 146, true}},
      {"swatch", {"colour_column", 0, 0, 200, 116, true}},
      {"colour_text", {"colour_column", 0, 124, 200, text_h, true}},
  };
}

std::vector<KindCase> kind_cases(ui_test::MapImageStore& store) {
  auto samples = ui_test::sample_cards(true, 1.0f, store);
  CardRow plain_link = samples[5];
  plain_link.has_markup = false;
  CardRow no_kind = ui_test::card_row(5);
  std::vector<KindCase> cases = {
      {"text", samples[0], text_preview},      {"code", samples[1], markup_preview},
      {"image", samples[3], image_preview},    {"files", samples[4], files_preview},
      {"link", samples[5], link_preview},      {"plain link", plain_link, link_preview},
      {"colour", samples[6], colour_preview},
      {"unknown kind", no_kind, [](QQuickItem&, const CardRow&) { return std::map<std::string, Node>{}; }},
  };
  for (KindCase& c : cases) {
    c.row.has_icon = false;  // an initial on every card here
    c.row.pinned = false;
    c.row.shortcut = "3";
    c.row.x = 234;
  }
  return cases;
}

// The element tree of a card of each kind: every node, its parent, its
// geometry relative to that parent and its visibility, and no other node. The
// tree is in logical pixels, the same at 100 % and 150 %.
TEST(ClipCard, EachKindHasItsTreeAtBothScales) {
  for (const NativeRect placed : {NativeRect{0, 708, 1920, 332}, NativeRect{1920, 542, 1920, 498}}) {
    auto store = std::make_shared<ui_test::MapImageStore>();
    for (const KindCase& c : kind_cases(*store)) {
      SCOPED_TRACE(std::string(c.name) + " at x " + std::to_string(placed.x));
      auto strip = ui_test::make_strip();
      strip->set_image_store(store);
      strip->set_native_geometry(placed);
      const CardRow rows[] = {ui_test::card_row(0, 0), c.row};
      strip->update_cards(rows);
      ui_test::settle();
      QQuickItem& card = nth_card(*strip, 1);
      auto expected = frame_nodes(card, 234, c.row.selected);
      expected.merge(c.preview(card, c.row));
      const auto tree = ui_test::walk_tree(card);
      expect_nodes(tree, expected);
      for (const auto& [name, node] : tree) {
        if (!expected.contains(name)) ADD_FAILURE() << "unexpected node " << name;
      }
    }
  }
}

}  // namespace

namespace {

struct Role {
  QAccessible::Role role;
  std::string name;
};

// What assistive technology hears of a card: the three lines and the texts
// and pictures of its parts, nothing of its shapes, areas or styled texts.
TEST(ClipCard, AssistiveTechnologyHearsTheLinesAndThePartsTexts) {
  auto store = std::make_shared<ui_test::MapImageStore>();
  auto samples = ui_test::sample_cards(true, 1.0f, *store);
  const std::map<std::string, Role> common = {
      {"title_line", {QAccessible::StaticText, ""}},
      {"meta_line", {QAccessible::StaticText, ""}},
      {"footer_line", {QAccessible::StaticText, ""}},
      {"shortcut_number", {QAccessible::StaticText, ""}},
  };
  struct Case {
    size_t sample;
    std::map<std::string, Role> parts;
  };
  const Case cases[] = {
      {0, {{"app_initial", {QAccessible::StaticText, "N"}}, {"preview_text", {QAccessible::StaticText, samples[0].preview}}}},
      {1, {{"app_initial", {QAccessible::StaticText, "V"}}}},  // the styled preview says nothing
      {3, {{"app_icon", {QAccessible::Graphic, ""}}, {"thumbnail", {QAccessible::Graphic, ""}}}},
      {4,
       {{"app_initial", {QAccessible::StaticText, "E"}},
        {"document_glyph", {QAccessible::StaticText, "\ue8a5"}},
        {"file_text", {QAccessible::StaticText, samples[4].file_text}}}},
      {5,
       {{"app_initial", {QAccessible::StaticText, "F"}},
        {"globe_glyph", {QAccessible::StaticText, "\ue774"}},
        {"host_text", {QAccessible::StaticText, "docs.example.com"}}}},
      {6, {{"app_initial", {QAccessible::StaticText, "F"}}, {"colour_text", {QAccessible::StaticText, "#10B981"}}}},
  };
  auto strip = ui_test::make_strip();
  strip->set_image_store(store);
  strip->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(samples[c.sample].badge + " " + std::to_string(c.sample));
    strip->update_cards(std::span(&samples[c.sample], 1));
    ui_test::settle();
    QQuickItem& card = nth_card(*strip, 0);
    const auto exposed = ui_test::walk_accessibility(card);
    auto expected = c.parts;
    for (const auto& [name, role] : common) expected.emplace(name, role);
    // The meta line is heard whole, however its name is cut on screen.
    expected["meta_line"].name = samples[c.sample].app_name + "  \u00b7  " + samples[c.sample].age;
    for (const auto& [name, want] : expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(exposed.contains(name));
      EXPECT_EQ(exposed.at(name).role, want.role);
      const std::string text = child(card, name.c_str()).property("text").toString().toStdString();
      EXPECT_EQ(exposed.at(name).name, want.name.empty() && want.role == QAccessible::StaticText ? text : want.name);
    }
    for (const auto& [name, got] : exposed) {
      if (!expected.contains(name)) ADD_FAILURE() << "exposed: " << name << " role " << got.role;
    }
  }
  // A plain link names its link.
  CardRow plain = samples[5];
  plain.has_markup = false;
  strip->update_cards(std::span(&plain, 1));
  ui_test::settle();
  const auto exposed = ui_test::walk_accessibility(nth_card(*strip, 0));
  ASSERT_TRUE(exposed.contains("link_text"));
  EXPECT_EQ(exposed.at("link_text").name, plain.link_text);
}

// Each conditional part exists exactly while its condition holds: created
// when it turns true, destroyed (not hidden) when it turns false.
TEST(ClipCard, PartsExistOnlyWhileTheirConditionHolds) {
  auto strip = ui_test::make_strip();
  CardRow row = ui_test::card_row(0);
  const auto update = [&] {
    strip->update_cards(std::span(&row, 1));
    ui_test::settle();
  };
  update();
  QQuickItem& card = nth_card(*strip, 0);
  const auto present = [&](const char* name) { return ui_test::find_child(card, QString::fromLatin1(name)) != nullptr; };

  const char* const previews[] = {"preview_text", "preview_markup", "thumbnail", "file_list_row", "link_column",
                                  "colour_column"};
  struct Step {
    const char* change;
    void (*apply)(CardRow&);
    std::vector<const char*> parts;
  };
  const Step steps[] = {
      {"start", [](CardRow&) {}, {"app_initial", "preview_text"}},
      {"icon", [](CardRow& r) { r.has_icon = true; }, {"app_icon", "preview_text"}},
      {"pinned", [](CardRow& r) { r.pinned = true; }, {"app_icon", "pin_ring", "preview_text"}},
      {"shortcut", [](CardRow& r) { r.shortcut = "1"; }, {"app_icon", "pin_ring", "shortcut_badge", "preview_text"}},
      {"markup", [](CardRow& r) { r.has_markup = true; }, {"app_icon", "pin_ring", "shortcut_badge", "preview_markup"}},
      {"image", [](CardRow& r) { r.kind = 1; }, {"app_icon", "pin_ring", "shortcut_badge", "thumbnail"}},
      {"files", [](CardRow& r) { r.kind = 2; }, {"app_icon", "pin_ring", "shortcut_badge", "file_list_row"}},
      {"link", [](CardRow& r) { r.kind = 3; }, {"app_icon", "pin_ring", "shortcut_badge", "link_column", "link_markup"}},
      {"plain link", [](CardRow& r) { r.has_markup = false; },
       {"app_icon", "pin_ring", "shortcut_badge", "link_column", "link_text"}},
      {"colour", [](CardRow& r) { r.kind = 4; }, {"app_icon", "pin_ring", "shortcut_badge", "colour_column"}},
      {"no kind", [](CardRow& r) { r.kind = -1; }, {"app_icon", "pin_ring", "shortcut_badge"}},
      {"all off", [](CardRow& r) { r = ui_test::card_row(5); }, {"app_initial"}},
  };
  const char* const every[] = {"app_initial", "app_icon", "pin_ring", "shortcut_badge", "link_markup", "link_text"};
  QPointer<QQuickItem> previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply(row);
    update();
    for (const char* name : every) {
      const bool wanted = std::find_if(step.parts.begin(), step.parts.end(),
                                       [&](const char* p) { return std::string(p) == name; }) != step.parts.end();
      EXPECT_EQ(present(name), wanted) << name;
    }
    int previews_shown = 0;
    for (const char* name : previews) previews_shown += present(name);
    EXPECT_LE(previews_shown, 1);
    // The preview of the step before is gone, not hidden.
    if (previous) {
      const bool kept = std::find_if(step.parts.begin(), step.parts.end(), [&](const char* p) {
                          return previous->objectName() == QLatin1String(p);
                        }) != step.parts.end();
      EXPECT_TRUE(kept) << previous->objectName().toStdString() << " outlived its condition";
    }
    previous = nullptr;
    for (const char* name : previews) {
      if (QQuickItem* item = ui_test::find_child(card, QString::fromLatin1(name))) previous = item;
    }
  }
}

// A double click gives clicked, clicked, activated with the card's slot;
// other buttons and a release outside the card give nothing; the wheel over
// a card scrolls the strip.
TEST(ClipCard, ClicksReportTheSlotAndTheWheelScrollsTheStrip) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  const CardRow rows[] = {ui_test::card_row(0, 0), ui_test::card_row(1, 234), ui_test::card_row(2, 468)};
  strip->update_cards(rows);
  ui_test::settle();
  std::vector<std::string> calls;
  strip->on(IndexSignal::CardClicked, [&](int slot) { calls.push_back("clicked " + std::to_string(slot)); });
  strip->on(IndexSignal::CardActivated, [&](int slot) { calls.push_back("activated " + std::to_string(slot)); });
  std::vector<float> scrolled;
  strip->on_scrolled([&](float delta) { scrolled.push_back(delta); });
  // The third card, in window coordinates: strip at (14, 84), card at y 4.
  const QPoint third(14 + 468 + 110, 84 + 4 + 100);

  QTest::mouseDClick(&strip->window(), Qt::LeftButton, {}, third);
  QTest::mouseClick(&strip->window(), Qt::RightButton, {}, third);
  QTest::mousePress(&strip->window(), Qt::LeftButton, {}, third);
  QTest::mouseRelease(&strip->window(), Qt::LeftButton, {}, third + QPoint(130, 0));  // in the gap after it
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, QPoint(14 + 234 + 5, 84 + 4 + 5));
  QWheelEvent wheel(third, strip->window().mapToGlobal(QPointF(third)), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&strip->window(), &wheel);
  ui_test::settle();
  EXPECT_EQ(calls, (std::vector<std::string>{"clicked 2", "clicked 2", "activated 2", "clicked 1"}));
  EXPECT_EQ(scrolled, (std::vector<float>{-60}));
}

// A row handed again unchanged touches nothing; a row that only moved keeps
// every part and only moves.
TEST(ClipCard, UnchangedRowsKeepTheirPartsAndAMovedCardOnlyMoves) {
  auto strip = ui_test::make_strip();
  auto store = std::make_shared<ui_test::MapImageStore>();
  auto rows = ui_test::sample_cards(true, 1.0f, *store);
  strip->set_image_store(store);
  strip->update_cards(rows);
  ui_test::settle();
  std::vector<QPointer<QQuickItem>> parts;
  for (const char* name : {"preview_text", "preview_markup", "thumbnail", "file_text", "link_markup", "swatch",
                           "shortcut_badge", "app_initial", "app_icon", "pin_ring"}) {
    for (QQuickItem* item : ui_test::find_items(strip->window(), QString::fromLatin1(name))) parts.emplace_back(item);
  }
  ASSERT_GE(parts.size(), 16u);
  const int lookups = store->lookups;

  strip->update_cards(rows);
  for (CardRow& row : rows) row.x -= 100;
  strip->update_cards(rows);
  ui_test::settle();
  for (const auto& part : parts) EXPECT_TRUE(part);
  EXPECT_EQ(store->lookups, lookups);  // no picture loaded again
  EXPECT_DOUBLE_EQ(nth_card(*strip, 0).x(), -100);
  EXPECT_DOUBLE_EQ(nth_card(*strip, 6).x(), 6 * 234 - 100);
}

// Cards that leave the strip are out of the window, where neither the tree
// nor assistive technology finds them, and their items show the next cards
// at their places: the cards going for an empty state and others coming.
TEST(ClipCard, CardsThatLeaveKeepTheirItemsForTheNextCardsAtTheirPlaces) {
  auto strip = ui_test::make_strip();
  strip->show();
  std::vector<CardRow> rows;
  for (int slot = 0; slot < 3; ++slot) {
    rows.push_back(ui_test::card_row(0, float(slot * 234)));
    rows.back().preview = "first " + std::to_string(slot);
  }
  strip->update_cards(rows);
  ui_test::settle();
  const auto first = ui_test::find_items(strip->window(), QStringLiteral("clip_card"));
  ASSERT_EQ(first.size(), 3u);
  const std::vector<QPointer<QQuickItem>> kept(first.begin(), first.end());

  strip->update_cards({});
  ui_test::settle();
  EXPECT_TRUE(ui_test::find_items(strip->window(), QStringLiteral("clip_card")).empty());
  EXPECT_EQ(ui_test::find_item(strip->window(), QStringLiteral("preview_text")), nullptr);
  EXPECT_NE(ui_test::find_item(strip->window(), QStringLiteral("empty_state")), nullptr);
  const auto exposed = ui_test::walk_accessibility(strip->window());
  EXPECT_FALSE(exposed.contains("preview_text") || exposed.contains("title_line"));
  for (const auto& card : kept) EXPECT_TRUE(card);

  // Two others, a text and a file list: the first two cards' items, in
  // order, with the new rows and the parts of their kinds.
  rows = {ui_test::card_row(0, 0), ui_test::card_row(2, 234)};
  rows[0].preview = "second 0";
  rows[1].file_text = "report.pdf";
  strip->update_cards(rows);
  ui_test::settle();
  const auto second = ui_test::find_items(strip->window(), QStringLiteral("clip_card"));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], kept[0].data());
  EXPECT_EQ(second[1], kept[1].data());
  EXPECT_EQ(child(*second[0], "preview_text").property("text").toString(), QStringLiteral("second 0"));
  EXPECT_EQ(child(*second[1], "file_text").property("text").toString(), QStringLiteral("report.pdf"));
  EXPECT_EQ(ui_test::find_child(*second[1], QStringLiteral("preview_text")), nullptr);
  EXPECT_DOUBLE_EQ(second[1]->x(), 234);
  EXPECT_EQ(ui_test::find_item(strip->window(), QStringLiteral("empty_state")), nullptr);
  EXPECT_TRUE(ui_test::walk_accessibility(strip->window()).contains("file_text"));

  // A click on a card that came back names its slot.
  int clicked = -1;
  strip->on(IndexSignal::CardClicked, [&](int slot) { clicked = slot; });
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, QPoint(14 + 234 + 100, 84 + 100));
  ui_test::settle();
  EXPECT_EQ(clicked, 1);
}

TEST(ClipCard, HeaderAndFooterFollowTheirRow) {
  auto strip = ui_test::make_strip();
  CardRow row = ui_test::card_row(0);
  row.pinned = true;
  row.pinboard_colour = Colour::rgb(0x8b5cf6);
  row.shortcut = "2";  // the controller numbers from the first whole card
  const auto update = [&] {
    strip->update_cards(std::span(&row, 1));
    ui_test::settle();
  };
  update();
  QQuickItem& card = nth_card(*strip, 0);
  const auto text = [&](const char* name) { return child(card, name).property("text").toString().toStdString(); };
  EXPECT_DOUBLE_EQ(child(card, "pin_ring").x(), 172);
  EXPECT_EQ(text("shortcut_number"), "2");
  EXPECT_EQ(child(card, "pin_dot").property("color").value<QColor>(), QColor(0x8b5cf6));
  row.shortcut = "";
  update();
  EXPECT_DOUBLE_EQ(child(card, "pin_ring").x(), 194);

  // The meta line joins the application and the age; only the name is tested.
  EXPECT_EQ(text("meta_line"), "Notepad  \u00b7  2 min ago");
  row.age = "";
  update();
  EXPECT_EQ(text("meta_line"), "Notepad  \u00b7  ");
  row.app_name = "";
  row.age = "Yesterday";
  update();
  EXPECT_EQ(text("meta_line"), "Yesterday");

  // A name too long for the line gives way to the age, which shows whole;
  // assistive technology still hears the whole name. Only an age wider than
  // the line itself is cut.
  QQuickItem& meta = child(card, "meta_line");
  const std::string tail = "  \u00b7  12 min ago";
  for (const char* name : {"Windows Command Processor", "Microsoft Visual Studio Code Insiders Edition",
                           "W\u00edndows P\u00f6werShell ISE (x86) \u2014 Administrator"}) {
    SCOPED_TRACE(name);
    row.app_name = name;
    row.age = "12 min ago";
    update();
    const std::string shown = text("meta_line");
    EXPECT_TRUE(shown.ends_with(tail)) << shown;
    EXPECT_TRUE(shown.starts_with(std::string(name).substr(0, 3))) << shown;
    EXPECT_NE(shown.find("\u2026"), std::string::npos) << shown;
    EXPECT_FALSE(meta.property("truncated").toBool()) << shown;
    EXPECT_LE(meta.implicitWidth(), 166) << shown;
    EXPECT_EQ(ui_test::walk_accessibility(card).at("meta_line").name, std::string(name) + tail);
  }
  row.app_name = "";
  row.age = "A very long age text that no card could ever hold whole";
  update();
  EXPECT_EQ(text("meta_line"), row.age);
  EXPECT_TRUE(meta.property("truncated").toBool());
  row.age = "Yesterday";

  // The footer shows the title, strong and semibold, or else the detail.
  QQuickItem& footer = child(card, "footer_line");
  EXPECT_EQ(text("footer_line"), "12 characters");
  EXPECT_EQ(footer.property("color").value<QColor>(), QColor(0x9a9ca3));
  row.title = "Invoice";
  update();
  EXPECT_EQ(text("footer_line"), "Invoice");
  EXPECT_EQ(footer.property("color").value<QColor>(), QColor(0xe8e8ea));
  EXPECT_EQ(footer.property("font").value<QFont>().weight(), QFont::DemiBold);
  EXPECT_DOUBLE_EQ(footer.y() + footer.height(), 220);

  // A long kind label is cut with an ellipsis inside its 138 px.
  row.badge = "A kind label far too long for the header band";
  update();
  EXPECT_TRUE(child(card, "title_line").property("truncated").toBool());
  EXPECT_DOUBLE_EQ(child(card, "title_line").width(), 138);

  // Every text bound to the row is plain text: markup in a clip stays text.
  row.title = "<img src=\"file:///etc/passwd\"><b>bold</b>";
  update();
  EXPECT_EQ(footer.property("textFormat").toInt(), 0);  // Text.PlainText
  EXPECT_EQ(text("footer_line"), row.title);
}

// Every card kind in one strip, in both themes at 100 % and 150 %, measured
// from the pixels: the header's texts stand out at least 4.5:1 on every
// kind's band (the initial against its holder, the number against its
// badge), an icon drawn in the band's own colour keeps a frame that stands
// out from it, and the selected first card's ring shows whole left of it.
TEST(CardPictures, EveryKindInBothThemesAtBothScales) {
  struct Shot {
    const char* name;
    bool dark;
    NativeRect placed;
  };
  const Shot shots[] = {
      {"cards-dark-100", true, {0, 708, 1920, 332}},
      {"cards-light-100", false, {0, 708, 1920, 332}},
      {"cards-dark-150", true, {1920, 542, 1920, 498}},
      {"cards-light-150", false, {1920, 542, 1920, 498}},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    auto strip = ui_test::make_strip();
    strip->set_native_geometry(shot.placed);
    strip->set(ThemeFlag::Dark, shot.dark);
    auto store = std::make_shared<ui_test::MapImageStore>();
    auto rows = ui_test::sample_cards(shot.dark, strip->scale(), *store);
    for (CardRow& row : rows) row.selected = false;
    rows[0].selected = true;
    // The image card's icon a full square of its band's own colour.
    const auto side = uint32_t(std::lround(24 * strip->scale()));
    store->images["icon/band.exe"] = ui_test::solid_image(side, side, 0xef4444);
    rows[3].app_icon = ImageKey{"icon/band.exe"};
    strip->set_image_store(store);
    strip->update_cards(rows);
    strip->set(TextProperty::CountText, "7 of 7 clips");
    ui_test::settle();
    const auto picture = strip->snapshot();
    ASSERT_TRUE(picture.has_value()) << picture.error();
    ui_test::write_picture(*picture, shot.name);
    for (size_t slot = 0; slot < rows.size(); ++slot) {
      SCOPED_TRACE(rows[slot].badge + " " + std::to_string(slot));
      QQuickItem& card = nth_card(*strip, slot);
      if (card.mapToScene({220, 0}).x() > strip->window().width()) break;  // past the 150 % window's end
      const uint32_t band = ui_test::pixel_of(*picture, child(card, "header_band"), {3, 23});
      const uint32_t holder = ui_test::pixel_of(*picture, child(card, "icon_holder"), {1.5, 12});
      const Colour kind = rows[slot].kind_colour;
      EXPECT_EQ(band, uint32_t(kind.r) << 16 | uint32_t(kind.g) << 8 | kind.b);
      EXPECT_GE(ui_test::strongest_contrast(*picture, child(card, "title_line"), band), 4.5);
      EXPECT_GE(ui_test::strongest_contrast(*picture, child(card, "meta_line"), band), 4.5);
      QQuickItem& badge = child(card, "shortcut_badge");
      EXPECT_GE(ui_test::strongest_contrast(*picture, child(card, "shortcut_number"),
                                            ui_test::pixel_of(*picture, badge, {3, 10})),
                4.5);
      if (rows[slot].has_icon) {
        const uint32_t icon = ui_test::pixel_of(*picture, child(card, "app_icon"), {10, 10});
        EXPECT_EQ(icon, 0xef4444u);
        EXPECT_GE(roziv::ui::contrast_ratio(Colour::rgb(holder), Colour::rgb(icon)), 4.5);
      } else {
        EXPECT_GE(ui_test::strongest_contrast(*picture, child(card, "app_initial"), holder), 4.5);
      }
    }
    // The ring's left edge, 2 px left of the first card at mid-height.
    QQuickItem& first = nth_card(*strip, 0);
    EXPECT_EQ(ui_test::pixel_of(*picture, first, {-2, 114}), shot.dark ? 0x60a5fau : 0x2563ebu);
  }
}

TEST(ClipCard, ThumbnailIsCentredAtItsLogicalSizeAndDrawnFromTheStore) {
  struct Case {
    float width, height;
    double x, y;
  };
  const Case cases[] = {{194.6667f, 146, 2.66665, 0}, {120, 146, 40, 0}, {200, 90, 0, 28}, {0, 0, 100, 73}};
  auto strip = ui_test::make_strip();
  auto store = std::make_shared<ui_test::MapImageStore>();
  store->images["thumb"] = ui_test::solid_image(120, 146, 0xff0000);
  strip->set_image_store(store);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    CardRow row = ui_test::card_row(1);
    row.thumbnail = ImageKey{"thumb"};
    row.thumb_width = c.width;
    row.thumb_height = c.height;
    strip->update_cards(std::span(&row, 1));
    ui_test::settle();
    QQuickItem& thumb = child(nth_card(*strip, 0), "thumbnail");
    EXPECT_NEAR(thumb.x(), c.x, 1e-4);
    EXPECT_NEAR(thumb.y(), c.y, 1e-4);
    EXPECT_NEAR(thumb.width(), c.width, 1e-4);
  }
  // Drawn pixel for pixel: the picture's red fills the 120 × 146 box.
  CardRow row = ui_test::card_row(1);
  row.thumbnail = ImageKey{"thumb"};
  row.thumb_width = 120;
  row.thumb_height = 146;
  strip->update_cards(std::span(&row, 1));
  ui_test::settle();
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value());
  const uint32_t left = 14 + 10 + 40, top = 84 + 4 + 54;
  EXPECT_EQ(ui_test::pixel_at(*picture, left + 1, top + 1), 0xff0000u);
  EXPECT_EQ(ui_test::pixel_at(*picture, left + 118, top + 144), 0xff0000u);
  EXPECT_NE(ui_test::pixel_at(*picture, left - 2, top + 70), 0xff0000u);
}

// The plain preview cuts its last line with "…"; the styled one shows at
// most 8 lines (9 in the monospace font) and no ellipsis.
TEST(ClipCard, LongPreviewsEndAsTheirKindAsks) {
  auto strip = ui_test::make_strip();
  CardRow row = ui_test::card_row(0);
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "line " + std::to_string(i) + " of a long clip\n";
  row.preview = long_text;
  strip->update_cards(std::span(&row, 1));
  ui_test::settle();
  QQuickItem& plain = child(nth_card(*strip, 0), "preview_text");
  EXPECT_TRUE(plain.property("truncated").toBool());
  EXPECT_LE(plain.property("contentHeight").toDouble(), 146);

  std::string markup;
  for (int i = 0; i < 30; ++i) markup += "line " + std::to_string(i) + "\n";
  row.has_markup = true;
  row.preview_markup = markup;
  for (const bool monospace : {false, true}) {
    row.monospace = monospace;
    strip->update_cards(std::span(&row, 1));
    ui_test::settle();
    QQuickItem& styled = child(nth_card(*strip, 0), "preview_markup");
    EXPECT_EQ(styled.property("lineCount").toInt(), monospace ? 9 : 8);
    EXPECT_EQ(styled.property("font").value<QFont>().family(), monospace ? "Consolas" : "Segoe UI");
  }
}

TEST(ClipCard, ThemeRecoloursTheCardAndItsPreviews) {
  auto strip = ui_test::make_strip();
  auto store = std::make_shared<ui_test::MapImageStore>();
  const auto rows = ui_test::sample_cards(true, 1.0f, *store);
  strip->set_image_store(store);
  strip->update_cards(rows);
  ui_test::settle();
  const auto colour = [&](size_t slot, const char* name) {
    return child(nth_card(*strip, slot), name).property("color").value<QColor>().rgba();
  };
  for (const bool dark : {true, false}) {
    strip->set(ThemeFlag::Dark, dark);
    SCOPED_TRACE(dark);
    EXPECT_EQ(colour(0, "card_body"), dark ? 0xff2a2c32u : 0xffffffffu);
    EXPECT_EQ(colour(0, "preview_text"), dark ? 0xffe8e8eau : 0xff1d1d1fu);
    EXPECT_EQ(colour(1, "selection_ring"), dark ? 0xff60a5fau : 0xff2563ebu);
    EXPECT_EQ(colour(4, "document_glyph"), dark ? 0xff9a9ca3u : 0xff686a71u);
    EXPECT_EQ(colour(5, "globe_glyph"), dark ? 0xff60a5fau : 0xff2563ebu);
    EXPECT_EQ(colour(6, "colour_text"), dark ? 0xffe8e8eau : 0xff1d1d1fu);
    EXPECT_EQ(colour(6, "swatch"), 0xff10b981u);
    EXPECT_EQ(colour(0, "header_band"), 0xff3b82f6u);
  }
}

}  // namespace

namespace {

// Scrolled by 300 px: the first card starts 66 px left of the strip, which
// cuts it; its part inside still takes clicks, and only the rows' own
// shortcuts show (none on the cut card).
TEST(ClipCard, CardPartlyOutsideTheStripIsCutAndStillClickable) {
  auto strip = ui_test::make_strip();
  strip->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip->window()));
  std::vector<CardRow> rows;
  for (int slot = 0; slot < 9; ++slot) {
    CardRow row = ui_test::card_row(0, float((slot + 1) * 234 - 300));
    if (slot > 0) row.shortcut = std::to_string(slot);
    rows.push_back(row);
  }
  strip->update_cards(rows);
  ui_test::settle();
  EXPECT_EQ(ui_test::find_child(nth_card(*strip, 0), QStringLiteral("shortcut_badge")), nullptr);
  EXPECT_EQ(child(nth_card(*strip, 1), "shortcut_number").property("text").toString(), QStringLiteral("1"));
  int clicked = -1;
  strip->on(IndexSignal::CardClicked, [&](int slot) { clicked = slot; });
  QTest::mouseClick(&strip->window(), Qt::LeftButton, {}, QPoint(14 + 20, 84 + 100));
  ui_test::settle();
  EXPECT_EQ(clicked, 0);
  // Left of the strip the window's background shows, not the card.
  const auto picture = strip->snapshot();
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(ui_test::pixel_at(*picture, 7, 84 + 100), 0x1c1d21u);
  EXPECT_EQ(ui_test::pixel_at(*picture, 14 + 20, 84 + 100), 0x2a2c32u);
}

}  // namespace

// The controller driving the real window through the Win32 stand-in: the
// bridge makes the Qt window one of the stand-in's top-level windows, so the
// controller's SetWindowPos, show, foreground and focus act on it.

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "controller_support.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/show_hide.h"
#include "tree_support.h"
#include "ui_support.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/testctl_display.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
namespace ctl = win32::testctl;

class StripController : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    setenv("ROZIV_THEME", "dark", 1);
    // A toolkit of its own (sharing the application object): stopping the
    // controller closes its poster. Its bridge publishes the screens.
    auto started = start_qt_toolkit({});
    ASSERT_TRUE(started.has_value()) << started.error();
    toolkit_ = std::move(*started);
    store_ = ui_test::open_store(dir_.path());
    auto strip = toolkit_->create_strip_window();
    ASSERT_TRUE(strip.has_value()) << strip.error();
    strip_ = static_cast<qt::QtStripView*>(strip->get());
    controller_ = std::make_unique<Controller>(*toolkit_, std::move(*strip),
                                               std::make_unique<ui_test::TestApp>(store_), ControllerOptions{});
    ui_test::settle();  // the start-up task
  }
  void TearDown() override {
    controller_.reset();
    toolkit_.reset();
    ui_test::settle();
    unsetenv("ROZIV_THEME");
    ctl::reset();
  }

  HWND hwnd() { return reinterpret_cast<HWND>(strip_->native_handle()); }
  // Where the controller placed the strip; the Qt window sits there to the
  // logical pixel.
  NativeRect placed() {
    RECT r{};
    EXPECT_TRUE(GetWindowRect(hwnd(), &r));
    return NativeRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }
  QQuickWindow& window() { return strip_->window(); }
  void show(HWND target) {
    ASSERT_TRUE(with_state([&](UiState& state) { show_strip(state, target); }));
    ui_test::settle();
  }
  // Settles until the search in flight has shown its first page.
  static void settle_search() {
    EXPECT_TRUE(ui_test::settle_until([] {
      bool pending = true;
      with_state([&](UiState& state) { pending = state.first_page_pending; });
      return !pending;
    })) << "no answer";
  }
  // Three texts copied in Notes, then a picture: the newest first.
  void add_notes_and_a_picture() {
    for (int i = 0; i < 3; ++i) {
      v2uvad::CapturedClip clip;
      clip.text = "note " + std::to_string(i);
      clip.app = v2uvad::CapturedApp{"C:\\Apps\\notes.exe", "Notes"};
      clip.captured_at = 1'700'000'000'000 + i;
      ASSERT_TRUE(store_->ingest(std::move(clip)).has_value());
    }
    v2uvad::CapturedClip picture;
    picture.image =
        v2uvad::ClipImage{v2uvad::ClipImage::Png{v2uvad::encode_png(ui_test::solid_image(40, 30, 0x336699)).value()}};
    picture.captured_at = 1'700'000'000'100;
    ASSERT_TRUE(store_->ingest(std::move(picture)).has_value());
  }
  HWND other_program(DWORD pid, RECT at) {
    HWND h = ctl::add_window({.pid = pid, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE,
                              .ex_style = 0, .owner = nullptr, .cloaked = 0});
    SetWindowPos(h, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top, SWP_NOZORDER);
    return h;
  }

  test_support::TempDir dir_;
  std::unique_ptr<UiToolkit> toolkit_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  qt::QtStripView* strip_ = nullptr;  // owned by the controller's state
  std::unique_ptr<Controller> controller_;
};

TEST_F(StripController, EmptyHistoryShowsAtTheBottomInFrontWithItsHeaderAndTheEmptyText) {
  ASSERT_NE(hwnd(), nullptr);
  EXPECT_FALSE(window().isVisible()) << "hidden again after the start-up";
  EXPECT_FALSE(strip_->get(ThemeFlag::Translucent)) << "no backdrop behind a Qt window here";
  HWND target = other_program(77, {100, 100, 900, 700});
  ctl::set_foreground_window(target);
  show(target);

  EXPECT_TRUE(window().isVisible());
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  EXPECT_EQ(window().geometry(), QRect(0, 708, 1920, 332));
  EXPECT_EQ(GetForegroundWindow(), hwnd());
  EXPECT_TRUE(window().isActive());
  EXPECT_EQ(ctl::z_order().front(), hwnd());
  EXPECT_TRUE(ui_test::find_item(window(), QStringLiteral("search_field"))->hasActiveFocus());

  const auto tree = ui_test::walk_tree(window());
  for (const char* name : {"header_row", "search_box", "search_field", "tab_row", "count_text", "more_button",
                           "add_pinboard_button", "filter_row", "date_chip", "card_strip", "empty_state"}) {
    ASSERT_TRUE(tree.contains(name)) << name;
    EXPECT_TRUE(tree.at(name).visible) << name;
  }
  const auto exposed = ui_test::walk_accessibility(window());
  ASSERT_TRUE(exposed.contains("count_text"));
  EXPECT_EQ(exposed.at("count_text").name, "0 of 0 clips");
  EXPECT_EQ(exposed.at("count_text").role, QAccessible::StaticText);
  EXPECT_EQ(exposed.at("search_field").role, QAccessible::EditableText);
  EXPECT_EQ(exposed.at("empty_state").name, NOTHING_COPIED);
  // One tab, the whole history; six kind chips and the date chip.
  const auto tabs = ui_test::find_items(window(), QStringLiteral("pinboard_tab"));
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(ui_test::find_items(window(), QStringLiteral("kind_chip")).size(), 6u);
  EXPECT_EQ(ui_test::find_item(window(), QStringLiteral("date_chip"))->property("label").toString().toStdString(),
            "Any time");

  // Centred in the card strip.
  const ui_test::Node& empty = tree.at("empty_state");
  const ui_test::Node& clip = tree.at(empty.parent);
  EXPECT_NEAR(empty.x + empty.width / 2, clip.width / 2, 0.5);
  EXPECT_NEAR(empty.y + empty.height / 2, clip.height / 2, 0.5);
}

TEST_F(StripController, EscapeRestoresThePreviousWindowFocusLossHidesWithoutRestoring) {
  HWND target = other_program(77, {100, 100, 900, 700});
  ctl::set_foreground_window(target);
  show(target);
  ASSERT_TRUE(window().isActive());

  // Escape, typed while the search field has the focus.
  QTest::keyClick(&window(), Qt::Key_Escape);
  ui_test::settle();
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(IsWindowVisible(hwnd()));
  EXPECT_EQ(GetForegroundWindow(), target);

  show(target);
  ASSERT_TRUE(window().isVisible());
  HWND clicked = other_program(78, {300, 300, 700, 500});
  ctl::set_foreground_window(clicked);  // the user clicks another program
  ui_test::settle();
  EXPECT_FALSE(window().isActive());
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(GetForegroundWindow(), clicked);
  ASSERT_TRUE(with_state([](UiState& state) { EXPECT_TRUE(state.hidden_at.has_value()); }));
}

TEST_F(StripController, TheStripFollowsItsMonitorAndTheWorkArea) {
  HWND on_second = other_program(77, {2000, 100, 2800, 700});
  show(on_second);
  EXPECT_EQ(placed(), (NativeRect{1920, 542, 1920, 498}));
  EXPECT_EQ(window().geometry(), QRect(1920, 361, 1280, 332));
  EXPECT_FLOAT_EQ(strip_->scale(), 1.5f);

  // The taskbar of the second monitor grows by 40 pixels.
  auto displays = win32::native::displays();
  ASSERT_EQ(displays.size(), 2u);
  displays[1].work.bottom -= 40;
  ctl::change_displays(displays);
  ui_test::settle();
  EXPECT_EQ(placed(), (NativeRect{1920, 502, 1920, 498}));
  EXPECT_EQ(window().geometry(), QRect(1920, 335, 1280, 332)) << "502 / 1.5, rounded";
}

// The empty strip as the user sees it, light and dark, at 100 % and 150 %.
TEST_F(StripController, EmptyStripPictures) {
  for (const char* theme : {"dark", "light"}) {
    setenv("ROZIV_THEME", theme, 1);
    for (const auto& [tag, target] : {std::pair{"100", RECT{100, 100, 900, 700}}, {"150", RECT{2000, 100, 2800, 700}}}) {
      show(other_program(77, target));
      const auto picture = strip_->snapshot();
      ASSERT_TRUE(picture.has_value()) << picture.error();
      EXPECT_EQ(picture->height, std::string(tag) == "100" ? 332u : 498u);
      ui_test::write_picture(*picture, std::string("controller-empty-") + theme + "-" + tag);
      ASSERT_TRUE(with_state([](UiState& state) { hide_strip(state, false, "esc"); }));
    }
  }
}

// The filter row driven by the user: a click on a chip filters the cards and
// changes only the two chips whose selection moved; Tab enters the chip row
// on the selected kind chip, Right moves the ring, Space toggles, Escape
// leaves; the application chip shows its icon.
TEST_F(StripController, ChipsFilterByMouseAndKeyboardWithTheRingOnTheFocusedChip) {
  add_notes_and_a_picture();
  ASSERT_TRUE(store_->save_app_icon("notes.exe", v2uvad::encode_png(ui_test::solid_image(32, 32, 0xff8800)).value()));
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    setenv("ROZIV_THEME", dark ? "dark" : "light", 1);
    HWND target = other_program(77, {100, 100, 900, 700});
    ctl::set_foreground_window(target);
    ui_test::settle();
    // The clips came after the start: as after a restore, the next show reads them.
    ASSERT_TRUE(with_state([](UiState& state) { state.recent_stale = true; }));
    show(target);
    ASSERT_TRUE(with_state([](UiState& state) {
      state.apps = rebuild_app_list(state);  // as the next hide would
      refresh_chips(state);
    }));
    ui_test::settle();
    ASSERT_TRUE(window().isActive());
    const auto cards = [&] { return strip_->facade().card_model().rows().size(); };
    ASSERT_EQ(cards(), 4u);
    const auto apps = ui_test::find_items(window(), QStringLiteral("app_chip"));
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_TRUE(apps[0]->property("has_icon").toBool());
    EXPECT_EQ(apps[0]->property("label").toString(), QStringLiteral("Notes"));

    const auto chips = ui_test::find_items(window(), QStringLiteral("kind_chip"));
    ASSERT_EQ(chips.size(), 6u);
    const auto centre = [&](QQuickItem* c) { return c->mapToScene({c->width() / 2, 13}).toPoint(); };
    QSignalSpy changed(&strip_->facade().kind_chip_model(), &QAbstractItemModel::dataChanged);
    QTest::mouseClick(&window(), Qt::LeftButton, {}, centre(chips[2]));  // Images
    settle_search();
    EXPECT_EQ(cards(), 1u);
    ASSERT_EQ(changed.count(), 2) << "All and Images, and no other chip";
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[1][0].toModelIndex().row(), 2);
    QTest::mouseClick(&window(), Qt::LeftButton, {}, centre(chips[2]));
    settle_search();
    EXPECT_EQ(cards(), 4u);

    // The keyboard: Tab, Right, Space, Escape.
    const auto press = [&](std::vector<ctl::Key> chord) {
      ctl::press_chord(chord);
      ui_test::settle();
    };
    const auto focus = [&] { return strip_->get(NumberProperty::ChipFocus); };
    press({VK_TAB});
    EXPECT_EQ(focus(), 0) << "the selected kind chip";
    press({VK_RIGHT});
    EXPECT_EQ(focus(), 1);
    auto shot = strip_->snapshot();
    ASSERT_TRUE(shot.has_value());
    ui_test::write_picture(*shot, std::string("chips-focus-") + (dark ? "dark" : "light"));
    const QPoint edge = chips[1]->mapToScene({1, 13}).toPoint();
    EXPECT_EQ(ui_test::pixel_at(*shot, uint32_t(edge.x()), uint32_t(edge.y())), dark ? 0x60a5fau : 0x2563ebu)
        << "the ring in the theme's primary colour";
    const QPoint other = chips[2]->mapToScene({1, 13}).toPoint();
    EXPECT_NE(ui_test::pixel_at(*shot, uint32_t(other.x()), uint32_t(other.y())), dark ? 0x60a5fau : 0x2563ebu);
    press({VK_SPACE});
    settle_search();
    EXPECT_EQ(cards(), 3u) << "Text";
    EXPECT_EQ(focus(), 1);
    press({VK_ESCAPE});
    EXPECT_EQ(focus(), -1);
    EXPECT_TRUE(window().isVisible()) << "Escape only left the chip row";
    EXPECT_TRUE(ui_test::find_item(window(), QStringLiteral("search_field"))->hasActiveFocus());
    // A letter typed in the chip row leaves it and reaches the search field.
    press({VK_TAB});
    press({'N'});
    EXPECT_EQ(focus(), -1);
    EXPECT_EQ(strip_->get(TextProperty::Query), "n");
    ASSERT_TRUE(with_state([](UiState& state) { hide_strip(state, false, "esc"); }));
    ui_test::settle();
  }
}

// Keys typed faster than the window answers them, posted at once through the
// stand-in: each press is decided against what the presses before it left
// (the chip row entered, the focus moved, a dialog opened), as when the same
// keys come one by one.
TEST_F(StripController, KeyBurstsActAsTheSameKeysOneByOne) {
  add_notes_and_a_picture();
  HWND target = other_program(77, {100, 100, 900, 700});
  const auto reopen = [&] {
    ASSERT_TRUE(with_state([](UiState& state) { hide_strip(state, false, "esc"); }));
    ctl::set_foreground_window(target);
    ui_test::settle();
    ASSERT_TRUE(with_state([](UiState& state) { state.recent_stale = true; }));
    show(target);
    ASSERT_TRUE(window().isActive());
  };
  // A chord pressed, or text typed; a burst posts them all before the window
  // takes any.
  struct Input {
    std::vector<ctl::Key> chord;
    std::u16string text = {};
  };
  const auto burst = [&](const std::vector<Input>& inputs) {
    for (const Input& input : inputs) input.text.empty() ? (void)ctl::press_chord(input.chord) : (void)ctl::type_text(input.text);
    ui_test::settle();
    settle_search();
  };
  const auto cards = [&] { return strip_->facade().card_model().rows().size(); };
  const auto focus = [&] { return strip_->get(NumberProperty::ChipFocus); };
  const auto kind = [&] { return DialogKind(strip_->get(NumberProperty::DialogKind)); };

  struct Case {
    const char* what;
    std::vector<Input> keys;
    int focus;
    size_t cards;
    std::string query;
  };
  const Case cases[] = {
      {"Tab Tab Space toggles the second chip", {{{VK_TAB}}, {{VK_TAB}}, {{VK_SPACE}}}, 1, 3, ""},
      {"Tab Right Space likewise", {{{VK_TAB}}, {{VK_RIGHT}}, {{VK_SPACE}}}, 1, 3, ""},
      {"Escape after Tab only leaves the chip row", {{{VK_TAB}}, {{VK_RIGHT}}, {{VK_ESCAPE}}}, -1, 4, ""},
      {"a letter after Tab leaves the chip row and is typed", {{{VK_TAB}}, {{'N'}}, {{'O'}}}, -1, 3, "no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    burst(c.keys);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(focus(), c.focus);
    EXPECT_EQ(cards(), c.cards);
    EXPECT_EQ(strip_->get(TextProperty::Query), c.query);
  }

  // Dialogs: a rename typed and saved in one burst; a dialog opened and
  // closed by Escape in one; the menu's About and keys that must not reach the
  // search field behind it.
  reopen();
  burst({{{VK_CONTROL, 'R'}}, {{}, u"Invoice"}, {{VK_RETURN}}});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_EQ(strip_->get(TextProperty::Notice), "Renamed");
  EXPECT_EQ(strip_->facade().card_model().rows().at(0).title, "Invoice");
  EXPECT_EQ(strip_->get(TextProperty::Query), "");
  burst({{{VK_CONTROL, 'R'}}, {{'X'}}, {{VK_ESCAPE}}, {{'Y'}}});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_TRUE(window().isVisible()) << "Escape closed only the dialog";
  EXPECT_EQ(strip_->get(TextProperty::Query), "y") << "the key after Escape is the search field's";
  reopen();
  burst({{{VK_APPS}}, {{'3'}}, {{'X'}}});
  EXPECT_EQ(kind(), DialogKind::About);
  burst({{{'X'}}, {{VK_RETURN}}, {{VK_ESCAPE}}});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_EQ(strip_->get(TextProperty::Query), "");
  EXPECT_FALSE(window().isVisible()) << "the Escape after the dialog closed hides the strip";
}

// The dialogs as the user drives them, keys through the stand-in and the
// mouse on the real window: rename, a new pinboard in the swatch chosen with
// Down, its tab edited by a double click, a pin picker of nine pinboards
// whose every row shows when highlighted, and the menu's erase and About.
TEST_F(StripController, DialogsByKeyboardAndMouse) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    v2uvad::CapturedClip clip;
    clip.text = "clip " + std::to_string(i);
    clip.captured_at = 1'700'000'000'000 + i;
    ids.push_back(store_->ingest(std::move(clip)).value()->id);
  }
  HWND target = other_program(77, {100, 100, 900, 700});
  ctl::set_foreground_window(target);
  ui_test::settle();
  ASSERT_TRUE(with_state([](UiState& state) { state.recent_stale = true; }));
  show(target);
  const auto press = [&](std::vector<ctl::Key> chord) {
    ctl::press_chord(chord);
    ui_test::settle();
  };
  const auto kind = [&] { return DialogKind(strip_->get(NumberProperty::DialogKind)); };
  const auto item = [&](const char* name) { return ui_test::find_item(window(), QString::fromLatin1(name)); };
  const auto click = [&](QQuickItem* at) {
    ASSERT_NE(at, nullptr);
    QTest::mouseClick(&window(), Qt::LeftButton, {}, at->mapToScene({at->width() / 2, at->height() / 2}).toPoint());
    ui_test::settle();
  };

  // Ctrl+R, "Invoice", Enter: the card's footer and the notice.
  press({VK_CONTROL, 'R'});
  ASSERT_EQ(kind(), DialogKind::TextInput);
  EXPECT_TRUE(item("dialog_field")->hasActiveFocus());
  ctl::type_text(u"Invoice");
  press({VK_RETURN});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_EQ(strip_->get(TextProperty::Notice), "Renamed");
  const auto footers = ui_test::find_items(window(), QStringLiteral("footer_line"));
  ASSERT_FALSE(footers.empty());
  EXPECT_EQ(footers[0]->property("text").toString(), QStringLiteral("Invoice"));
  EXPECT_TRUE(item("search_field")->hasActiveFocus()) << "the focus back in the search field";

  // The add-pinboard button, Down twice, Enter: with no pinboard yet the
  // dialog starts on swatch 0, so the third swatch.
  click(item("add_pinboard_button"));
  ASSERT_EQ(kind(), DialogKind::TextInput);
  press({VK_DOWN});
  press({VK_DOWN});
  EXPECT_EQ(strip_->get(NumberProperty::DialogColour), 2);
  press({VK_RETURN});
  ASSERT_EQ(kind(), DialogKind::None);
  settle_search();
  const auto tabs = ui_test::find_items(window(), QStringLiteral("pinboard_tab"));
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_TRUE(tabs[1]->property("row").value<QObject*>()->property("selected").toBool());
  const QColor dot = ui_test::find_child(*tabs[1], QStringLiteral("tab_dot"))->property("color").value<QColor>();
  EXPECT_EQ(dot, QColor(0xec4899));
  QTest::mouseDClick(&window(), Qt::LeftButton, {}, tabs[1]->mapToScene({tabs[1]->width() / 2, 15}).toPoint());
  ui_test::settle();
  EXPECT_EQ(kind(), DialogKind::TextInput);
  EXPECT_EQ(strip_->get(TextProperty::DialogTitle), "Edit pinboard");
  EXPECT_EQ(strip_->get(TextProperty::DialogInput), "New pinboard");
  press({VK_ESCAPE});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_TRUE(window().isVisible()) << "Escape closed only the dialog";
  click(tabs[0]);  // back to the whole history
  settle_search();

  // Eight more pinboards: the picker of nine, every highlighted row inside
  // the panel, the digit 3 pins to the third.
  for (int i = 2; i <= 9; ++i) {
    ASSERT_TRUE(store_->create_pinboard("Board " + std::to_string(i), v2uvad::Color{0x10, 0xb9, 0x81}).has_value());
  }
  ASSERT_TRUE(with_state([](UiState& state) { reload_pinboards(state); }));
  press({VK_CONTROL, 'P'});
  ASSERT_EQ(kind(), DialogKind::Chooser);
  const auto rows = ui_test::find_items(window(), QStringLiteral("choice_item"));
  ASSERT_EQ(rows.size(), 10u);
  QQuickItem* panel = item("dialog_panel");
  QQuickItem* list = item("choice_list");
  const auto in_window = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(strip_->get(NumberProperty::ChoiceIndex), i);
    const QRectF row = in_window(rows[size_t(i)]);
    EXPECT_GE(row.top(), in_window(list).top() - 1e-3);
    EXPECT_LE(row.bottom(), in_window(list).bottom() + 1e-3);
    EXPECT_LE(in_window(panel).bottom(), window().height());
    press({VK_DOWN});
  }
  EXPECT_LE(in_window(item("primary_button")).bottom(), in_window(panel).bottom());
  press({'3'});
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_EQ(strip_->get(TextProperty::Notice), "Pinned to Board 3");

  // The menu, "Erase history…", Erase: only the pinned card stays.
  click(item("more_button"));
  ASSERT_EQ(kind(), DialogKind::Chooser);
  press({'4'});
  ASSERT_EQ(kind(), DialogKind::Confirmation);
  EXPECT_EQ(strip_->get(TextProperty::DialogMessage),
            "This deletes the 2 clips that are not on a pinboard. Pinboards and their items stay. It can't be undone.");
  press({VK_RETURN});
  settle_search();
  EXPECT_EQ(strip_->get(TextProperty::Notice), "Erased 2 clips");
  EXPECT_EQ(strip_->facade().card_model().rows().size(), 1u);

  // About: only the Close button.
  press({VK_APPS});
  ASSERT_EQ(kind(), DialogKind::Chooser);
  press({'3'});
  ASSERT_EQ(kind(), DialogKind::About);
  EXPECT_EQ(item("cancel_button"), nullptr);
  EXPECT_EQ(item("secondary_button"), nullptr);
  ASSERT_NE(item("primary_button"), nullptr);
  EXPECT_EQ(ui_test::find_child(*item("primary_button"), QStringLiteral("button_label"))->property("text").toString(),
            QStringLiteral("Close"));
  press({'X'});
  EXPECT_EQ(strip_->get(TextProperty::Query), "") << "nothing reaches the field behind the dialog";
  press({VK_RETURN});
  EXPECT_EQ(kind(), DialogKind::None);
}

}  // namespace

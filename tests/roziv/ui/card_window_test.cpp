// The cards as the user sees them: the controller over a store of its own
// driving the real window through the Win32 stand-in, at 100 % on the first
// screen and 150 % on the second.

#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "base/clock.h"
#include "controller_support.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/image_cache.h"
#include "roziv/ui/show_hide.h"
#include "test_support/stand_in.h"
#include "tree_support.h"
#include "ui_support.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
namespace ctl = win32::testctl;

// The rectangles of the application window that show places, given as edges, so each is 800 by
// 600. The left edge picks the screen: 100 lies on the first, where the tests expect scale 1, and
// 2000 lies past the first screen's 1920 pixels, where they expect 1.5.
constexpr RECT FIRST_SCREEN{100, 100, 900, 700};
constexpr RECT SECOND_SCREEN{2000, 100, 2800, 700};

// A test fills the store first, then calls start, then show; later changes to the state go through
// rebuild, which draws the cards anew. The fixture and the controller's app share one store, so a
// test can also change clips behind a running controller. The drawn result is read back from the
// window's item tree, by object name.
class CardWindow : public test_support::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // The variable belongs to the whole process, so TearDown removes it again; otherwise it would
    // leak into the tests that run after this one.
    setenv("ROZIV_THEME", "dark", 1);
    store_ = ui_test::open_store(dir_.path());
  }
  void TearDown() override {
    controller_.reset();
    toolkit_.reset();
    ui_test::settle();
    unsetenv("ROZIV_THEME");
    StandInTest::TearDown();
  }
  // The controller starts over the store as it is now.
  void start() {
    auto started = start_qt_toolkit({});
    ASSERT_TRUE(started.has_value()) << started.error();
    toolkit_ = std::move(*started);
    auto strip = toolkit_->create_strip_window();
    ASSERT_TRUE(strip.has_value()) << strip.error();
    // The pointer is taken before the window moves into the controller, since the moved-from strip
    // is empty afterwards. The move passes on ownership and leaves the window object where it is,
    // so strip_ stays valid as long as the controller keeps it.
    strip_ = static_cast<qt::QtStripView*>(strip->get());
    controller_ = std::make_unique<Controller>(*toolkit_, std::move(*strip),
                                               std::make_unique<ui_test::TestApp>(store_), ControllerOptions{});
    ui_test::settle();
  }
  // Puts a new visible window at the given place and shows the strip for it. The window stays
  // after hide, so a test that shows the strip several times leaves several behind, each with its
  // own handle.
  void show(RECT at) {
    HWND h = ctl::add_window({.pid = 77, .class_name = u"Notepad", .title = u"notes", .style = WS_VISIBLE,
                              .ex_style = 0, .owner = nullptr, .cloaked = 0});
    // SetWindowPos takes a size where RECT holds edges, hence the subtractions: 900 - 100 gives a
    // width of 800. SWP_NOZORDER makes it ignore the null insert-after handle.
    SetWindowPos(h, nullptr, at.left, at.top, at.right - at.left, at.bottom - at.top, SWP_NOZORDER);
    ASSERT_TRUE(with_state([&](UiState& state) { show_strip(state, h); }));
    ui_test::settle();
  }
  void hide() {
    ASSERT_TRUE(with_state([](UiState& state) { hide_strip(state, false, "esc"); }));
    ui_test::settle();
  }
  // Runs `change` on the state, then rebuilds the cards.
  void rebuild(const std::function<void(UiState&)>& change) {
    // The change and the rebuild share one with_state call, so the cards are built from the state
    // just as the change left it. Settling follows outside that call, before the test looks at the
    // items.
    ASSERT_TRUE(with_state([&](UiState& state) {
      change(state);
      rebuild_cards(state);
    }));
    ui_test::settle();
  }
  // Stores a clip and returns its id, or 0 if that failed. A captured_at of 0 counts as unset and
  // is filled in: the first clip lies 19,999 ms back, the second 19,998, so two calls within the
  // same millisecond still get different, rising times. A test that needs exact times sets its
  // own.
  int64_t add(v2uvad::CapturedClip clip) {
    // Seconds ago, in the order of the calls.
    if (clip.captured_at == 0) clip.captured_at = base::now_ms() - 20'000 + ++added_;
    auto outcome = store_->ingest(std::move(clip));
    // The outcome can fail as a whole or succeed and hold no clip, and both count as an error
    // here. EXPECT is used since gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns an id.
    EXPECT_TRUE(outcome && outcome->has_value());
    return outcome && outcome->has_value() ? (*outcome)->id : 0;
  }
  int64_t add_text(std::string text, std::optional<v2uvad::CapturedApp> app = std::nullopt) {
    v2uvad::CapturedClip clip;
    clip.text = std::move(text);
    clip.app = std::move(app);
    return add(std::move(clip));
  }
  // The icon is filed under the bare file name, while clips carry the full path: an icon saved for
  // paint.exe turns up on the card of a clip from C:\Apps\paint.exe.
  void save_icon(const std::string& exe, uint32_t rgb) {
    auto png = v2uvad::encode_png(ui_test::solid_image(48, 48, rgb));
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(store_->save_app_icon(exe, *png).has_value());
  }
  // The cards in the window now, left to right by slot. Fetch them again after each show or
  // rebuild, as cards that leave the strip are no longer found in the window.
  std::vector<QQuickItem*> cards() { return ui_test::find_items(strip_->window(), QStringLiteral("clip_card")); }
  static std::string text_of(QQuickItem& card, const char* name) {
    QQuickItem* item = ui_test::find_child(card, QString::fromLatin1(name));
    return item ? item->property("text").toString().toStdString() : "<none>";
  }
  std::string count_text() {
    return ui_test::find_item(strip_->window(), QStringLiteral("count_text"))->property("text").toString().toStdString();
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the
  // fixture's hold on the store opened inside it.
  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_;
  std::unique_ptr<UiToolkit> toolkit_;
  qt::QtStripView* strip_ = nullptr;  // owned by the controller's state
  std::unique_ptr<Controller> controller_;
  // Starts at 0 for each test, because gtest builds a new fixture object every time.
  int added_ = 0;
};

// A text, a 480 × 360 image and a link: three cards with their badges, the
// thumbnail fitted and centred, the host lower-cased, the numbers 1 to 3,
// and the trees and names assistive technology reads, at both scales.
TEST_F(CardWindow, TextImageAndLinkShowAsThreeCardsAtBothScales) {
  // An icon is saved for Paint and none for notepad, so the image card must show app_icon and the
  // text card the initial N.
  save_icon("paint.exe", 0xef4444);
  add_text("Meeting moved to Thursday", v2uvad::CapturedApp{"C:\\Windows\\notepad.exe", "notepad"});
  v2uvad::CapturedClip image;
  image.image = v2uvad::ClipImage{ui_test::gradient_image(480, 360)};
  image.app = v2uvad::CapturedApp{"C:\\Apps\\paint.exe", "Paint"};
  add(std::move(image));
  add_text("https://User@Docs.Example.COM:8080/guide?x=1");
  start();

  // What one card must look like. Both lists are checked in both directions: something missing
  // fails, and so does a part or an exposed name that is not listed.
  struct Expect {
    const char* badge;
    std::set<std::string> parts;  // the conditional parts present
    std::map<std::string, std::pair<QAccessible::Role, std::string>> exposed;
  };
  // Newest first, so the reverse of the order of adding. The link has no application: its meta
  // line is the age alone and its initial comes from the label, L for Link. Its host drops the
  // user and the port, while link_text keeps the address as copied. The text's footer counts 7 + 5
  // + 2 + 8 letters and 3 spaces, 25 characters.
  const Expect expected[] = {
      {"Link",
       {"app_initial", "shortcut_badge", "link_column", "link_text"},
       {{"title_line", {QAccessible::StaticText, "Link"}},
        {"meta_line", {QAccessible::StaticText, "Just now"}},
        {"footer_line", {QAccessible::StaticText, "Ctrl+O opens it"}},
        {"shortcut_number", {QAccessible::StaticText, "1"}},
        {"app_initial", {QAccessible::StaticText, "L"}},
        {"globe_glyph", {QAccessible::StaticText, "\ue774"}},
        {"host_text", {QAccessible::StaticText, "docs.example.com"}},
        {"link_text", {QAccessible::StaticText, "https://User@Docs.Example.COM:8080/guide?x=1"}}}},
      {"Image",
       {"app_icon", "shortcut_badge", "thumbnail"},
       {{"title_line", {QAccessible::StaticText, "Image"}},
        {"meta_line", {QAccessible::StaticText, "Paint  \u00b7  Just now"}},
        {"footer_line", {QAccessible::StaticText, "480 \u00d7 360"}},
        {"shortcut_number", {QAccessible::StaticText, "2"}},
        {"app_icon", {QAccessible::Graphic, ""}},
        {"thumbnail", {QAccessible::Graphic, ""}}}},
      {"Text",
       {"app_initial", "shortcut_badge", "preview_text"},
       {{"title_line", {QAccessible::StaticText, "Text"}},
        {"meta_line", {QAccessible::StaticText, "notepad  \u00b7  Just now"}},
        {"footer_line", {QAccessible::StaticText, "25 characters"}},
        {"shortcut_number", {QAccessible::StaticText, "3"}},
        {"app_initial", {QAccessible::StaticText, "N"}},
        {"preview_text", {QAccessible::StaticText, "Meeting moved to Thursday"}}}},
  };
  const char* const every_part[] = {"app_initial", "app_icon", "pin_ring", "shortcut_badge", "preview_text",
                                    "preview_markup", "thumbnail", "file_list_row", "link_column", "link_text",
                                    "link_markup", "colour_column"};
  // Both passes use the same controller and store, so the second also covers a strip that is
  // hidden and shown again at another scale.
  for (const auto& [screen, scale] : {std::pair{FIRST_SCREEN, 1.0f}, std::pair{SECOND_SCREEN, 1.5f}}) {
    SCOPED_TRACE(scale);
    show(screen);
    ASSERT_FLOAT_EQ(strip_->scale(), scale);
    const auto shown = cards();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(count_text(), "3 of 3 clips");
    for (size_t slot = 0; slot < 3; ++slot) {
      const Expect& want = expected[slot];
      SCOPED_TRACE(want.badge);
      QQuickItem& card = *shown[slot];
      // A card is 220 wide with a gap of 14, so the slots start at 0, 234 and 468. These are
      // logical pixels, the same at both scales.
      EXPECT_DOUBLE_EQ(card.x(), slot * 234.0);
      const auto tree = ui_test::walk_tree(card);
      for (const char* part : every_part) {
        EXPECT_EQ(tree.contains(part), want.parts.contains(part)) << part;
      }
      const auto exposed = ui_test::walk_accessibility(card);
      for (const auto& [name, role_name] : want.exposed) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(exposed.contains(name));
        EXPECT_EQ(exposed.at(name).role, role_name.first);
        EXPECT_EQ(exposed.at(name).name, role_name.second);
      }
      for (const auto& [name, got] : exposed) {
        if (!want.exposed.contains(name)) ADD_FAILURE() << "exposed: " << name;
      }
    }
    // The thumbnail: 480 × 360 fitted into 200 × 146 and centred, drawn from
    // pixels made for this scale.
    const ui_test::Node thumb = ui_test::walk_tree(*shown[1]).at("thumbnail");
    // The height limits the fit: 146 / 360 is about 0.406, less than 200 / 480 at about 0.417. The
    // width becomes about 194.67, which leaves about 2.67 on each side. Half a pixel of tolerance
    // leaves room for rounding the picture to whole pixels.
    EXPECT_NEAR(thumb.width, 480.0 * 146 / 360, 0.5);
    EXPECT_NEAR(thumb.height, 146, 0.5);
    EXPECT_NEAR(thumb.x, (200 - thumb.width) / 2, 1e-3);
    EXPECT_NEAR(thumb.y, 0, 1e-3);
    // The second pass would catch an image cache still at the first screen's scale.
    ASSERT_TRUE(with_state([&](UiState& state) {
      const std::string key = ui_test::find_child(*shown[1], QStringLiteral("thumbnail"))
                                  ->property("source").toUrl().toString().toStdString();
      EXPECT_NE(key.find("thumb"), std::string::npos) << key;
      EXPECT_EQ(state.images->scale(), scale);
    }));
    const auto picture = strip_->snapshot();
    ASSERT_TRUE(picture.has_value());
    // The middle of the thumbnail shows the gradient's blue, not the card.
    const uint32_t cx = uint32_t((14 + 234 + 10 + 100) * scale), cy = uint32_t((84 + 4 + 54 + 73) * scale);
    // The mask keeps the blue channel. The dark card body, 0x2a2c32, has a blue of 50, so 200
    // tells the picture from the card.
    EXPECT_EQ(ui_test::pixel_at(*picture, cx, cy) & 0xff, 200u);
    hide();
  }
}

// Scrolled by 300 px over 20 clips: the first card drawn is result 1, cut
// at the strip's edge; the numbers start at result 2, the first whole card.
TEST_F(CardWindow, ScrolledCardsAreNumberedFromTheFirstWholeCard) {
  for (int i = 0; i < 20; ++i) add_text("clip " + std::to_string(i));
  start();
  show(FIRST_SCREEN);
  rebuild([](UiState& state) { state.scroll_x = 300; });
  const auto shown = cards();
  // 300 … 2192 covers results 1 to 9; the ninth number belongs to result 10,
  // which is not drawn.
  ASSERT_EQ(shown.size(), 9u);
  // Result 0 ends at 220, before the scroll position, and is not drawn. Result 1 starts at 234 and
  // so lands at -66, with its right part still inside the strip.
  EXPECT_DOUBLE_EQ(shown[0]->x(), 234 - 300);
  EXPECT_EQ(text_of(*shown[0], "preview_text"), "clip 18");
  EXPECT_EQ(text_of(*shown[0], "shortcut_number"), "<none>");
  // Slot s holds result s + 1. Clip 19 is result 0, so slot 1 shows clip 17 and slot 8 shows clip
  // 10. That last card spans 2106 to 2326 and is cut at 2192, yet it carries the number 8: a cut
  // on the right does not cost a card its number.
  for (size_t slot = 1; slot < shown.size(); ++slot) {
    EXPECT_EQ(text_of(*shown[slot], "shortcut_number"), std::to_string(slot)) << slot;
    EXPECT_EQ(text_of(*shown[slot], "preview_text"), "clip " + std::to_string(18 - slot));
  }
}

// 450 clips: scrolling to the end pages them in, 200 at a time; clips that
// retention removes while they are listed leave no blank card.
TEST_F(CardWindow, ScrollingToTheEndPagesInAndExpiredClipsLeaveNoBlankCard) {
  // The 21st to 25th newest were last used long ago: retention takes them.
  constexpr int64_t now = 1'700'000'000'000;
  // Clips 425 to 429 get a time 100 seconds before the rest. That does not move them in the list,
  // which follows the order of adding: clip 0 is still expected at the very end.
  for (int i = 0; i < 450; ++i) {
    v2uvad::CapturedClip clip;
    clip.text = "clip " + std::to_string(i);
    clip.captured_at = i >= 425 && i < 430 ? now - 100'000 : now + i;
    add(std::move(clip));
  }
  start();
  show(FIRST_SCREEN);
  EXPECT_EQ(count_text(), "200+ of 450 clips");
  // Each scroll past the end asks for one more page: 200, then 400, then the remaining 50, when
  // the plus sign goes. The page arrives later, so the count is polled, with settle letting queued
  // work run between looks.
  for (const char* want : {"400+ of 450 clips", "450 of 450 clips"}) {
    rebuild([](UiState& state) { state.scroll_x = 1e9f; });
    EXPECT_TRUE(QTest::qWaitFor([&] {
      ui_test::settle();
      return count_text() == want;
    })) << count_text();
  }
  // The list has grown since the last scroll, so its end has moved and has to be scrolled to
  // again.
  rebuild([](UiState& state) { state.scroll_x = 1e9f; });
  ASSERT_TRUE(with_state([](UiState& state) {
    EXPECT_EQ(state.result_ids.size(), 450u);
    EXPECT_FALSE(state.loading_more);
  }));
  const auto last = cards();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(text_of(*last.back(), "preview_text"), "clip 0");

  // Hidden, the strip keeps the first page of the recent list; retention
  // removes five of its clips that were never loaded, and the user scrolls
  // to them after the next show.
  hide();
  // The cutoff lies between the two groups of times: the five at now - 100,000 fall before it, the
  // others at now or later do not. A store error turns into 0 and fails the comparison.
  ASSERT_EQ(store_->expire_clips(now - 50'000).value_or(0), 5u);
  show(FIRST_SCREEN);
  EXPECT_EQ(count_text(), "200+ of 450 clips") << "not known before they are loaded";
  // Twenty pitches put the 21st entry at the left edge, just where the expired clips 429 to 425
  // were listed. The next one left is clip 424, and both counts drop by five.
  rebuild([](UiState& state) { state.scroll_x = 20 * CARD_PITCH; });
  EXPECT_EQ(count_text(), "195+ of 445 clips");
  const auto shown = cards();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(text_of(*shown[0], "preview_text"), "clip 424");
  for (QQuickItem* card : shown) EXPECT_NE(text_of(*card, "title_line"), "") << "a blank card";
  ASSERT_TRUE(with_state([](UiState& state) {
    // The kept list of recent clips must lose the five ids as well, not just the cards drawn from
    // it.
    EXPECT_EQ(state.recent_ids.size(), 195u);
    EXPECT_EQ(state.total_clips, 445u);
  }));
}

// Sixteen pinboards do not fit the header at 150 %: Ctrl+Right walks every
// tab into view and round to the Clipboard tab, Ctrl+Left from there to the
// last pinboard, each pressed through the stand-in's keyboard.
TEST_F(CardWindow, CtrlRightAndLeftBringTheSelectedTabIntoView) {
  for (int i = 1; i <= 16; ++i) {
    ASSERT_TRUE(store_->create_pinboard("Pinboard number " + std::to_string(i), v2uvad::Color{0x3b, 0x82, 0xf6}));
  }
  add_text("Meeting moved to Thursday");
  start();
  show(SECOND_SCREEN);
  QQuickItem* view_item = ui_test::find_item(strip_->window(), QStringLiteral("tab_view"));
  QQuickItem* row_item = ui_test::find_item(strip_->window(), QStringLiteral("tab_row"));
  ASSERT_TRUE(view_item && row_item);
  QQuickItem &view = *view_item, &row = *row_item;
  // If all tabs fitted, none would ever need bringing into view and the checks below would prove
  // nothing.
  ASSERT_GT(row.width(), view.width());
  // The index of the selected tab, 0 for the Clipboard tab and 1 to 16 for the pinboards, or -1
  // while none is selected, which keeps settle_until waiting.
  const auto selected = [&]() -> int {
    const auto tabs = ui_test::find_items(strip_->window(), QStringLiteral("pinboard_tab"));
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i]->property("selected").toBool()) return int(i);
    }
    return -1;
  };
  const auto expect_in_view = [&](int tab) {
    QQuickItem& t = *ui_test::find_items(strip_->window(), QStringLiteral("pinboard_tab")).at(size_t(tab));
    // Mapping into the view takes the row's scrolling into account, so 0 is the view's left edge.
    // The small tolerance absorbs floating-point error.
    const double left = t.mapToItem(&view, QPointF(0, 0)).x();
    EXPECT_GE(left, -1e-6) << tab;
    EXPECT_LE(left + t.width(), view.width() + 1e-6) << tab;
  };
  const HWND strip = reinterpret_cast<HWND>(strip_->native_handle());
  // Starts from the Clipboard tab; the 17th press wraps from the last pinboard back to 0.
  for (int want : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}) {
    EXPECT_EQ(ctl::press_chord({VK_CONTROL, VK_RIGHT}), strip);
    ASSERT_TRUE(ui_test::settle_until([&] { return selected() == want; })) << want;
    expect_in_view(want);
  }
  EXPECT_EQ(ctl::press_chord({VK_CONTROL, VK_LEFT}), strip);
  ASSERT_TRUE(ui_test::settle_until([&] { return selected() == 16; }));
  expect_in_view(16);
}

// Every kind of card as the user sees it, dark and light, at 100 % and
// 150 %, with a search that highlights its matches in the second set.
TEST_F(CardWindow, PicturesOfEveryKind) {
  save_icon("code.exe", 0x2563eb);
  save_icon("explorer.exe", 0xf59e0b);
  // Added oldest first, so the cards appear in reverse: the colour comes last and the invoice
  // mail, added at the end, comes first.
  add_text("#10b981");
  add_text("https://www.Example.com/docs/getting-started?ref=card#install");
  v2uvad::CapturedClip files;
  files.files = std::vector<std::string>{"C:\\Users\\ana\\Documents\\Invoice 4471.pdf", "C:\\Users\\ana\\Pictures\\",
                                         "C:\\Users\\ana\\Desktop\\notes.txt", "D:\\backup\\2024\\march.zip",
                                         "C:\\tmp\\a.log", "C:\\tmp\\b.log", "C:\\tmp\\c.log"};
  files.app = v2uvad::CapturedApp{"C:\\Windows\\explorer.exe", "File Explorer"};
  add(std::move(files));
  v2uvad::CapturedClip image;
  image.image = v2uvad::ClipImage{ui_test::gradient_image(480, 360)};
  add(std::move(image));
  v2uvad::CapturedClip rich;
  rich.text = "Agenda\n1. Budget review\n2. Hiring plan for the autumn\n3. Office move & parking";
  rich.html = "Version:0.9\r\nStartHTML:0\r\nEndHTML:0\r\nStartFragment:0\r\nEndFragment:0\r\n<b>Agenda</b>";
  rich.app = v2uvad::CapturedApp{"C:\\Office\\winword.exe", "Word"};
  const int64_t rich_id = add(std::move(rich));
  add_text("fn invoice_total(items: &[Item]) -> u64 {\n    items.iter().map(|i| i.price).sum()\n}\n",
           v2uvad::CapturedApp{"C:\\Apps\\code.exe", "Visual Studio Code"});
  add_text("Invoice 4471 for March is attached. Please check the totals on page 2 before Friday, and send the "
           "signed copy back to accounts@example.com.\n\nThanks, Ana",
           v2uvad::CapturedApp{"C:\\Windows\\notepad.exe", "notepad"});
  // The title and the pinboard are set through the clip's id before the start, so the first
  // picture already has them.
  ASSERT_TRUE(store_->rename_clip(rich_id, std::string_view("Meeting notes")).has_value());
  auto pinboard = store_->create_pinboard("Work", v2uvad::Color{0xec, 0x48, 0x99});
  ASSERT_TRUE(pinboard.has_value());
  ASSERT_TRUE(store_->set_pinboard(rich_id, *pinboard).has_value());
  start();

  for (const char* theme : {"dark", "light"}) {
    // Set while the strip is hidden, ahead of the show that is to be pictured in this theme.
    setenv("ROZIV_THEME", theme, 1);
    for (const auto& [tag, screen] : {std::pair{"100", FIRST_SCREEN}, std::pair{"150", SECOND_SCREEN}}) {
      show(screen);
      // 1252 logical pixels at 150 % hold six cards: the seventh is
      // pictured scrolled to the end.
      const std::vector<std::string> all = {"Text", "Code", "Text", "Image", "Files", "Link", "Color"};
      const auto kinds = cards();
      // Seven cards need 7 * 234 - 14 = 1624 logical pixels, which fit at 100 %. At 150 % the
      // sixth starts at 1170 and is cut at 1252, and the seventh would start at 1404.
      ASSERT_EQ(kinds.size(), std::string(tag) == "100" ? 7u : 6u);
      for (size_t slot = 0; slot < kinds.size(); ++slot) EXPECT_EQ(text_of(*kinds[slot], "title_line"), all[slot]);
      auto picture = strip_->snapshot();
      ASSERT_TRUE(picture.has_value()) << picture.error();
      ui_test::write_picture(*picture, std::string("card-kinds-") + theme + "-" + tag);
      if (std::string(tag) == "150") {
        rebuild([](UiState& state) { state.scroll_x = 1e9f; });
        EXPECT_EQ(text_of(*cards().back(), "title_line"), "Color");
        picture = strip_->snapshot();
        ASSERT_TRUE(picture.has_value()) << picture.error();
        ui_test::write_picture(*picture, std::string("card-kinds-end-") + theme + "-" + tag);
        rebuild([](UiState& state) { state.scroll_x = 0; });
      }

      // The cached cards were made without a query, so they are dropped for the rebuild to make
      // them with highlights. The first card, the mail that begins with "Invoice", then has a
      // styled preview although the query is in lower case.
      rebuild([](UiState& state) {
        state.query = "invoice";
        state.card_cache.clear();
      });
      EXPECT_NE(text_of(*cards()[0], "preview_markup"), "<none>");
      picture = strip_->snapshot();
      ASSERT_TRUE(picture.has_value()) << picture.error();
      ui_test::write_picture(*picture, std::string("card-kinds-highlighted-") + theme + "-" + tag);
      // The next pass expects every kind from the first slot on again, so neither the query nor a
      // scroll position may last into the next show.
      hide();
    }
  }
}

}  // namespace

// The controller against the fake window: placement, start-up, showing and
// hiding, the state slot, the environment switches and the shutdown order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "controller_fixture.h"
#include "controller_support.h"
#include "d2idu/formats.h"
#include "fake_ui.h"
#include "roziv/log_capture.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/controller.h"
#include "roziv/ui/placement.h"
#include "roziv/ui/search_thread.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "test_support/threads.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"
#include "win32/testctl_display.h"
#include "win32/windows.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;
namespace ctl = win32::testctl;
using ui_test::ControllerTest;

// The strip is 332 pixels high at 96 dpi, scales by dpi / 96 and rests on the bottom edge of the
// work area: at 144 dpi it is 332 × 1.5 = 498 high and starts at 1040 − 498 = 542. A lower work
// area cuts the height, down to 0 for an empty one.
TEST(StripPlacement, StripSitsOnTheBottomOfTheWorkAreaAtItsDpi) {
  // An area is given by its edges (left, top, right, bottom) and dpi, the wanted rectangle by
  // left, top, width and height, so a monitor from 1920 to 3840 gives left 1920, width 1920.
  struct Case {
    WorkArea area;
    NativeRect want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040, 96}, {0, 708, 1920, 332}},
      {{0, 0, 1920, 1040, 144}, {0, 542, 1920, 498}},
      {{0, 0, 1920, 1040, 120}, {0, 625, 1920, 415}},       // 332 × 1.25
      {{1920, 0, 3840, 1040, 144}, {1920, 542, 1920, 498}},  // a second monitor
      {{0, 40, 1920, 1080, 96}, {0, 748, 1920, 332}},       // taskbar at the top
      {{0, 0, 1280, 300, 96}, {0, 0, 1280, 300}},           // lower than the strip: its height
      {{0, 0, 800, 0, 96}, {0, 0, 800, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_rect(c.area), c.want) << c.area.dpi << " " << c.area.bottom;
  }
  // Converting a double that is NaN or out of range to an integer is undefined in C++, so the
  // function has to settle these values itself: 0 for NaN, the nearest int32_t limit for the
  // others.
  EXPECT_EQ(strip_height_px(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(strip_height_px(1e30), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(strip_height_px(-1e30), std::numeric_limits<int32_t>::min());
}

TEST(UiEnvironment, SwitchesAcceptOnlyTheirExactValues) {
  EXPECT_FALSE(trim_requested("0"));
  for (const char* on : {"", "00", "false", " 0"}) EXPECT_TRUE(trim_requested(on)) << on;
  EXPECT_TRUE(trim_requested(std::nullopt));

  // In the checks of "dark" and "light" the system answers the opposite of the variable, so a pass
  // shows that the variable won. With "Light" and "Dark" the result equals the system's answer
  // instead.
  const auto system_dark = [] { return true; };
  const auto system_light = [] { return false; };
  EXPECT_TRUE(detect_dark_theme("dark", system_light));
  EXPECT_FALSE(detect_dark_theme("light", system_dark));
  EXPECT_TRUE(detect_dark_theme("Light", system_dark)) << "case counts: the system decides";
  EXPECT_FALSE(detect_dark_theme("Dark", system_light));
  EXPECT_TRUE(detect_dark_theme(std::nullopt, system_dark));
}

// A scale from the environment draws the pictures; one outside the range
// would give empty pictures or endless geometry.
TEST(UiEnvironment, ScaleOverrideIsFiniteWithinHalfToFourElseOneWithAWarning) {
  struct Case {
    const char* text;
    float want;
    bool warned;
  };
  // Both ends of the range, 0.5 and 4, are accepted. The whole text has to be the number: a
  // trailing letter or a leading space is refused, as is an empty value.
  const Case cases[] = {{"1.5", 1.5f, false}, {"0.5", 0.5f, false}, {"4", 4.0f, false}, {"1", 1.0f, false},
                        {"0", 1.0f, true},    {"-1", 1.0f, true},   {"0.49", 1.0f, true}, {"4.01", 1.0f, true},
                        {"nan", 1.0f, true},  {"inf", 1.0f, true},  {"1e30", 1.0f, true}, {"1.5x", 1.0f, true},
                        {"", 1.0f, true},     {" 1.5", 1.0f, true}};
  for (const Case& c : cases) {
    roziv::test::LogCapture log("roziv::ui");
    EXPECT_EQ(scale_override(c.text), c.want) << c.text;
    EXPECT_EQ(log.lines().size(), c.warned ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(scale_override(std::nullopt), std::nullopt);
}

// with_state returns whether it ran its body. It refuses both when the slot is empty and when the
// state is already borrowed further up the stack, but only the second case logs, which is why the
// log must hold exactly one line.
TEST(UiSlot, EntryPointsFindTheStateBorrowedOrEmptyAndDoNothing) {
  roziv::test::LogCapture log("roziv::ui");
  EXPECT_FALSE(with_state([](UiState&) { ADD_FAILURE() << "no state"; }));
  UiState first;
  first.query = "first";
  install_state(std::move(first));
  int inner_runs = 0;
  EXPECT_TRUE(with_state([&](UiState& state) {
    EXPECT_EQ(state.query, "first");
    // An event that arrives while the state is in use is dropped, not queued: the inner body must
    // not get a second reference to the state the outer one may be changing.
    EXPECT_FALSE(with_state([&](UiState&) { ++inner_runs; }));
  }));
  EXPECT_EQ(inner_runs, 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN ui state busy; event dropped"}));
  UiState second;
  second.query = "second";
  // Installing over a state replaces it. take_state below then empties the slot, so this test
  // leaves no state behind for the next one.
  install_state(std::move(second));
  with_state([](UiState& state) { EXPECT_EQ(state.query, "second"); });
  EXPECT_EQ(take_state()->query, "second");
  EXPECT_FALSE(has_state());
}

// Dropping the handle stops the pass in hand, however long it would run,
// skips what is queued behind it and waits for the thread.
TEST(SearchThreadStop, DroppingTheHandleStopsTheRunningPassAndJoins) {
  std::atomic<int> passes = 0;
  // The exact pass ends only when its cancel check says so; a stop that did not cancel it would
  // hang the test.
  auto search = std::make_unique<SearchThread>(
      v2uvad::SearchPasses{.exact = [&](const v2uvad::SearchRequest&,
                                        const v2uvad::CancelCheck& cancel) -> std::optional<v2uvad::SearchHits> {
        ++passes;
        while (!cancel()) std::this_thread::yield();
        return std::nullopt;
      }},
      [](v2uvad::SearchResponse) {});
  search->submit(v2uvad::SearchRequest{});
  while (passes == 0) std::this_thread::yield();
  v2uvad::SearchRequest behind;
  behind.query = "behind it";
  search->submit(behind);  // the first pass ends, this one runs on
  while (passes == 1) std::this_thread::yield();
  search->submit(v2uvad::SearchRequest{});  // queued
  search.reset();
  // Two passes have surely started. The third request also cancels the second pass, so its own
  // pass may begin before the stop; if the stop comes first, it is skipped and the count stays 2.
  EXPECT_LE(passes.load(), 3);
  EXPECT_EQ(test_support::threads_left("q2-searcher"), std::vector<std::string>{});
}

TEST(CountTexts, GroupThousandsAndEmptyTexts) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  UiState state;
  EXPECT_EQ(empty_text(state), NOTHING_COPIED);
  // The blanks around the query are dropped before it is quoted. A query of blanks alone, further
  // down, counts as none, so the pinboard's text is chosen there.
  state.query = "  inv ";
  EXPECT_EQ(empty_text(state), "Nothing matches \u201cinv\u201d");
  state.query = " ";
  state.selected_pinboard = 4;
  EXPECT_EQ(empty_text(state), "This pinboard is empty. Press Ctrl+P on a card to pin it here.");
  // The pinboard is still selected here, so this also checks that the filter's text comes before
  // the pinboard's.
  state.kind_filter = 2;
  EXPECT_EQ(empty_text(state), "No clips match these filters.");
}

TEST_F(ControllerTest, StartUpFinishesTheNativeWindowOffScreenAndReportsReady) {
  roziv::test::LogCapture log("roziv::ui");
  start();
  ASSERT_NE(hwnd(), nullptr);
  EXPECT_FALSE(strip().shown());
  // start() has run the start-up task by advancing the toolkit by 0 ms, so the native window is
  // finished though not yet shown. It waits at −32000, far outside both displays of the test.
  EXPECT_EQ(rect(), (NativeRect{-32000, -32000, 1600, 400}));
  const auto info = ctl::window_info(hwnd());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->ex_style & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(info->ex_style & WS_EX_APPWINDOW);
  EXPECT_EQ(info->style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  // Owned from its creation by a hidden tool window: no taskbar button.
  const HWND owner = GetWindow(hwnd(), GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_TRUE(ctl::window_info(owner)->ex_style & WS_EX_TOOLWINDOW);
  const ctl::DwmRecord dwm = ctl::dwm_record(hwnd());
  // The whole map is compared, so an attribute set beyond these three fails the test too.
  EXPECT_EQ(dwm.attributes, (std::map<DWORD, DWORD>{{DWMWA_USE_IMMERSIVE_DARK_MODE, 1},
                                                    {DWMWA_WINDOW_CORNER_PREFERENCE, DWMWCP_ROUND},
                                                    {DWMWA_SYSTEMBACKDROP_TYPE, DWMSBT_TRANSIENTWINDOW}}));
  ASSERT_TRUE(dwm.frame.has_value());
  // A margin of −1 extends the frame over the whole client area, so that the backdrop can show
  // behind the strip's content.
  EXPECT_EQ(dwm.frame->cxLeftWidth, -1);
  EXPECT_TRUE(strip().get(ThemeFlag::Dark));
  EXPECT_TRUE(strip().get(ThemeFlag::Translucent));
  EXPECT_EQ(strip().get(TextProperty::AboutText), ABOUT_TEXT);
  EXPECT_EQ(strip().palette().size(), 8u);
  EXPECT_EQ(strip().palette()[0], Colour::rgb(0x3B82F6));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("INFO strip window {:#x}, acrylic true, dark true", strip().native_handle()));
  EXPECT_TRUE(lines[1].starts_with("INFO ready in ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" ms (0 clips)")) << lines[1];
}

TEST_F(ControllerTest, NoBackdropMeansAnOpaqueWindow) {
  // The failure and the theme have to be in place before start(), which creates the window and
  // asks for the backdrop. The theme replaces the "dark" of SetUp, and TearDown unsets it.
  ctl::fail_next_dwm_attribute(DWMWA_SYSTEMBACKDROP_TYPE, E_FAIL);
  setenv("ROZIV_THEME", "light", 1);
  start();
  EXPECT_FALSE(strip().get(ThemeFlag::Translucent));
  EXPECT_FALSE(strip().get(ThemeFlag::Dark));
  EXPECT_EQ(ctl::dwm_record(hwnd()).attributes.at(DWMWA_USE_IMMERSIVE_DARK_MODE), 0u);
}

// The user's transparency effects, as Settings writes them.
void set_transparency_effects(DWORD on) {
  // to_wide ends its result with a NUL, so data() can stand where the registry calls expect a wide
  // C string.
  const std::vector<WCHAR> key = d2idu::to_wide("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
  const std::vector<WCHAR> name = d2idu::to_wide("EnableTransparency");
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.data(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
  ASSERT_EQ(RegSetValueExW(h, name.data(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on)), 0);
  RegCloseKey(h);
}

// Where nothing composes the desktop behind the strip (Wine reports
// composition off while it accepts the backdrop attribute) or the user
// turned transparency off, the translucent colours would be drawn over black:
// the strip draws its solid ones, and asks for a backdrop only once one would
// be composed.
TEST_F(ControllerTest, TheStripIsTranslucentOnlyOverABackdropTheSystemComposes) {
  struct Case {
    const char* name;
    bool composition;
    DWORD transparency;  // 2: no value
  };
  const Case cases[] = {{"composition off", false, 2}, {"transparency off", true, 0}, {"both off", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctl::reset();
    ctl::change_displays(ui_test::test_displays());
    ctl::set_session_dir(dir_.path() / c.name);
    ctl::set_composition(c.composition);
    if (c.transparency != 2) set_transparency_effects(c.transparency);
    roziv::test::LogCapture log("roziv::ui");
    start();
    EXPECT_FALSE(strip().get(ThemeFlag::Translucent));
    EXPECT_FALSE(ctl::dwm_record(hwnd()).attributes.contains(DWMWA_SYSTEMBACKDROP_TYPE)) << "never asked for";
    ASSERT_FALSE(log.lines().empty());
    EXPECT_TRUE(log.lines()[0].ends_with(", acrylic false, dark true")) << log.lines()[0];
    with([](UiState& state) { show_strip(state, nullptr); });
    EXPECT_FALSE(strip().get(ThemeFlag::Translucent));

    // Turned on again while the program runs: the next show asks and follows.
    ctl::set_composition(true);
    set_transparency_effects(1);
    // show_strip works the backdrop out anew even when the strip is already open, so no hide is
    // needed between these calls.
    with([](UiState& state) { show_strip(state, nullptr); });
    EXPECT_TRUE(strip().get(ThemeFlag::Translucent));
    EXPECT_EQ(ctl::dwm_record(hwnd()).attributes.at(DWMWA_SYSTEMBACKDROP_TYPE), DWORD(DWMSBT_TRANSIENTWINDOW));
    set_transparency_effects(0);
    with([](UiState& state) { show_strip(state, nullptr); });
    EXPECT_FALSE(strip().get(ThemeFlag::Translucent)) << "switched off again";
    // Dropped here because start() builds the new controller before assigning it: otherwise the
    // old and the new one would be alive together for a moment, with one state slot between them.
    controller_.reset();
  }
}

TEST_F(ControllerTest, ShowPlacesTheStripOnTheTargetsMonitorInFrontWithTheEmptyLists) {
  start();
  HWND target = other_program();
  SetWindowPos(target, nullptr, 2000, 100, 800, 600, SWP_NOZORDER);  // on the 144-dpi monitor
  ctl::set_foreground_window(target);
  with([&](UiState& state) { show_strip(state, target); });
  EXPECT_TRUE(strip().shown());
  EXPECT_EQ(rect(), (NativeRect{1920, 542, 1920, 498}));
  EXPECT_EQ(GetForegroundWindow(), hwnd());
  EXPECT_EQ(ctl::z_order().front(), hwnd());
  EXPECT_TRUE(ctl::window_info(hwnd())->ex_style & WS_EX_TOPMOST);
  EXPECT_EQ(strip().focus_search_calls(), 1);
  EXPECT_EQ(app_->reloads, 1);
  EXPECT_EQ(ctl::dwm_record(hwnd()).affinity, WDA_NONE);
  with([&](UiState& state) {
    EXPECT_TRUE(state.visible);
    EXPECT_EQ(state.paste_target, target);
    EXPECT_FLOAT_EQ(state.scale, 1.5f);
    // The width in logical pixels: 1920 / 1.5 = 1280, less 28 gives 1252.
    EXPECT_FLOAT_EQ(state.strip_width, 1920 / 1.5f - 28);
  });
  EXPECT_EQ(strip().get(TextProperty::EmptyText), NOTHING_COPIED);
  EXPECT_EQ(strip().get(TextProperty::CountText), "0 of 0 clips");
  EXPECT_TRUE(strip().cards().empty());
  ASSERT_EQ(strip().pinboard_tabs().size(), 1u);
  EXPECT_EQ(strip().pinboard_tabs()[0].name, "Clipboard");
  EXPECT_TRUE(strip().pinboard_tabs()[0].selected);
  ASSERT_EQ(strip().kind_chips().size(), 6u);
  EXPECT_TRUE(strip().kind_chips()[0].selected);
  EXPECT_EQ(strip().get(TextProperty::DateLabel), "Any time");

  // The next show takes the screen-capture setting and the primary monitor.
  app_->hide_from_capture = true;
  HWND second = other_program(78);
  SetWindowPos(second, nullptr, 100, 100, 800, 600, SWP_NOZORDER);
  with([&](UiState& state) { show_strip(state, second); });
  EXPECT_EQ(rect(), (NativeRect{0, 708, 1920, 332}));
  EXPECT_EQ(ctl::dwm_record(hwnd()).affinity, WDA_EXCLUDEFROMCAPTURE);
}

TEST_F(ControllerTest, WithoutATargetTheMonitorUnderTheCursorAndAtLastTheFallback) {
  start();
  ctl::set_cursor_pos(POINT{2500, 500});
  with([&](UiState& state) { show_strip(state, nullptr); });
  EXPECT_EQ(rect(), (NativeRect{1920, 542, 1920, 498}));
}

// The two ways to hide differ in who gets the foreground and in hidden_at: Escape hands the
// foreground back to the target and leaves hidden_at empty, while a loss of focus leaves the
// clicked window in front and sets hidden_at.
TEST_F(ControllerTest, EscapeHidesAndGivesTheForegroundBackFocusLossDoesNot) {
  start();
  HWND target = other_program();
  ctl::set_foreground_window(target);
  with([&](UiState& state) { show_strip(state, target); });
  ASSERT_EQ(GetForegroundWindow(), hwnd());

  strip().raise_command("esc");
  toolkit_.run_pending();
  EXPECT_FALSE(strip().shown());
  EXPECT_EQ(GetForegroundWindow(), target);
  with([](UiState& state) {
    EXPECT_FALSE(state.visible);
    EXPECT_FALSE(state.hidden_at.has_value());
  });
  EXPECT_EQ(ctl::working_set_trims(), 1u);

  // Another program comes to the front while the strip is open.
  with([&](UiState& state) { show_strip(state, target); });
  HWND clicked = other_program(79);
  ctl::set_foreground_window(clicked);
  toolkit_.run_pending();
  EXPECT_FALSE(strip().shown());
  EXPECT_EQ(GetForegroundWindow(), clicked) << "not given back to the target";
  with([](UiState& state) { EXPECT_TRUE(state.hidden_at.has_value()); });

  // Losing the focus while hidden does nothing.
  with([](UiState& state) { state.hidden_at.reset(); });
  strip().lose_focus();
  toolkit_.run_pending();
  with([](UiState& state) { EXPECT_FALSE(state.hidden_at.has_value()); });
}

TEST_F(ControllerTest, HideGivesNothingBackToAWindowThatIsGoneAndTrimsOnlyWhenAsked) {
  setenv("ROZIV_TRIM", "0", 1);
  start();
  HWND target = other_program();
  with([&](UiState& state) { show_strip(state, target); });
  // The state still holds the closed window's handle as its paste target, so the hide has to find
  // out by itself that the window is gone. Nothing comes to the front then, hence the null below.
  ctl::close_window(target);
  with([](UiState& state) { hide_strip(state, true, "esc"); });
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(ctl::working_set_trims(), 0u);
  // A second hide does nothing.
  with([](UiState& state) { hide_strip(state, true, "esc"); });
  unsetenv("ROZIV_TRIM");
}

TEST_F(ControllerTest, HideLeavesTheWindowAtRest) {
  start();
  // Show, changes and hide share one with_state body. show_strip and hide_strip take the state by
  // reference, so they need no second borrow, which would be refused here.
  with([&](UiState& state) {
    show_strip(state, nullptr);
    state.query = "inv";
    state.kind_filter = 2;
    state.date_filter = 3;
    state.app_filter = "code.exe";
    state.selected_pinboard = 4;
    state.chip_focus = 2;
    state.selected = 3;
    state.scroll_x = 400;
    state.search_generation = 9;
    strip().set(TextProperty::Query, "inv");
    strip().set(TextProperty::Notice, "Copied");
    strip().set(NumberProperty::DialogKind, int(DialogKind::Chooser));
    hide_strip(state, false, "toggle");
    EXPECT_TRUE(state.query.empty());
    EXPECT_EQ(state.kind_filter, 0u);
    EXPECT_EQ(state.date_filter, 0u);
    EXPECT_FALSE(state.app_filter || state.selected_pinboard || state.chip_focus);
    EXPECT_EQ(state.selected, 0u);
    EXPECT_EQ(state.scroll_x, 0.0f);
    EXPECT_EQ(state.search_generation, 0u);
  });
  EXPECT_EQ(strip().get(TextProperty::Query), "");
  EXPECT_EQ(strip().get(TextProperty::Notice), "");
  EXPECT_EQ(strip().get(NumberProperty::DialogKind), 0);
  // The window has a plain number where the state has an optional: −1 stands for no focused chip.
  EXPECT_EQ(strip().get(NumberProperty::ChipFocus), -1);
}

// The taskbar moves, the display changes, the DPI changes: the visible strip
// follows its monitor; a hidden one waits for its next show.
TEST_F(ControllerTest, DisplayChangesRePlaceTheVisibleStrip) {
  start();
  with([&](UiState& state) { show_strip(state, nullptr); });
  ASSERT_EQ(rect(), (NativeRect{0, 708, 1920, 332}));

  auto displays = ui_test::test_displays();
  displays[0].work.bottom = 1000;
  ctl::change_displays(displays);
  toolkit_.run_pending();
  EXPECT_EQ(rect(), (NativeRect{0, 668, 1920, 332}));

  // At 144 dpi the strip is 498 high, so its top is 1000 − 498 = 502, and its logical width is
  // 1920 / 1.5 − 28 = 1252.
  displays[0].dpi = 144;
  ctl::change_displays(displays);
  toolkit_.run_pending();
  EXPECT_EQ(rect(), (NativeRect{0, 502, 1920, 498}));
  with([](UiState& state) {
    EXPECT_FLOAT_EQ(state.scale, 1.5f);
    EXPECT_FLOAT_EQ(state.strip_width, 1252);
  });

  displays[0].area = RECT{0, 0, 2560, 1440};
  displays[0].work = RECT{0, 0, 2560, 1400};
  ctl::change_displays(displays);
  toolkit_.run_pending();
  EXPECT_EQ(rect(), (NativeRect{0, 902, 2560, 498}));

  with([](UiState& state) { hide_strip(state, false, "esc"); });
  const NativeRect hidden_at = rect();
  // A strip that still followed its monitor would move to 1300 − 498 = 802.
  displays[0].work.bottom = 1300;
  ctl::change_displays(displays);
  toolkit_.run_pending();
  EXPECT_EQ(rect(), hidden_at);
}

TEST_F(ControllerTest, ShowFlagOpensTheStripAfterStartUpForTheWindowInFront) {
  // In front before start(), because the show at start-up takes the foreground window of that
  // moment as its paste target.
  HWND target = other_program();
  ctl::set_foreground_window(target);
  start({.show = true});
  EXPECT_TRUE(strip().shown());
  with([&](UiState& state) { EXPECT_EQ(state.paste_target, target); });
}

// What to select belongs to the first page of the search that asked for it:
// neither a later page nor a search after a hide selects.
TEST_F(ControllerTest, SelectAfterResultsIsTakenOnlyByTheFirstPageOfItsSearch) {
  ui_test::add_text_clips(*store_, 5);
  start();
  // Builds answers by hand, so the test sets their order and generation. The body below stays
  // inside one with_state and does not run the toolkit, so what the real search thread posts
  // meanwhile cannot mix in.
  const auto page = [](std::vector<int64_t> ids, uint64_t generation) {
    return v2uvad::SearchResponse{v2uvad::SearchPage{std::move(ids), 0, false}, generation, v2uvad::SearchPhase::Exact};
  };
  with([&](UiState& state) {
    show_strip(state, nullptr);
    run_search(state, SelectAfter::Kind::Clip, 3);
    const uint64_t generation = state.search_generation;
    // The next page of that search arrives first (the user scrolled on).
    state.search_offset = 2;
    state.result_ids = {5, 4};
    // The offset of 2 marks the answer as a continuation: its ids are appended to the two already
    // there. It contains clip 3, the one to select, and still must not select it.
    apply_search_results(state, page({3, 2}, generation));
    EXPECT_EQ(state.result_ids, (std::vector<int64_t>{5, 4, 3, 2}));
    EXPECT_EQ(state.selected, 0u);
    // Its first page selects.
    state.search_offset = 0;
    apply_search_results(state, page({5, 4, 3}, generation));
    EXPECT_EQ(state.selected, 2u);
    // Taken once: the typo pass of the same search does not select again.
    state.selected = 0;
    apply_search_results(state, page({5, 4, 3}, generation));
    EXPECT_EQ(state.selected, 0u);

    // A hide drops the search and what it was to select.
    run_search(state, SelectAfter::Kind::Clip, 4);
    // Read before the hide, which resets the state's generation to 0. An answer under this number
    // is stale afterwards and must change neither the selection nor the results.
    const uint64_t dropped = state.search_generation;
    hide_strip(state, false, "esc");
    EXPECT_EQ(state.select_after_results.kind, SelectAfter::Kind::Nothing);
    show_strip(state, nullptr);
    const std::vector<int64_t> shown = state.result_ids;
    apply_search_results(state, page({5, 4}, dropped));
    EXPECT_EQ(state.selected, 0u);
    EXPECT_EQ(state.result_ids, shown);
  });
}

// Quit while searches run: the search thread stops and is joined, everything
// the threads still report is freed unrun, and once the store the test holds
// closes too (it may still be warming its index), no q2- thread is left.
TEST_F(ControllerTest, StopJoinsTheSearchThreadAndFreesWhatItStillReports) {
  ui_test::add_text_clips(*store_, 300);
  start();
  // The thread starts in its own time, so the test waits for its name to appear before counting.
  ASSERT_TRUE(test_support::thread_appears("q2-searcher"));
  EXPECT_EQ(test_support::threads_named("q2-searcher").size(), 1u);
  with([&](UiState& state) {
    show_strip(state, nullptr);
    for (const char* text : {"c", "cl", "cli", "clip", "clip 1", "clpi 2"}) {
      state.query = text;
      run_search(state, SelectAfter::Kind::FirstCard);
    }
  });
  roziv::test::LogCapture log("roziv::ui");
  controller_.reset();
  EXPECT_EQ(test_support::threads_left("q2-searcher"), std::vector<std::string>{});
  toolkit_.run_pending();  // whatever was posted before the close finds no state
  EXPECT_FALSE(has_state());
  EXPECT_TRUE(log.lines().empty());
  // The controller and its app are gone, so this drops the test's own hold on the store. The
  // shorter prefix then covers the store's threads besides the searcher.
  store_.reset();
  EXPECT_EQ(test_support::threads_left("q2-"), std::vector<std::string>{});
}

}  // namespace

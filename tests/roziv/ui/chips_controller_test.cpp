// The filter chips, the application list and the pinboard tabs over the
// fake window and a real store: what a click or a chip-row key does to the
// filters, the rows the window gets, and which applications are offered.

#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/image/image.h"

namespace {

using namespace roziv::ui;
namespace ctl = win32::testctl;

class Chips : public ui_test::OpenStripTest {
 protected:
  int64_t add_from(std::string text, std::string exe, std::string name) {
    v2uvad::CapturedClip clip;
    clip.text = std::move(text);
    clip.app = v2uvad::CapturedApp{"C:\\Apps\\" + exe, std::move(name)};
    return add(std::move(clip));
  }
  int64_t add_image() {
    v2uvad::CapturedClip clip;
    clip.image = v2uvad::ClipImage{v2uvad::ClipImage::Png{
        v2uvad::encode_png(v2uvad::RgbaImage{std::vector<uint8_t>(4 * 6, 200), 3, 2}).value()}};
    return add(std::move(clip));
  }
  std::vector<std::string> labels(const std::vector<ChipRow>& rows) {
    std::vector<std::string> out;
    for (const ChipRow& row : rows) out.push_back(row.label + (row.selected ? "*" : ""));
    return out;
  }
  std::vector<std::string> tabs() {
    std::vector<std::string> out;
    for (const PinboardTabRow& row : strip().pinboard_tabs()) {
      out.push_back(row.name + (row.count.empty() ? "" : " " + row.count) + (row.selected ? "*" : ""));
    }
    return out;
  }
  // Runs what the window queued and waits for the search it started.
  void settle() {
    toolkit_.run_pending();
    ASSERT_TRUE(searched());
  }
};

TEST_F(Chips, AKindChipShowsOnlyItsKindAndAgainEverything) {
  const int64_t text = add_text("a note");
  const int64_t image = add_image();
  const int64_t link = add_text("https://example.com/a");
  open();
  EXPECT_EQ(labels(strip().kind_chips()),
            (std::vector<std::string>{"All*", "Text", "Images", "Links", "Files", "Colors"}));
  struct Step {
    int chip;
    std::vector<std::string> chips;
    std::vector<int64_t> results;
  };
  const Step steps[] = {
      {2, {"All", "Text", "Images*", "Links", "Files", "Colors"}, {image}},
      {2, {"All*", "Text", "Images", "Links", "Files", "Colors"}, {link, image, text}},
      {3, {"All", "Text", "Images", "Links*", "Files", "Colors"}, {link}},
      {1, {"All", "Text*", "Images", "Links", "Files", "Colors"}, {text}},
      {0, {"All*", "Text", "Images", "Links", "Files", "Colors"}, {link, image, text}},
      {6, {"All*", "Text", "Images", "Links", "Files", "Colors"}, {link, image, text}},  // no such kind chip
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.chip);
    with([](UiState& state) { state.selected = 1; });
    strip().raise(IndexSignal::KindChipClicked, step.chip);
    settle();
    EXPECT_EQ(labels(strip().kind_chips()), step.chips);
    EXPECT_EQ(results(), step.results);
    if (step.chip != 6) {
      EXPECT_EQ(state().selected, 0u) << "a new filter selects the first card";
    }
  }
}

TEST_F(Chips, TheDateChipCyclesItsFourWindows) {
  add_text("copied in 2023");
  open();
  EXPECT_EQ(strip().get(TextProperty::DateLabel), "Any time");
  EXPECT_FALSE(strip().get(FlagProperty::DateActive));
  const char* const cycle[] = {"Today", "Last 7 days", "Last 30 days", "Any time"};
  for (const char* label : cycle) {
    strip().raise(Signal::DateChipClicked);
    settle();
    EXPECT_EQ(strip().get(TextProperty::DateLabel), label);
    EXPECT_EQ(strip().get(FlagProperty::DateActive), std::string_view(label) != "Any time");
    // The clip is years old: only "Any time" admits it.
    EXPECT_EQ(results().size(), std::string_view(label) == "Any time" ? 1u : 0u) << label;
  }
  strip().raise(Signal::DateChipClicked);
  settle();
  EXPECT_EQ(strip().get(TextProperty::EmptyText), "No clips match these filters.");
}

TEST_F(Chips, TheSixMostFrequentApplicationsInOneOrderEveryRun) {
  // Counts per application; equal counts order by display name (bytes:
  // capitals first, a prefix before what it begins), then by executable.
  const std::vector<std::tuple<const char*, const char*, int>> apps = {
      {"zeta.exe", "Zeta", 1},       {"mail.exe", "Mail", 5},     {"term.exe", "terminal", 3},
      {"edit2.exe", "Editor", 3},    {"edit1.exe", "Editor", 3},  {"ed.exe", "Edit", 3},
      {"word.exe", "Word", 2},       {"paint.exe", "Paint", 1},   {"cmd.exe", "Cmd", 2},
      {"noname.exe", "", 0},
  };
  int n = 0;
  for (const auto& [exe, name, count] : apps) {
    for (int i = 0; i < count; ++i) add_from("clip " + std::to_string(++n), exe, name);
  }
  add_text("no application");
  open();
  const std::vector<AppEntry> want = {{"mail.exe", "Mail"},   {"ed.exe", "Edit"},    {"edit1.exe", "Editor"},
                                      {"edit2.exe", "Editor"}, {"term.exe", "terminal"}, {"cmd.exe", "Cmd"}};
  EXPECT_EQ(state().apps, want);
  EXPECT_EQ(labels(strip().app_chips()), (std::vector<std::string>{"Mail", "Edit", "Editor", "Editor", "terminal", "Cmd"}));

  // Only the newest 200 clips count.
  for (int i = 0; i < 200; ++i) add_from("late " + std::to_string(i), i % 2 ? "late.exe" : "later.exe", "Late");
  with([](UiState& s) {
    s.recent_stale = true;  // as after a restore: the hide reads the newest clips again
    hide_strip(s, false, "esc");  // and builds the list again
  });
  EXPECT_EQ(state().apps, (std::vector<AppEntry>{{"late.exe", "Late"}, {"later.exe", "Late"}}));
}

TEST_F(Chips, AnApplicationChipFiltersAndASelectedOneStaysWhenItLeavesTheList) {
  const int64_t mail = add_from("from mail", "mail.exe", "Mail");
  add_from("from notes", "notes.exe", "Notes");
  open();
  ASSERT_EQ(labels(strip().app_chips()), (std::vector<std::string>{"Mail", "Notes"}));
  strip().raise(IndexSignal::AppChipClicked, 0);
  settle();
  EXPECT_EQ(state().app_filter, "mail.exe");
  EXPECT_EQ(results(), std::vector<int64_t>{mail});
  EXPECT_EQ(labels(strip().app_chips()), (std::vector<std::string>{"Mail*", "Notes"}));

  // The list no longer has it (it was built again meanwhile): it shows last,
  // named after its executable, with every trailing ".exe" gone but an
  // upper-case one.
  for (const char* filter : {"mail.exe", "Tool.exe.exe", "TOOL.EXE"}) {
    with([&](UiState& s) {
      s.apps = {{"notes.exe", "Notes"}};
      s.app_filter = filter;
      refresh_chips(s);
    });
    const std::string shown = filter == std::string_view("mail.exe") ? "mail*" : filter == std::string_view("TOOL.EXE") ? "TOOL.EXE*" : "Tool*";
    EXPECT_EQ(labels(strip().app_chips()), (std::vector<std::string>{"Notes", shown}));
  }
  // Clicking the extra chip clears the filter; an index past the row does nothing.
  strip().raise(IndexSignal::AppChipClicked, 1);
  settle();
  EXPECT_EQ(state().app_filter, std::nullopt);
  strip().raise(IndexSignal::AppChipClicked, 5);
  toolkit_.run_pending();
  EXPECT_EQ(state().app_filter, std::nullopt);
}

TEST_F(Chips, TheChipRowsFocusEntersLeavesAndToggles) {
  add_from("from mail", "mail.exe", "Mail");
  open();
  const auto focus = [&] { return strip().get(NumberProperty::ChipFocus); };
  struct Step {
    const char* command;
    int focus;
  };
  // One application: chips 0 to 7.
  const Step steps[] = {{"chip-next", 0}, {"chip-prev", -1}, {"chip-prev", 7}, {"chip-next", -1},
                        {"chip-prev", 7}, {"chip-prev", 6},  {"chip-exit", -1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    strip().raise_command(step.command);
    toolkit_.run_pending();
    EXPECT_EQ(focus(), step.focus);
  }
  // Entering forwards lands on the selected kind chip; toggling it goes
  // back to All.
  strip().raise(IndexSignal::KindChipClicked, 3);
  settle();
  strip().raise_command("chip-next");
  toolkit_.run_pending();
  EXPECT_EQ(focus(), 3);
  strip().raise_command("chip-toggle");
  settle();
  EXPECT_EQ(state().kind_filter, 0u);
  EXPECT_EQ(focus(), 3) << "the focus stays on the chip";
  // The date chip and the application chip toggle too.
  strip().raise_command("chip-prev");
  strip().raise_command("chip-prev");
  strip().raise_command("chip-prev");
  strip().raise_command("chip-toggle");
  settle();
  EXPECT_EQ(focus(), 0);
  EXPECT_EQ(state().kind_filter, 0u);
  with([](UiState& s) { move_chip_focus(s, -1); });  // leaves the row before chip 0
  EXPECT_EQ(focus(), -1);
  strip().raise_command("chip-toggle");  // without a focused chip nothing
  toolkit_.run_pending();
  EXPECT_EQ(state().kind_filter, 0u);

  // Without applications, entering backwards lands on the date chip; a
  // focus past the new last chip moves onto it.
  with([](UiState& s) {
    s.chip_focus = 7;
    s.apps.clear();
    refresh_chips(s);
  });
  EXPECT_EQ(focus(), 6);
  EXPECT_EQ(state().chip_focus, 6u);
  with([](UiState& s) {
    s.chip_focus.reset();
    move_chip_focus(s, -1);
  });
  EXPECT_EQ(focus(), 6);
}

TEST_F(Chips, TabsShowThePinboardsAndCycleAroundTheEnds) {
  const int64_t clip = add_text("pinned");
  add_text("loose");
  auto work = store_->create_pinboard("Work", v2uvad::Color{0x3b, 0x82, 0xf6});
  auto receipts = store_->create_pinboard("Receipts", v2uvad::Color{0xec, 0x48, 0x99});
  ASSERT_TRUE(work && receipts);
  ASSERT_TRUE(store_->set_pinboard(clip, *receipts).has_value());
  open();
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*", "Work", "Receipts 1"}));
  const PinboardTabRow receipts_tab = strip().pinboard_tabs()[2];
  EXPECT_TRUE(receipts_tab.is_pinboard);
  EXPECT_EQ(receipts_tab.colour, (Colour{0xec, 0x48, 0x99, 255}));
  EXPECT_FALSE(strip().pinboard_tabs()[0].is_pinboard);
  EXPECT_EQ(strip().pinboard_tabs()[0].colour, Colour{});

  struct Step {
    const char* command;
    std::vector<std::string> tabs;
  };
  const Step steps[] = {
      {"tab-next", {"Clipboard", "Work*", "Receipts 1"}}, {"tab-next", {"Clipboard", "Work", "Receipts 1*"}},
      {"tab-next", {"Clipboard*", "Work", "Receipts 1"}}, {"tab-prev", {"Clipboard", "Work", "Receipts 1*"}},
      {"tab-prev", {"Clipboard", "Work*", "Receipts 1"}}, {"tab-prev", {"Clipboard*", "Work", "Receipts 1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    strip().raise_command(step.command);
    settle();
    EXPECT_EQ(tabs(), step.tabs);
  }
  strip().raise(IndexSignal::TabClicked, 2);
  settle();
  EXPECT_EQ(results(), std::vector<int64_t>{clip});

  // The selected pinboard went (deleted elsewhere): next is the first
  // pinboard, previous the last.
  with([&](UiState& s) {
    s.selected_pinboard = 999;
    run_action(s, "tab-next", 0);
  });
  settle();
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Work*", "Receipts 1"}));
  with([&](UiState& s) {
    s.selected_pinboard = 999;
    run_action(s, "tab-prev", 0);
  });
  settle();
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Work", "Receipts 1*"}));

  // A click on the selected tab or past the tabs searches nothing.
  const uint64_t generation = state().search_generation;
  strip().raise(IndexSignal::TabClicked, 2);
  strip().raise(IndexSignal::TabClicked, 3);
  strip().raise(IndexSignal::TabClicked, -1);
  toolkit_.run_pending();
  EXPECT_EQ(state().search_generation, generation);
  strip().raise(IndexSignal::TabClicked, 0);
  settle();
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*", "Work", "Receipts 1"}));
}

TEST_F(Chips, ACountShowsWithoutSeparatorsAndNoneForAnEmptyPinboard) {
  open();
  with([](UiState& s) {
    s.pinboards = {{1, "Empty", v2uvad::Color{1, 2, 3}, 0}, {2, "Full", v2uvad::Color{4, 5, 6}, 1234}};
    refresh_pinboard_tabs(s);
  });
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*", "Empty", "Full 1234"}));
  // Without pinboards both steps do nothing.
  with([](UiState& s) {
    s.pinboards.clear();
    refresh_pinboard_tabs(s);
    const uint64_t generation = s.search_generation;
    step_tab(s, 1);
    step_tab(s, -1);
    EXPECT_EQ(s.search_generation, generation);
  });
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*"}));
}

}  // namespace

// The dialogs over the fake window and a real store: what each fills in,
// what accepting it does to the store, the tabs and the cards, and the
// notices; the choosers' rows and what each stands for.

#include <gtest/gtest.h>

#include <fstream>

#include "controller_fixture.h"
#include "roziv/log_capture.h"
#include "roziv/ui/chips.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/search_view.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;
namespace ctl = win32::testctl;

// Plays the user's part against the fake window: a test raises a signal or command, lets the
// toolkit run what is waiting, then reads back the properties. The helpers read the window alone,
// except pinboard() and stored_pinboard(), which go to the store, so a test can tell what is shown
// from what is saved.
class Dialogs : public ui_test::OpenStripTest {
 protected:
  DialogKind kind() { return DialogKind(strip().get(NumberProperty::DialogKind)); }
  std::string text(TextProperty p) { return strip().get(p); }
  // The user types `input` into the dialog's field and presses Return.
  void accept_with(std::string input) {
    // The field is overwritten before the signal goes out, because accepting takes whatever
    // DialogInput holds then. Text the dialog filled in beforehand is replaced, not appended to.
    strip().set(TextProperty::DialogInput, input);
    strip().raise(Signal::DialogAccept);
    toolkit_.run_pending();
  }
  void run(const char* command) {
    strip().raise_command(command);
    toolkit_.run_pending();
  }
  int64_t pinboard(const char* name, v2uvad::Color colour) {
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can't be used in a function that
    // returns a value. A failed creation is reported and the test goes on with id 0.
    auto id = store_->create_pinboard(name, colour);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  std::vector<std::string> choice_labels() {
    std::vector<std::string> out;
    for (const ChoiceRow& r : strip().choices()) {
      // Folds a row into one string so that a whole list compares at once: the hint goes in
      // brackets and a destructive row ends in " !", as in "Receipts (current)" or "Erase history…
      // !".
      out.push_back(r.label + (r.hint.empty() ? "" : " (" + r.hint + ")") + (r.destructive ? " !" : ""));
    }
    return out;
  }
  std::vector<std::string> tabs() {
    std::vector<std::string> out;
    // The selected tab carries a star, so one comparison covers names, order and selection, and a
    // second selected tab would show.
    for (const PinboardTabRow& row : strip().pinboard_tabs()) out.push_back(row.name + (row.selected ? "*" : ""));
    return out;
  }
  std::optional<v2uvad::PinboardRow> stored_pinboard(std::string_view name) {
    // The rows get a variable of their own so that they outlive the loop. The first match wins,
    // and names may repeat, so look up only names that the test has used once.
    const std::vector<v2uvad::PinboardRow> rows = store_->list_pinboards().value();
    for (const v2uvad::PinboardRow& row : rows) {
      if (row.name == name) return row;
    }
    return std::nullopt;
  }
};

TEST_F(Dialogs, RenameSetsTheCardsTitleAndOnlyBlanksRemoveIt) {
  add_text("one");
  // The newest clip comes first in the list and is the selected one after opening, so the rename
  // below lands on "two", which is cards()[0].
  const int64_t second = add_text("two");
  open();
  run("rename");
  EXPECT_EQ(kind(), DialogKind::TextInput);
  EXPECT_EQ(text(TextProperty::DialogTitle), "Rename");
  EXPECT_EQ(text(TextProperty::DialogMessage), RENAME_MESSAGE);
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Save");
  EXPECT_EQ(text(TextProperty::DialogInput), "");
  EXPECT_FALSE(strip().get(FlagProperty::DialogShowColours));
  EXPECT_FALSE(strip().get(FlagProperty::DialogHasSecondary));
  EXPECT_EQ(strip().focus_dialog_input_calls(), 1);
  // The blanks at both ends are trimmed. The title is then checked twice, on the card and in the
  // store, since either could be updated without the other.
  accept_with("  Invoice  ");
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_EQ(notice(), "Renamed");
  EXPECT_EQ(strip().cards()[0].title, "Invoice");
  EXPECT_EQ(store_->load_cards(std::span(&second, 1)).value().at(0).title, "Invoice");

  run("rename");
  EXPECT_EQ(text(TextProperty::DialogInput), "Invoice") << "the current title to edit";
  accept_with("   ");
  EXPECT_EQ(notice(), "Title removed");
  EXPECT_EQ(strip().cards()[0].title, "");
  // The store holds no title at all rather than an empty one, while the card shows both cases as
  // "".
  EXPECT_EQ(store_->load_cards(std::span(&second, 1)).value().at(0).title, std::nullopt);
}

TEST_F(Dialogs, ANewPinboardTakesTheChosenSwatchAndOpensItsTab) {
  add_text("loose");
  pinboard("Work", v2uvad::Color{0x3b, 0x82, 0xf6});
  open();
  strip().raise(Signal::NewPinboard);
  toolkit_.run_pending();
  EXPECT_EQ(text(TextProperty::DialogTitle), "New pinboard");
  EXPECT_EQ(text(TextProperty::DialogMessage), COLOUR_MESSAGE);
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Create");
  EXPECT_EQ(text(TextProperty::DialogInput), "New pinboard");
  EXPECT_TRUE(strip().get(FlagProperty::DialogShowColours));
  // The suggested swatch is the number of pinboards there are already: 1 here, and 2 for the
  // second dialog below, once "Receipts" has been added.
  EXPECT_EQ(strip().get(NumberProperty::DialogColour), 1) << "one pinboard: the second swatch";
  strip().markup_sets(NumberProperty::DialogColour, 3);  // Down twice
  accept_with("Receipts");
  const auto created = stored_pinboard("Receipts");
  ASSERT_TRUE(created.has_value());
  // Swatch 3, counted from 0, is this red. The suggested swatch 1 would have given the blue-violet
  // one instead, so the colour proves that the user's choice was read on accepting.
  EXPECT_EQ(created->color, (v2uvad::Color{0xef, 0x44, 0x44}));
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Work", "Receipts*"}));
  EXPECT_EQ(state().selected_pinboard, created->id);
  // The new tab starts a search of its own, and results() means nothing for that tab until the
  // search has finished.
  ASSERT_TRUE(searched());
  EXPECT_TRUE(results().empty()) << "the new pinboard's tab, empty";

  // A blank name is "Pinboard"; a colour index past the palette is clamped.
  strip().raise(Signal::NewPinboard);
  toolkit_.run_pending();
  EXPECT_EQ(strip().get(NumberProperty::DialogColour), 2);
  strip().markup_sets(NumberProperty::DialogColour, 99);
  accept_with(" ");
  const auto unnamed = stored_pinboard("Pinboard");
  ASSERT_TRUE(unnamed.has_value());
  // Index 99 ends up at 7, the last of the eight swatches, which is this grey.
  EXPECT_EQ(unnamed->color, (v2uvad::Color{0x6b, 0x72, 0x80}));
}

TEST_F(Dialogs, EditingAPinboardSavesItsNameAndSwatchButNeverAnEmptyName) {
  add_text("loose");
  const int64_t odd = pinboard("Odd colour", v2uvad::Color{1, 2, 3});
  const int64_t pink = pinboard("Pink", v2uvad::Color{0xec, 0x48, 0x99});
  open();
  // Tab indexes count the Clipboard tab as 0, so "Odd colour" is 1 and "Pink" is 2.
  strip().raise(IndexSignal::TabEdit, 2);
  toolkit_.run_pending();
  EXPECT_EQ(text(TextProperty::DialogTitle), "Edit pinboard");
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Save");
  EXPECT_EQ(text(TextProperty::DialogInput), "Pink");
  // The dialog finds the swatch by comparing the stored colour with the palette: 0xec4899 is
  // swatch 2.
  EXPECT_EQ(strip().get(NumberProperty::DialogColour), 2);
  EXPECT_TRUE(strip().get(FlagProperty::DialogHasSecondary));
  EXPECT_EQ(text(TextProperty::DialogSecondaryLabel), "Delete\u2026");
  strip().markup_sets(NumberProperty::DialogColour, 5);
  accept_with("Rose");
  ASSERT_TRUE(stored_pinboard("Rose").has_value());
  EXPECT_EQ(stored_pinboard("Rose")->color, (v2uvad::Color{0x10, 0xb9, 0x81}));
  // Editing a pinboard from its tab doesn't open it: the star stays on the Clipboard tab, unlike
  // after creating one.
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*", "Odd colour", "Rose"}));

  // Not one of the eight: the first swatch, saved as such.
  strip().raise(IndexSignal::TabEdit, 1);
  toolkit_.run_pending();
  // The colour 1, 2, 3 matches no swatch, so the dialog falls back to index 0. Accepting without
  // touching the swatches therefore replaces the odd colour with the first of the palette.
  EXPECT_EQ(strip().get(NumberProperty::DialogColour), 0);
  accept_with("Odd colour");
  EXPECT_EQ(stored_pinboard("Odd colour")->color, (v2uvad::Color{0x3b, 0x82, 0xf6}));

  // An empty name saves nothing, not even the colour.
  strip().raise(IndexSignal::TabEdit, 2);
  toolkit_.run_pending();
  // Swatch 7 would be the grey, so finding swatch 5's green in the store afterwards shows that the
  // blank name stopped the whole edit.
  strip().markup_sets(NumberProperty::DialogColour, 7);
  accept_with("  ");
  EXPECT_EQ(stored_pinboard("Rose")->color, (v2uvad::Color{0x10, 0xb9, 0x81}));
  (void)odd;
  (void)pink;

  // The Clipboard tab and indexes past the tabs open nothing.
  for (int index : {0, 3, -1}) {
    // With three tabs the valid pinboard indexes are 1 and 2. 0 is the Clipboard tab, which can't
    // be edited, 3 is one past the end and -1 is below the start.
    strip().raise(IndexSignal::TabEdit, index);
    toolkit_.run_pending();
    EXPECT_EQ(kind(), DialogKind::None) << index;
  }
}

// Blanks are Unicode's: no-break spaces and the ideographic space an input
// method types for Space name nothing, in every dialog that takes a name.
TEST_F(Dialogs, UnicodeBlanksNameNothingInRenamesAndPinboards) {
  const int64_t clip = add_text("one");
  open();
  run("rename");
  // One kind of blank on each side, so that the trimming is seen to work at both ends.
  accept_with("\u3000Invoice\u00a0");
  EXPECT_EQ(strip().cards()[0].title, "Invoice");
  run("rename");
  accept_with("\u00a0\u00a0");
  EXPECT_EQ(notice(), "Title removed");
  EXPECT_EQ(store_->load_cards(std::span(&clip, 1)).value().at(0).title, std::nullopt);

  // The last string mixes an em space, a tab and a narrow no-break space, so a check for one kind
  // of blank at a time would miss it.
  for (const char* blank : {"\u00a0\u00a0", "\u3000", "\u2003\t\u202f"}) {
    strip().raise(Signal::NewPinboard);
    toolkit_.run_pending();
    accept_with(blank);
  }
  // Each blank name falls back to "Pinboard", and the store takes the same name three times. The
  // star is on the last tab because creating a pinboard opens it.
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Pinboard", "Pinboard", "Pinboard*"}));

  strip().raise(IndexSignal::TabEdit, 1);
  toolkit_.run_pending();
  // A blank name means something else here than on creation: there it becomes "Pinboard", while an
  // edit is dropped and the old name stays.
  accept_with("\u3000\u3000");
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Pinboard", "Pinboard", "Pinboard*"}))
      << "a blank edit saves nothing";
  strip().raise(IndexSignal::TabEdit, 1);
  toolkit_.run_pending();
  accept_with("\u3000Work\u3000");
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard", "Work", "Pinboard", "Pinboard*"}));
}

TEST_F(Dialogs, DeletingAPinboardAsksFirstAndKeepsTheSelectionOnItsClip) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add_text("clip " + std::to_string(i)));
  const int64_t work = pinboard("Work", v2uvad::Color{0x3b, 0x82, 0xf6});
  pinboard("Empty", v2uvad::Color{0x8b, 0x5c, 0xf6});
  // The Clipboard tab lists pinned clips too, so the order is ids[4], ids[3], ids[2], ids[1],
  // ids[0] and the clip about to be deleted is at the top.
  ASSERT_TRUE(store_->set_pinboard(ids[4], work).has_value());  // the newest clip, first in the list
  open();
  // The selected clip, third in the list, moves up a place when the first goes.
  with([](UiState& s) { select_card(s, 2); });
  // Remembered by id, because the position won't hold: ids[2] is at index 2 now and at index 1
  // once the clip above it is gone.
  const int64_t selected = results()[2];
  // The secondary button is pressed with no run in between, so the edit dialog has to take effect
  // first for "Delete…" to have a pinboard to act on.
  strip().raise(IndexSignal::TabEdit, 1);
  strip().raise(Signal::DialogSecondary);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::Confirmation);
  EXPECT_EQ(text(TextProperty::DialogTitle), "Delete the pinboard \u201cWork\u201d?");
  // One item gets the singular. The plural wording is checked further down with 0 and 1234.
  EXPECT_EQ(text(TextProperty::DialogMessage), "This deletes its 1 item too. It can't be undone.");
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Delete");
  EXPECT_TRUE(strip().get(FlagProperty::DialogDestructive));
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  ASSERT_TRUE(searched());
  EXPECT_EQ(notice(), "Pinboard deleted");
  EXPECT_EQ(tabs(), (std::vector<std::string>{"Clipboard*", "Empty"}));
  EXPECT_EQ(results().size(), 4u);
  // Goes through the current selection index, so it fails if the index stayed at 2, where ids[1]
  // is now.
  EXPECT_EQ(results()[state().selected], selected) << "Enter still pastes the clip the user chose";
  EXPECT_EQ(state().total_clips, 4u);

  // The counts: 0 and 1,234 are written as they are.
  with([](UiState& s) {
    // Puts made-up rows straight into the state, which spares the test from storing 1234 clips.
    // Neither id stands for a pinboard of this store, so the confirmations are only read and then
    // closed, not accepted.
    s.pinboards = {{7, "Full", v2uvad::Color{}, 1234}, {8, "None", v2uvad::Color{}, 0}};
    confirm_delete_pinboard(s, 7);
  });
  EXPECT_EQ(text(TextProperty::DialogMessage), "This deletes its 1234 items too. It can't be undone.");
  with([](UiState& s) { confirm_delete_pinboard(s, 8); });
  EXPECT_EQ(text(TextProperty::DialogMessage), "This deletes its 0 items too. It can't be undone.");
  // The secondary button does nothing outside the edit dialog.
  with([](UiState& s) { close_dialog(s); });
  strip().raise(Signal::DialogSecondary);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::None);
}

TEST_F(Dialogs, DeletingTheOpenPinboardGoesBackToTheClipboardTabOnItsFirstCard) {
  const int64_t pinned = add_text("pinned");
  add_text("loose");
  const int64_t work = pinboard("Work", v2uvad::Color{0x3b, 0x82, 0xf6});
  ASSERT_TRUE(store_->set_pinboard(pinned, work).has_value());
  open();
  strip().raise(IndexSignal::TabClicked, 1);
  toolkit_.run_pending();
  ASSERT_TRUE(searched());
  // Shows that the pinboard is really the open tab before it is deleted: "loose" is missing from
  // the results.
  ASSERT_EQ(results(), std::vector<int64_t>{pinned});
  run("menu-dummy");  // unknown commands do nothing
  strip().raise(Signal::Menu);
  toolkit_.run_pending();
  // With a pinboard open the menu begins with two rows for that pinboard, which moves the others
  // down by two. On the Clipboard tab the menu starts at "Pause capturing".
  EXPECT_EQ(choice_labels(), (std::vector<std::string>{"Edit this pinboard\u2026", "Delete this pinboard\u2026 !",
                                                       "Pause capturing", "Open the settings file", "About Roziv",
                                                       "Erase history\u2026 !"}));
  // Row 1 is the delete row. Picking it only swaps the menu for the confirmation, and the store is
  // untouched until that is accepted.
  strip().raise(IndexSignal::ChoicePicked, 1);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::Confirmation);
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  ASSERT_TRUE(searched());
  EXPECT_EQ(tabs(), std::vector<std::string>{"Clipboard*"});
  EXPECT_EQ(results().size(), 1u) << "the pinned clip went with its pinboard";
  // "loose" is what remains, and the selection starts over at the top because the tab it belonged
  // to is gone.
  EXPECT_EQ(state().selected, 0u);
}

TEST_F(Dialogs, ThePinPickerListsThePinboardsAndPinsOrUnpins) {
  const int64_t clip = add_text("to pin");
  std::vector<int64_t> boards;
  // The ids are kept in the order of creation, which is also the order of the picker's rows, so
  // row i stands for boards[i].
  for (const char* name : {"Work", "Home", "Receipts"}) boards.push_back(pinboard(name, v2uvad::Color{0x10, 0xb9, 0x81}));
  open();
  run("pin");
  EXPECT_EQ(kind(), DialogKind::Chooser);
  EXPECT_EQ(text(TextProperty::DialogTitle), "Pin to\u2026");
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Choose");
  // The clip is on no pinboard yet, so there is no row for removing it. That row appears at the
  // end once the clip is pinned, as the second opening shows.
  EXPECT_EQ(choice_labels(), (std::vector<std::string>{"Work", "Home", "Receipts", "New pinboard\u2026"}));
  EXPECT_TRUE(strip().choices()[0].has_colour);
  EXPECT_EQ(strip().choices()[0].colour, (Colour{0x10, 0xb9, 0x81, 255}));
  EXPECT_FALSE(strip().choices()[3].has_colour);
  EXPECT_EQ(strip().get(NumberProperty::ChoiceIndex), 0);
  strip().raise(IndexSignal::ChoicePicked, 2);  // the digit 3
  toolkit_.run_pending();
  EXPECT_EQ(notice(), "Pinned to Receipts");
  EXPECT_EQ(store_->load_cards(std::span(&clip, 1)).value().at(0).pinboard_id, boards[2]);
  EXPECT_TRUE(strip().cards()[0].pinned);
  // Tab 3 is "Receipts", because the Clipboard tab takes index 0. The count is text, ready to be
  // shown.
  EXPECT_EQ(strip().pinboard_tabs()[3].count, "1");

  run("pin");
  EXPECT_EQ(choice_labels(),
            (std::vector<std::string>{"Work", "Home", "Receipts (current)", "New pinboard\u2026", "Remove from its pinboard"}));
  // The other way to choose: move the highlight, then accept, where ChoicePicked names its row
  // directly. Index 4 is "Remove from its pinboard".
  strip().markup_sets(NumberProperty::ChoiceIndex, 4);
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  EXPECT_EQ(notice(), "Removed from the pinboard");
  EXPECT_EQ(store_->load_cards(std::span(&clip, 1)).value().at(0).pinboard_id, std::nullopt);

  // "New pinboard…" opens the new-pinboard dialog for the clip, which pins it there.
  run("pin");
  strip().raise(IndexSignal::ChoicePicked, 3);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::TextInput);
  EXPECT_EQ(text(TextProperty::DialogTitle), "New pinboard");
  EXPECT_EQ(strip().get(NumberProperty::DialogColour), 3);
  accept_with("Taxes");
  EXPECT_EQ(notice(), "Pinned to Taxes");
  // The clip has to be carried from the picker over to the name dialog, or the new pinboard would
  // be created with nothing in it.
  EXPECT_EQ(store_->load_cards(std::span(&clip, 1)).value().at(0).pinboard_id, stored_pinboard("Taxes")->id);
  // Creating a pinboard from its own signal opens the new tab, but creating one while pinning
  // leaves the user where they were.
  EXPECT_EQ(state().selected_pinboard, std::nullopt) << "the history stays in front";

  // No highlight accepts the first row; a row past the list only closes.
  run("pin");
  strip().markup_sets(NumberProperty::ChoiceIndex, -1);
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  EXPECT_EQ(notice(), "Pinned to Work");
  run("pin");
  // There are now four pinboards and the two extra rows, so the valid indexes are 0 to 5 and 9 is
  // past the end.
  strip().markup_sets(NumberProperty::ChoiceIndex, 9);
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::None);
  // Still the notice of the previous pin, so closing this way has announced nothing.
  EXPECT_EQ(notice(), "Pinned to Work");
}

TEST_F(Dialogs, TheMenuPausesOpensTheSettingsShowsAboutAndErases) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(add_text("clip " + std::to_string(i)));
  const int64_t work = pinboard("Work", v2uvad::Color{0x3b, 0x82, 0xf6});
  ASSERT_TRUE(store_->set_pinboard(ids[0], work).has_value());
  open();
  // The menu looks for the settings file in the app's data directory, which is pointed at the
  // test's temporary one here.
  app_->data_dir_value = dir_.path();
  // Opens the menu and picks a row by the start of its label, so callers needn't know its index or
  // the " !" that choice_labels() adds. A missing label fails the test but returns from this
  // lambda only, so the caller runs on.
  const auto pick = [&](const char* label) {
    strip().raise(Signal::Menu);
    toolkit_.run_pending();
    const std::vector<std::string> labels = choice_labels();
    const auto found = std::find_if(labels.begin(), labels.end(),
                                    [&](const std::string& l) { return l.starts_with(label); });
    ASSERT_NE(found, labels.end()) << label;
    strip().raise(IndexSignal::ChoicePicked, int(found - labels.begin()));
    toolkit_.run_pending();
  };
  strip().raise(Signal::Menu);
  toolkit_.run_pending();
  EXPECT_EQ(text(TextProperty::DialogTitle), "Roziv");
  EXPECT_EQ(choice_labels(), (std::vector<std::string>{"Pause capturing", "Open the settings file", "About Roziv",
                                                       "Erase history\u2026 !"}));
  with([](UiState& s) { close_dialog(s); });

  pick("Pause capturing");
  EXPECT_TRUE(app_->paused_value);
  EXPECT_EQ(notice(), "Capturing paused");
  // The same row changes its label with the state: while capturing is paused there is no "Pause
  // capturing" to find.
  pick("Resume capturing");
  EXPECT_FALSE(app_->paused_value);
  EXPECT_EQ(notice(), "Capturing resumed");

  pick("About Roziv");
  EXPECT_EQ(kind(), DialogKind::About);
  EXPECT_EQ(text(TextProperty::DialogTitle), "About Roziv");
  EXPECT_EQ(text(TextProperty::DialogMessage), "");
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  EXPECT_EQ(kind(), DialogKind::None);
  // Closing a dialog hands the focus back to the search field. At least once, because other steps
  // may ask for the focus too.
  EXPECT_GE(strip().focus_search_calls(), 1);

  pick("Erase history");
  EXPECT_EQ(kind(), DialogKind::Confirmation);
  EXPECT_EQ(text(TextProperty::DialogTitle), "Erase history?");
  // Four clips less the pinned one makes 3, and the notice below has to give the same number.
  EXPECT_EQ(text(TextProperty::DialogMessage),
            "This deletes the 3 clips that are not on a pinboard. Pinboards and their items stay. It can't be undone.");
  EXPECT_EQ(text(TextProperty::DialogOkLabel), "Erase");
  EXPECT_TRUE(strip().get(FlagProperty::DialogDestructive));
  strip().raise(Signal::DialogAccept);
  toolkit_.run_pending();
  ASSERT_TRUE(searched());
  EXPECT_EQ(notice(), "Erased 3 clips");
  EXPECT_EQ(results(), std::vector<int64_t>{ids[0]}) << "only the pinned clip";
  EXPECT_EQ(state().total_clips, 1u);

  // The settings file: its default program, else Notepad, else a warning.
  roziv::test::LogCapture log("roziv::ui");
  const std::string settings = (dir_.path() / "settings.toml").string();
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the menu opens it.
  std::ofstream(dir_.path() / "settings.toml") << "# settings\n";
  // The fake keeps adding to one list of launches, so the checks compare its length with the
  // length before the pick.
  size_t before = ctl::shell_executions().size();
  pick("Open the settings file");
  EXPECT_FALSE(state().visible);
  auto runs = ctl::shell_executions();
  ASSERT_EQ(runs.size(), before + 1);
  EXPECT_EQ(runs.back().file, ui_test::wide(settings));
  // Opening the settings hid the strip, and the next pick needs it back on the screen.
  with([&](UiState& s) { show_strip(s, target_); });

  std::filesystem::remove(dir_.path() / "settings.toml");
  // Registers Notepad with the fake so that the fallback has a program to start. The settings file
  // has just been removed, which makes the first launch fail.
  ctl::add_executable(u"C:\\Windows\\notepad.exe", ctl::Executable{});
  before = ctl::shell_executions().size();
  pick("Open the settings file");
  runs = ctl::shell_executions();
  // Two launches: the file itself, which fails, and then Notepad.
  ASSERT_EQ(runs.size(), before + 2);
  EXPECT_EQ(runs.back().file, u"notepad.exe");
  // The path is quoted so that one with spaces in it still reaches Notepad as a single argument.
  EXPECT_EQ(runs.back().parameters, ui_test::wide("\"" + settings + "\""));
  EXPECT_TRUE(log.lines().empty());

  // Forgets the registered Notepad, so both attempts fail now. The displays are put back because
  // the reset covers the whole fake.
  ctl::reset();
  ctl::change_displays(ui_test::test_displays());
  open_settings_file(dir_.path());
  // Exactly one warning for the two failed attempts, and it names the settings file, not Notepad.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "WARN could not open " + settings);
}

TEST_F(Dialogs, HidingClosesTheDialogAndAKeyPressedUnderItPastesNothing) {
  add_text("clip");
  open();
  run("rename");
  ASSERT_EQ(kind(), DialogKind::TextInput);
  // The rename is still waiting to be accepted at this point. Hiding must drop it along with the
  // dialog, or a later accept would rename a clip through a dialog no one sees.
  with([](UiState& s) { hide_strip(s, false, "esc"); });
  EXPECT_EQ(kind(), DialogKind::None);
  EXPECT_TRUE(std::holds_alternative<PendingAction::None>(state().pending_action.value));
  // Accepting with nothing pending does nothing.
  with([](UiState& s) {
    show_strip(s, nullptr);
    accept_dialog(s);
  });
  EXPECT_TRUE(state().visible);
  // With no action pending, accepting must not fall through to what Return does in the list, which
  // is to paste the selected clip and would also have hidden the strip.
  EXPECT_TRUE(app_->pastes.empty());
}

}  // namespace

// The window's commands over the fake window, a real store and the search
// thread: typing searches, the selection moves, a paste is handed over with
// what the settings and the target ask for, Ctrl+1..9 through the window's
// message hook, copy, open, delete with undo.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "controller_fixture.h"
#include "d2idu/formats.h"
#include "roziv/log_capture.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/commands.h"
#include "roziv/ui/dialogs.h"
#include "roziv/ui/notices.h"
#include "roziv/ui/search_view.h"
#include "roziv/ui/show_hide.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;
using namespace std::chrono_literals;
namespace ctl = win32::testctl;
using ui_test::ControllerTest;

using Commands = ui_test::OpenStripTest;

// Covers both passes of a search. The two cards holding "inv" come newest first with the match
// marked in their preview, "reprot" finds "weekly report" although no clip contains it, and an
// empty query brings all four clips back.
TEST_F(Commands, TypingShowsOnlyTheMatchingCardsHighlightedThenTheTypoTolerantOnes) {
  const int64_t invoice = add_text("invoice 4471 for March");
  const int64_t report = add_text("weekly report");
  const int64_t inventory = add_text("inventory of the shelf");
  add_text("lunch menu");
  open();
  strip().user_types("inv");
  ASSERT_TRUE(searched());
  EXPECT_EQ(state().query, "inv");
  EXPECT_EQ(results(), (std::vector<int64_t>{inventory, invoice}));
  ASSERT_EQ(strip().cards().size(), 2u);
  for (const CardRow& row : strip().cards()) {
    EXPECT_TRUE(row.has_markup);
    EXPECT_TRUE(row.preview_markup.find("**inv**") != std::string::npos) << row.preview_markup;
  }
  EXPECT_EQ(state().selected, 0u);
  EXPECT_GT(strip().redraws(), 0);

  // Fewer than three exact matches: the typo pass of the same search follows.
  strip().user_types("reprot");
  // Waits for the expected ids themselves. The exact pass finds nothing for "reprot", so checking
  // as soon as that pass reports could see an empty list.
  ASSERT_TRUE(settle_until([&](UiState& s) { return s.result_ids == std::vector<int64_t>{report}; }));
  EXPECT_EQ(results(), (std::vector<int64_t>{report}));
  EXPECT_EQ(strip().cards().size(), 1u);

  strip().user_types("");
  ASSERT_TRUE(searched());
  EXPECT_EQ(results().size(), 4u);
}

// Runs the commands in sequence on one open strip, so each step starts from the selection the
// previous one left.
TEST_F(Commands, SelectionCommandsMoveWithinTheResults) {
  for (int i = 0; i < 5; ++i) add_text("clip " + std::to_string(i));
  open();
  struct Step {
    const char* command;
    uint64_t selected;
  };
  // With five cards the valid indexes are 0 to 4. "right" after "end" stays at 4, "left" at the
  // first card stays at 0 rather than wrapping round, and an unknown command changes nothing.
  const Step steps[] = {{"left", 0}, {"right", 1}, {"right", 2}, {"end", 4}, {"right", 4},
                        {"home", 0}, {"left", 0},  {"unknown", 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    strip().raise_command(step.command);
    toolkit_.run_pending();
    EXPECT_EQ(state().selected, step.selected);
    // The drawn card must carry the selection too, not only the state.
    EXPECT_TRUE(strip().cards()[step.selected].selected);
  }
  // A click selects the clicked card, counted from the first one drawn.
  with([](UiState& s) { s.strip_width = 400; });
  // A negative delta scrolls towards later cards, so -300 gives an offset of 300. Five cards 234
  // apart are much wider than the 400 set above, which leaves room for that offset.
  strip().raise_scrolled(-300);
  toolkit_.run_pending();
  EXPECT_FLOAT_EQ(state().scroll_x, 300);
  // Index 0 means the first card drawn, not the first result. At offset 300 card 0 has scrolled
  // out completely, so the click lands on result 1.
  strip().raise(IndexSignal::CardClicked, 0);
  toolkit_.run_pending();
  EXPECT_EQ(state().selected, 1u) << "floor(300 / 234)";
}

// With an empty store there is no selected card to act on. Each command must return without a
// paste, a clipboard write or a notice, and "open" and "enter" must not hide the strip either.
TEST_F(Commands, WithoutResultsTheCommandsDoNothing) {
  open();
  for (const char* command : {"left", "right", "end", "enter", "copy", "open", "delete", "quick"}) {
    // The 1 is the digit for "quick", which would name the first card if there were one.
    strip().raise_command(command, 1);
  }
  toolkit_.run_pending();
  EXPECT_TRUE(app_->pastes.empty());
  EXPECT_TRUE(app_->written.empty());
  EXPECT_EQ(notice(), "");
  EXPECT_TRUE(state().visible);
}

// Each case sets the two paste settings and the target, selects the older clip and checks the
// request handed over. "copy only" and "no target" still produce a request. They differ in who
// restores the foreground.
TEST_F(Commands, APasteHandsTheSelectedClipToThePasteThreadAfterHidingTheStrip) {
  const int64_t older = add_text("older");
  add_text("newest");
  struct Case {
    const char* what;
    const char* command;
    bool paste_to_active_app;
    bool always_plain;
    bool with_target;
    bool plain;
    bool restored;  // the strip gave the foreground back itself
  };
  // Plain text results from either Shift+Enter or the setting, as the second and third rows show.
  // The strip restores the foreground itself when pasting to the active app is off or when there
  // is no target.
  const Case cases[] = {
      {"Enter", "enter", true, false, true, false, false},
      {"Shift+Enter", "shift-enter", true, false, true, true, false},
      {"always plain text", "enter", true, true, true, true, false},
      {"copy only", "enter", false, false, true, false, true},
      {"no target", "enter", true, false, false, false, true},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_->pastes.clear();
    app_->settings_value.paste_to_active_app = c.paste_to_active_app;
    app_->settings_value.always_paste_plain_text = c.always_plain;
    HWND target = c.with_target ? target_ : nullptr;
    // The previous paste already hid the strip, but the first case starts with it open. Hiding it
    // here gives every case the same start.
    with([&](UiState& state) { hide_strip(state, false, "esc"); });
    // The target window must be in front before the strip is shown, so that the check at the end
    // of the case can tell whether the foreground came back.
    ctl::set_foreground_window(target_);
    toolkit_.run_pending();  // the focus loss this queued finds the strip hidden
    // Each paste reorders the history; the older clip is selected.
    with([&](UiState& state) {
      show_strip(state, target);
      // Turns the iterator into an index. Before the first paste the older clip is at 1, and once
      // it has been pasted it is the most recent, so a fixed index would pick the wrong card.
      select_card(state, std::find(state.result_ids.begin(), state.result_ids.end(), older) - state.result_ids.begin());
    });
    // Without this the foreground check below could pass merely because the strip never took the
    // foreground.
    ASSERT_EQ(GetForegroundWindow(), hwnd());
    strip().raise_command(c.command);
    toolkit_.run_pending();
    ASSERT_EQ(app_->pastes.size(), 1u);
    const roziv::App::PasteRequest& r = app_->pastes[0];
    EXPECT_EQ(r.clip_id, older);
    EXPECT_EQ(r.target, target);
    EXPECT_EQ(r.plain, c.plain);
    EXPECT_EQ(r.paste_to_active_app, c.paste_to_active_app);
    EXPECT_FALSE(r.shift_insert);
    EXPECT_FALSE(state().visible);
    // In the "no target" case the strip has no window to return to, so target_ must not be in
    // front even though restored is true.
    EXPECT_EQ(GetForegroundWindow() == target_, c.restored && c.with_target);
    EXPECT_EQ(state().recent_ids.front(), older) << "the pasted clip is the most recent now";
  }
}

// The choice goes by the file name of the program that owns the target window, read again for each
// paste.
TEST_F(Commands, ProgramsListedForShiftInsertGetItInAnyLetterCase) {
  add_text("text");
  struct Case {
    std::u16string image;
    bool shift_insert;
  };
  // The whole last path component has to match, after either kind of slash and in any letter case.
  // "putty.exe.bak" only begins with a listed name, so it doesn't count.
  const Case cases[] = {{u"C:\\Program Files\\PuTTY\\PUTTY.EXE", true},
                        {u"D:/tools/MinTTY.exe", true},
                        {u"C:\\Tools\\putty.exe.bak", false},
                        {u"C:\\Windows\\notepad.exe", false}};
  open();
  for (const Case& c : cases) {
    // Process 77 owns target_. Registering it again with another image path changes the program
    // behind the same window.
    ctl::add_process(77, ctl::Process{.image_path = c.image});
    app_->pastes.clear();
    with([&](UiState& state) { show_strip(state, target_); });
    strip().raise_command("enter");
    toolkit_.run_pending();
    ASSERT_EQ(app_->pastes.size(), 1u);
    EXPECT_EQ(app_->pastes[0].shift_insert, c.shift_insert);
  }
  // The last case left notepad.exe registered, so this result depends on the order of the table.
  EXPECT_EQ(window_program(target_), "notepad.exe");
  ctl::exit_process(77);
  EXPECT_EQ(window_program(target_), "") << "a program that is gone has no name";
  EXPECT_EQ(window_program(nullptr), "");
}

// The digit is added to the index of the first card that isn't cut off on the left, with cards 234
// apart.
TEST_F(Commands, QuickPasteCountsFromTheFirstWhollyVisibleCard) {
  for (int i = 0; i < 12; ++i) add_text("clip " + std::to_string(i));
  struct Case {
    float scroll_x;
    const char* command;
    int digit;
    std::optional<size_t> pasted;  // result index
  };
  // At 234.4 card 1 has lost only 0.4 and still counts as whole, so digit 1 pastes result 1. At
  // 235 it has lost a full unit and digit 1 means result 2. At 1000 the first whole card is 5, so
  // digit 9 asks for result 13 of 12 and nothing is pasted. Digit 0 acts like 1 here.
  const Case cases[] = {
      {0, "quick", 3, 2},        {234.4f, "quick", 1, 1}, {235, "quick", 1, 2},
      {0, "quick-plain", 9, 8},  {0, "quick", 0, 0},      {1000, "quick", 9, std::nullopt},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scroll_x);
    SCOPED_TRACE(c.digit);
    // The ids are taken before the command because a paste moves its clip to the front of the
    // history.
    const std::vector<int64_t> ids = reopen();
    with([&](UiState& state) {
      // The offset is set directly and the command runs in the same callback, so no queued work
      // can change the offset in between.
      state.scroll_x = c.scroll_x;
      run_action(state, c.command, c.digit);
    });
    if (!c.pasted) {
      EXPECT_TRUE(app_->pastes.empty());
      continue;
    }
    ASSERT_EQ(app_->pastes.size(), 1u);
    EXPECT_EQ(app_->pastes[0].clip_id, ids[*c.pasted]);
    EXPECT_EQ(app_->pastes[0].plain, std::string_view(c.command) == "quick-plain");
  }
}

// Ctrl+1..9 reach the controller through the window's message hook, which
// reads the modifiers and posts the paste.
TEST_F(Commands, TheWindowHookTakesControlDigitsButNotAltGrRepeatsOrWhileADialogIsOpen) {
  for (int i = 0; i < 4; ++i) add_text("clip " + std::to_string(i));
  struct Case {
    const char* what;
    std::vector<int> held;
    WPARAM key;
    bool repeat;
    bool dialog;
    std::optional<size_t> pasted;
    bool plain;
  };
  // Windows reports AltGr as Ctrl+Alt, and AltGr with a digit types a character on many layouts,
  // so that pair is left alone. Ctrl+0 is ignored by the hook although the quick action itself
  // accepts 0. The final Ctrl+1 comes after the dialog case and shows that closing the dialog
  // brings the shortcut back.
  const Case cases[] = {
      {"Ctrl+3", {VK_CONTROL}, '3', false, false, 2, false},
      {"Ctrl+Shift+3", {VK_CONTROL, VK_SHIFT}, '3', false, false, 2, true},
      {"Ctrl+Alt+3", {VK_CONTROL, VK_MENU}, '3', false, false, std::nullopt, false},
      {"an auto-repeated Ctrl+3", {VK_CONTROL}, '3', true, false, std::nullopt, false},
      {"3 alone", {}, '3', false, false, std::nullopt, false},
      {"Ctrl+0", {VK_CONTROL}, '0', false, false, std::nullopt, false},
      {"Ctrl+3 under a dialog", {VK_CONTROL}, '3', false, true, std::nullopt, false},
      {"Ctrl+1", {VK_CONTROL}, '1', false, false, 0, false},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int64_t> ids = reopen();
    with([&](UiState& state) {
      if (c.dialog) {
        open_about_dialog(state);
      } else {
        // Closes the dialog a previous case may have left open, which would otherwise block the
        // digits of the next one.
        close_dialog(state);
      }
    });
    for (int vk : c.held) ctl::press_key(vk);
    // In a WM_KEYDOWN lParam the low word is the repeat count, here 1, and bit 30 says the key was
    // already down, which marks an auto-repeat.
    const LPARAM lparam = 1 | (c.repeat ? LPARAM{1} << 30 : 0);
    // SendMessageW returns only after the hook has run, so the modifiers are still held when it
    // reads them. The paste it posts runs later, in run_pending, when they are already released.
    SendMessageW(hwnd(), WM_KEYDOWN, c.key, lparam);
    for (int vk : c.held) ctl::release_key(vk);
    toolkit_.run_pending();
    if (!c.pasted) {
      EXPECT_TRUE(app_->pastes.empty());
      continue;
    }
    ASSERT_EQ(app_->pastes.size(), 1u);
    EXPECT_EQ(app_->pastes[0].clip_id, ids[*c.pasted]);
    EXPECT_EQ(app_->pastes[0].plain, c.plain);
  }
  // Hidden, the hook's paste does nothing.
  with([](UiState& state) { hide_strip(state, false, "esc"); });
  // The last case of the table did paste, so its request has to go before checking that none is
  // added.
  app_->pastes.clear();
  ctl::press_key(VK_CONTROL);
  SendMessageW(hwnd(), WM_KEYDOWN, '2', 1);
  ctl::release_key(VK_CONTROL);
  toolkit_.run_pending();
  EXPECT_TRUE(app_->pastes.empty());
}

// Sends the signals of a double click in order: two clicks, then the activation.
TEST_F(Commands, ADoubleClickSelectsTheCardThenPastesIt) {
  std::vector<int64_t> ids;
  // Inserting at the front keeps ids in the order of the strip, newest first, so ids[n] is the
  // clip of result n.
  for (int i = 0; i < 6; ++i) ids.insert(ids.begin(), add_text("clip " + std::to_string(i)));
  open();
  with([](UiState& state) {
    state.strip_width = 400;
    state.scroll_x = 300;
  });
  // At offset 300 the first card drawn is result 1, so drawn card 1 is result 2, the clip expected
  // below.
  strip().raise(IndexSignal::CardClicked, 1);
  strip().raise(IndexSignal::CardClicked, 1);
  strip().raise(IndexSignal::CardActivated, 1);
  toolkit_.run_pending();
  ASSERT_EQ(app_->pastes.size(), 1u);
  EXPECT_EQ(app_->pastes[0].clip_id, ids[2]);
  EXPECT_FALSE(state().visible);
}

TEST_F(Commands, CopyPutsTheClipOnTheClipboardAndSaysSo) {
  const int64_t first = add_text("first");
  const int64_t second = add_text("second");
  open();
  // The newest clip is selected on opening, so one step right reaches "first". Copying it then
  // moves it ahead of "second" in the recent ids.
  strip().raise_command("right");
  strip().raise_command("copy");
  toolkit_.run_pending();
  ASSERT_EQ(app_->written.size(), 1u);
  EXPECT_EQ(app_->written[0].text, "first");
  EXPECT_EQ(notice(), COPIED_NOTICE);
  EXPECT_TRUE(state().visible) << "copying leaves the window open";
  EXPECT_EQ(state().recent_ids, (std::vector<int64_t>{first, second}));

  // The notice goes 2.6 s after the last one.
  toolkit_.advance(2500ms);
  EXPECT_EQ(notice(), COPIED_NOTICE);
  toolkit_.advance(100ms);
  EXPECT_EQ(notice(), "");

  // Makes the next clipboard write fail as if another program held the clipboard.
  app_->write_result = std::unexpected(d2idu::ClipboardError::busy());
  strip().raise_command("copy");
  toolkit_.run_pending();
  EXPECT_EQ(notice(), COPY_FAILED_NOTICE);
}

// The clipboard already holds the clip when marking it used fails (another
// window removed it meanwhile): that is still a copy, and the failure is
// only logged.
TEST_F(Commands, ACopyWhoseMarkingFailsIsStillACopy) {
  const int64_t id = add_text("going");
  add_text("stays");
  open();
  strip().raise_command("right");
  toolkit_.run_pending();
  // Capturing starts after the setup, so the count of lines below covers only the copy.
  roziv::test::LogCapture log("roziv::ui");
  // While the clipboard is written the clip is removed behind the window's back.
  app_->on_write = [&] { ASSERT_TRUE(store_->delete_to_trash(std::span(&id, 1)).has_value()); };
  strip().raise_command("copy");
  toolkit_.run_pending();
  ASSERT_EQ(app_->written.size(), 1u);
  EXPECT_EQ(app_->written[0].text, "going");
  EXPECT_EQ(notice(), COPIED_NOTICE);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Exactly one warning is expected, naming the clip twice: once from the command and once from
  // the store's own error.
  EXPECT_EQ(lines[0], fmt::format("WARN mark clip {} used: clip {} not found", id, id));
}

// Deletes from the middle and then from the end of the list, undoing each. A restored clip returns
// to the top of the history, not to its old place.
TEST_F(Commands, DeleteTakesTheCardAwayAndUndoBringsItBackSelected) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.insert(ids.begin(), add_text("clip " + std::to_string(i)));
  open();
  strip().raise_command("right");
  strip().raise_command("right");
  strip().raise_command("delete");
  toolkit_.run_pending();
  EXPECT_EQ(notice(), DELETED_NOTICE);
  EXPECT_EQ(results(), (std::vector<int64_t>{ids[0], ids[1], ids[3], ids[4]}));
  // The index stays at 2 while the list closes up, so it now points at ids[3], the card after the
  // deleted one.
  EXPECT_EQ(state().selected, 2u) << "the next card is selected";
  EXPECT_EQ(state().total_clips, 4u);
  EXPECT_EQ(strip().get(TextProperty::CountText), "4 of 4 clips");
  EXPECT_EQ(std::count(state().recent_ids.begin(), state().recent_ids.end(), ids[2]), 0);

  strip().raise_command("home");
  strip().raise_command("undo");
  toolkit_.run_pending();
  // Undo starts a new search, so the results are only current once that has finished.
  ASSERT_TRUE(searched());
  EXPECT_EQ(notice(), RESTORED_NOTICE);
  // Back on top of the history, and selected.
  EXPECT_EQ(results(), (std::vector<int64_t>{ids[2], ids[0], ids[1], ids[3], ids[4]}));
  EXPECT_EQ(state().selected, 0u);
  EXPECT_EQ(state().total_clips, 5u);

  // The one deletion has already been undone, so a second undo finds nothing and says so without
  // touching the cards.
  strip().raise_command("undo");
  toolkit_.run_pending();
  EXPECT_EQ(notice(), NOTHING_TO_UNDO_NOTICE);

  // The last card: the selection is past the end until the rebuild clamps it.
  strip().raise_command("end");
  strip().raise_command("delete");
  toolkit_.run_pending();
  EXPECT_EQ(results().size(), 4u);
  // Index 4 was deleted from five cards, which leaves 3 as the last valid index.
  EXPECT_EQ(state().selected, 3u);
  strip().raise_command("undo");
  toolkit_.run_pending();
  ASSERT_TRUE(searched());
  EXPECT_EQ(results().front(), ids.back());
  // The selection was 3 before this undo, so 0 shows that it moved to the restored card.
  EXPECT_EQ(state().selected, 0u);
}

TEST_F(Commands, AFailedDeleteOrUndoKeepsTheCardsAndSaysSo) {
  add_text("one");
  add_text("two");
  open();
  roziv::test::LogCapture log("roziv::ui");
  // A damaged database: the trash is gone, the clips still read.
  sqlite3* other = nullptr;
  // A second connection to the store's own database file, so the table disappears while the store
  // is still open.
  ASSERT_EQ(sqlite3_open((dir_.path() / "roziv.db").string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE trash", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  const std::vector<int64_t> before = results();
  strip().raise_command("delete");
  toolkit_.run_pending();
  EXPECT_EQ(notice(), DELETE_FAILED_NOTICE);
  EXPECT_EQ(results(), before);
  // No deletion succeeded, yet the answer must be the failure notice and not the one for nothing
  // to undo, because the trash could not be read at all.
  strip().raise_command("undo");
  toolkit_.run_pending();
  EXPECT_EQ(notice(), UNDO_FAILED_NOTICE);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(fmt::format("WARN delete {}: database: ", before[0]))) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARN undo: database: ")) << lines[1];
}

// What a card opens, by its kind, its text and the address its program gave.
TEST(OpenTarget, OnlyLinksFilesAndWebPagesOpenAndNothingAnotherProgramChoseRuns) {
  // 720 characters, more than the 600 kept as a preview below, so the link can only be opened from
  // the full text.
  const std::string long_link = "https://example.com/" + std::string(700, 'a');
  struct Case {
    v2uvad::ClipKind kind;
    std::string text;
    std::optional<std::string> source;
    std::vector<std::string> files;
    std::optional<std::string> opened;
  };
  using enum v2uvad::ClipKind;
  const Case cases[] = {
      {Link, "  https://example.com/a?b=1  \n", {}, {}, "https://example.com/a?b=1"},
      {Link, "HTTP://EXAMPLE.COM", {}, {}, "HTTP://EXAMPLE.COM"},
      {Link, "www.example.com/x", {}, {}, "http://www.example.com/x"},
      {Link, "WWW.example.com", {}, {}, "http://WWW.example.com"},
      {Link, "mailto:ana@example.com", {}, {}, "mailto:ana@example.com"},
      {Link, "ftp://files.example.com/a.zip", {}, {}, "ftp://files.example.com/a.zip"},
      {Link, long_link, {}, {}, long_link},
      {Link, "https://example.com/\x01run", {}, {}, std::nullopt},
      {Link, "https://example.com/a b", {}, {}, std::nullopt},
      {Link, "C:\\Windows\\notepad.exe", {}, {}, std::nullopt},
      {Link, "file:///C:/Windows/notepad.exe", {}, {}, std::nullopt},
      {Link, "javascript:alert(1)", {}, {}, std::nullopt},
      {Text, "from a page", "https://page.example/article", {}, "https://page.example/article"},
      {RichText, "from a page", "https://page.example/article", {}, "https://page.example/article"},
      {Text, "from a program", "C:\\Windows\\System32\\calc.exe", {}, std::nullopt},
      {Text, "from a share", "\\\\server\\share\\run.exe", {}, std::nullopt},
      {Text, "a file address", "file:///C:/x.exe", {}, std::nullopt},
      {Text, "a handler", "ms-settings:privacy", {}, std::nullopt},
      {Text, "blanks", "https://a.example C:\\x.exe", {}, std::nullopt},
      {Text, "a long address", "https://a.example/" + std::string(8192, 'a'), {}, std::nullopt},
      {Text, "no address", {}, {}, std::nullopt},
      {Image, "", {}, {}, std::nullopt},
      {Color, "#ff8800", {}, {}, std::nullopt},
      {Files, "", {}, {"C:\\Users\\ana\\report.docx", "C:\\b.txt"}, "C:\\Users\\ana\\report.docx"},
      {Files, "", {}, {}, std::nullopt},
      {Files, "", {}, {""}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    v2uvad::CardRecord record;
    record.kind = c.kind;
    record.preview = c.text.substr(0, 600);
    record.char_count = int64_t(c.text.size());
    record.source_url = c.source;
    record.files = c.files;
    // The full text is passed only when the preview lost some of it. Otherwise open_target gets no
    // second text and has to work from the preview alone.
    const bool cut = record.preview.size() < c.text.size();
    EXPECT_EQ(open_target(record, cut ? std::optional<std::string>(c.text) : std::nullopt), c.opened);
  }
}

// Runs the same choice through the strip, down to the call to the shell. The results fall into
// three groups: opened and hidden, refused before the shell is asked, and tried by the shell but
// failed.
TEST_F(Commands, OpenHandsTheShellWhatTheCardOpensOrSaysWhyNot) {
  const std::filesystem::path file = dir_.path() / "notes.txt";
  std::ofstream(file) << "notes";
  const std::string long_link = "https://example.com/" + std::string(700, 'a');
  v2uvad::CapturedClip page;
  page.text = "quoted from a page";
  page.source_url = "https://page.example/article";
  v2uvad::CapturedClip program;
  program.text = "copied from a program";
  program.source_url = "C:\\Windows\\System32\\calc.exe";
  v2uvad::CapturedClip files;
  // Only the first path is handed to the shell, so the second one need not exist.
  files.files = std::vector<std::string>{file.string(), "/elsewhere"};
  v2uvad::CapturedClip missing;
  // This file is never created. The shell is still asked, so an execution is recorded, but it
  // fails and the strip stays open with a notice.
  missing.files = std::vector<std::string>{(dir_.path() / "gone.txt").string()};
  v2uvad::CapturedClip link;
  link.text = "  www.example.com/path \r\n";
  v2uvad::CapturedClip long_one;
  long_one.text = long_link;
  struct Case {
    const char* what;
    v2uvad::CapturedClip clip;
    std::optional<std::string> opened;
    std::string_view notice;
  };
  const Case cases[] = {
      {"a page's text", page, "https://page.example/article", ""},
      {"a program's text", program, std::nullopt, CANNOT_OPEN_NOTICE},
      {"files", files, file.string(), ""},
      {"a file that is gone", missing, missing.files->front(), OPEN_FAILED_NOTICE},
      {"a link", link, "http://www.example.com/path", ""},
      {"a link longer than its preview", long_one, long_link, ""},
  };
  for (const Case& c : cases) add(c.clip);
  open();
  // Newest first: the last case is the first card.
  const size_t n = std::size(cases);
  // With six cases, case 0 is card 5 and case 5 is card 0. The mapping holds for the whole loop
  // only because opening a card doesn't reorder the history, as a paste would.
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    with([&](UiState& state) {
      // A successful open hides the strip, so it is shown again for each case.
      show_strip(state, target_);
      select_card(state, int64_t(n - 1 - i));
    });
    // The recorded executions pile up over the loop, so each case compares with the count before
    // it.
    const size_t before = ctl::shell_executions().size();
    strip().raise_command("open");
    toolkit_.run_pending();
    const auto runs = ctl::shell_executions();
    ASSERT_EQ(runs.size(), before + (c.opened ? 1 : 0));
    if (c.opened) {
      EXPECT_EQ(runs.back().file, ui_test::wide(*c.opened));
      // The address or path goes to the shell as the file alone, with no parameters.
      EXPECT_EQ(runs.back().parameters, std::nullopt);
    }
    EXPECT_EQ(state().visible, !c.notice.empty()) << "an open hides the strip";
    if (!c.notice.empty()) {
      EXPECT_EQ(notice(), c.notice);
    }
  }
}

TEST_F(Commands, TheCloseRequestHidesTheStripAndGivesTheForegroundBack) {
  add_text("text");
  // The target has to be in front before the strip opens, since that is the window the strip
  // returns to on closing.
  ctl::set_foreground_window(target_);
  open();
  ASSERT_EQ(GetForegroundWindow(), hwnd());
  strip().request_close();
  toolkit_.run_pending();
  EXPECT_FALSE(state().visible);
  EXPECT_EQ(GetForegroundWindow(), target_);
}

}  // namespace

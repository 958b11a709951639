/*
 * Tables of key presses pin down decide_key, which turns one press and the window's state into a
 * list of effects and a flag saying whether the key is consumed. Small helpers build the presses
 * and the expected decisions, check compares them, and PrintTo makes a mismatch readable. The
 * state selects the rules: an open dialog comes first, then a focused chip, then the search field.
 * The last test holds the README's key table to the same function, so the README, the test and the
 * handler have to change together.
 */
#include "roziv/ui/keys.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace roziv::ui {

// Readable failures: "[command chip-exit, command delete] consumed".
void PrintTo(const KeyDecision& decision, std::ostream* out) {
  // gtest finds PrintTo by the type of its argument, so it has to sit in the namespace of
  // KeyDecision.
  std::string text = "[";
  for (const KeyEffect& effect : decision.effects) {
    // The text starts with the bracket, so a length above 1 means an effect has been written and a
    // comma is due.
    if (text.size() > 1) text += ", ";
    if (const auto* command = std::get_if<CommandEffect>(&effect)) {
      text += fmt::format("command {}", command->name);
    } else if (const auto* signal = std::get_if<Signal>(&effect)) {
      text += std::string(signal_name(*signal));
    } else if (const auto* indexed = std::get_if<IndexEffect>(&effect)) {
      text += fmt::format("{} {}", signal_name(indexed->signal), indexed->index);
    } else if (const auto* number = std::get_if<NumberEffect>(&effect)) {
      text += fmt::format("{} := {}", property_info(number->property).name, number->value);
    }
  }
  *out << text << "] " << (decision.consumed ? "consumed" : "passed");
}

}  // namespace roziv::ui

namespace {

using namespace roziv::ui;

KeyPress key(KeyName name) { return {name}; }
// Keys without a name are told apart by their character. The case is kept, so ch('c') and ch('C')
// are different presses.
KeyPress ch(char32_t c) { return {KeyName::Other, c}; }
// The modifiers take a press and return the changed copy, so they nest: shift(ctrl(ch('C'))) sets
// both flags.
KeyPress shift(KeyPress p) {
  p.shift = true;
  return p;
}
KeyPress ctrl(KeyPress p) {
  p.control = true;
  return p;
}
KeyPress alt(KeyPress p) {
  p.alt = true;
  return p;
}

KeyDecision command(std::string_view name) { return {{CommandEffect{name}}, true}; }
KeyDecision signal(Signal s) { return {{s}, true}; }
KeyDecision set(NumberProperty property, int value) { return {{NumberEffect{property, value}}, true}; }
KeyDecision picked(int index) { return {{IndexEffect{IndexSignal::ChoicePicked, index}}, true}; }
// No effect, yet consumed: the key is dropped. passed below has no effect either but lets the key
// reach the field, and the flag is all that tells the two apart.
KeyDecision swallowed() { return {{}, true}; }
KeyDecision passed() { return {{}, false}; }
// The chip row is left first, then the key means what it means outside it.
KeyDecision after_chip_exit(KeyDecision then) {
  // Goes to the front because the order of effects counts. The flag of the inner decision stays:
  // after_chip_exit(passed()) leaves the row and still types the letter.
  then.effects.insert(then.effects.begin(), CommandEffect{"chip-exit"});
  return then;
}

struct Case {
  const char* what;
  KeyContext context;
  KeyPress press;
  KeyDecision expected;
};

// The decision is compared as a whole, effects and flag. The trace names the row, as all rows fail
// on the same line.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decide_key(c.press, c.context), c.expected);
  }
}

// No dialog and no focused chip: the search field's rules apply.
const KeyContext normal{};
const KeyContext chip_row{.chip_focus = 2};

// The chords show where a modifier counts. Control turns Left and Right into tab steps, but is
// ignored on Home, Tab and the menu key. Shift matters on Return, Tab and F10 and is ignored on
// Delete. A key with no rule passes, so the field can edit with it.
TEST(KeyDecisionTest, SearchFieldKeysRaiseCommandsAndLetTypingThrough) {
  check({
      {"Escape", normal, key(KeyName::Escape), command("esc")},
      {"Return", normal, key(KeyName::Return), command("enter")},
      {"Shift+Return", normal, shift(key(KeyName::Return)), command("shift-enter")},
      {"Left moves the selection, not the caret", normal, key(KeyName::Left), command("left")},
      {"Control+Left", normal, ctrl(key(KeyName::Left)), command("tab-prev")},
      {"Control+Shift+Right", normal, shift(ctrl(key(KeyName::Right))), command("tab-next")},
      {"Control+Home ignores Control", normal, ctrl(key(KeyName::Home)), command("home")},
      {"End", normal, key(KeyName::End), command("end")},
      {"Shift+Delete ignores Shift", normal, shift(key(KeyName::Delete)), command("delete")},
      {"Menu key with Control", normal, ctrl(key(KeyName::Menu)), signal(Signal::Menu)},
      {"Shift+F10", normal, shift(key(KeyName::F10)), signal(Signal::Menu)},
      {"F10 alone", normal, key(KeyName::F10), passed()},
      {"Backtab", normal, key(KeyName::Backtab), command("chip-prev")},
      {"Shift+Tab", normal, shift(key(KeyName::Tab)), command("chip-prev")},
      {"Control+Tab", normal, ctrl(key(KeyName::Tab)), command("chip-next")},
      {"Up reaches the field", normal, key(KeyName::Up), passed()},
      {"Space is typed", normal, key(KeyName::Space), passed()},
      {"a is typed", normal, ch('a'), passed()},
      {"5 is typed", normal, ch('5'), passed()},
      {"Backspace with Control", normal, ctrl(key(KeyName::Other)), passed()},
      {"Control+A has no rule", normal, ctrl(ch('A')), passed()},
  });
}

// Letters match in either case, since Shift may change the character. Alt cancels the chord even
// with Control held.
TEST(KeyDecisionTest, ControlChordsNeedControlWithoutAltAndIgnoreShift) {
  check({
      {"Control+C", normal, ctrl(ch('C')), command("copy")},
      {"Control+c", normal, ctrl(ch('c')), command("copy")},
      {"Control+Shift+C", normal, shift(ctrl(ch('C'))), command("copy")},
      {"Control+Z", normal, ctrl(ch('Z')), command("undo")},
      {"Control+R", normal, ctrl(ch('R')), command("rename")},
      {"Control+P", normal, ctrl(ch('p')), command("pin")},
      {"Control+O", normal, ctrl(ch('O')), command("open")},
      {"C alone is typed", normal, ch('C'), passed()},
      // Control+Alt is AltGr on many layouts: the character it makes is typed.
      {"Control+Alt+C", normal, alt(ctrl(ch('C'))), passed()},
      {"Control+Alt+5", normal, alt(ctrl(ch('5'))), passed()},
      // Quick-paste chords are the message hook's: never a command, never typed.
      {"Control+5", normal, ctrl(ch('5')), swallowed()},
      {"Control+0", normal, ctrl(ch('0')), swallowed()},
  });
}

// Left, Right, Return and Space get a meaning of their own here. Escape, Up and Down are used up
// by leaving the row. Other keys leave it and are then decided as in the search field, so
// Control+Left gives chip-exit and tab-prev in one decision. Chip 0 is a real chip, so a test for
// nonzero would miss it.
TEST(KeyDecisionTest, ChipRowNavigatesAndAnyOtherKeyLeavesItFirst) {
  check({
      {"Backtab", chip_row, key(KeyName::Backtab), command("chip-prev")},
      {"Shift+Tab", chip_row, shift(key(KeyName::Tab)), command("chip-prev")},
      {"Left", chip_row, key(KeyName::Left), command("chip-prev")},
      {"Tab", chip_row, key(KeyName::Tab), command("chip-next")},
      {"Control+Tab", chip_row, ctrl(key(KeyName::Tab)), command("chip-next")},
      {"Right", chip_row, key(KeyName::Right), command("chip-next")},
      {"Return", chip_row, key(KeyName::Return), command("chip-toggle")},
      {"Shift+Return toggles too", chip_row, shift(key(KeyName::Return)), command("chip-toggle")},
      {"Space", chip_row, key(KeyName::Space), command("chip-toggle")},
      {"Escape only leaves", chip_row, key(KeyName::Escape), command("chip-exit")},
      {"Up", chip_row, key(KeyName::Up), command("chip-exit")},
      {"Down", chip_row, key(KeyName::Down), command("chip-exit")},
      {"Control+Left", chip_row, ctrl(key(KeyName::Left)), after_chip_exit(command("tab-prev"))},
      {"Control+Right", chip_row, ctrl(key(KeyName::Right)), after_chip_exit(command("tab-next"))},
      {"Delete", chip_row, key(KeyName::Delete), after_chip_exit(command("delete"))},
      {"Shift+F10", chip_row, shift(key(KeyName::F10)), after_chip_exit(signal(Signal::Menu))},
      {"Control+C", chip_row, ctrl(ch('C')), after_chip_exit(command("copy"))},
      {"Control+3", chip_row, ctrl(ch('3')), after_chip_exit(swallowed())},
      {"a is typed into the search field", chip_row, ch('a'), after_chip_exit(passed())},
      {"chip 0 has the focus too", {.chip_focus = 0}, key(KeyName::Tab), command("chip-next")},
  });
}

// With a dialog open the keys behind it must not act: Delete would otherwise raise the delete
// command under the confirmation, and a letter would change the search.
TEST(KeyDecisionTest, ConfirmationAndAboutSwallowEverythingButEscapeAndReturn) {
  const KeyContext confirmation{.dialog_kind = DialogKind::Confirmation};
  const KeyContext about{.dialog_kind = DialogKind::About};
  // A dialog wins over a chip row that still has the focus.
  const KeyContext over_chips{.dialog_kind = DialogKind::Confirmation, .chip_focus = 1};
  check({
      {"Escape closes", confirmation, key(KeyName::Escape), signal(Signal::DialogClose)},
      {"Return accepts", confirmation, shift(key(KeyName::Return)), signal(Signal::DialogAccept)},
      {"a", confirmation, ch('a'), swallowed()},
      {"Delete", confirmation, key(KeyName::Delete), swallowed()},
      {"Control+C", about, ctrl(ch('C')), swallowed()},
      {"Escape closes about", about, key(KeyName::Escape), signal(Signal::DialogClose)},
      {"Tab", about, key(KeyName::Tab), swallowed()},
      {"a over chips", over_chips, ch('a'), swallowed()},
      {"Escape over chips", over_chips, key(KeyName::Escape), signal(Signal::DialogClose)},
  });
}

TEST(KeyDecisionTest, TextInputStepsItsColoursWithWrapOnlyWhenSwatchesShow) {
  const KeyContext plain{.dialog_kind = DialogKind::TextInput, .palette_rows = 8};
  // Swatches are shown but palette_rows keeps its default, an empty palette: there is no colour to
  // step to, so the arrow passes.
  const KeyContext no_palette{.dialog_kind = DialogKind::TextInput, .dialog_show_colours = true};
  // Eight rows give the colours 0 to 7: Down on 7 gives (7 + 1) mod 8 = 0, and Up on 0 gives 7.
  auto colours = [](int colour) {
    return KeyContext{.dialog_kind = DialogKind::TextInput, .dialog_show_colours = true, .palette_rows = 8,
                      .dialog_colour = colour};
  };
  check({
      {"Return accepts", colours(3), key(KeyName::Return), signal(Signal::DialogAccept)},
      {"Escape closes", plain, key(KeyName::Escape), signal(Signal::DialogClose)},
      {"Up without swatches", plain, key(KeyName::Up), passed()},
      {"Down without swatches", plain, key(KeyName::Down), passed()},
      {"Down with an empty palette", no_palette, key(KeyName::Down), passed()},
      {"Down on the last wraps", colours(7), key(KeyName::Down), set(NumberProperty::DialogColour, 0)},
      {"Up on the first wraps", colours(0), key(KeyName::Up), set(NumberProperty::DialogColour, 7)},
      {"Down steps", colours(3), key(KeyName::Down), set(NumberProperty::DialogColour, 4)},
      {"Up steps", colours(3), key(KeyName::Up), set(NumberProperty::DialogColour, 2)},
      {"a is typed", colours(3), ch('a'), passed()},
      {"Delete edits the name", colours(3), key(KeyName::Delete), passed()},
      {"Control+C copies in the field", colours(3), ctrl(ch('C')), passed()},
  });
}

// Digit n picks index n - 1 when such a row exists and is swallowed otherwise. The arrows clamp
// and report the index even when it stays the same, so Up at 0 sets 0. With no rows the last index
// is 0 - 1, so Down sets -1.
TEST(KeyDecisionTest, ChooserMovesWithoutWrapAndPicksByDigit) {
  auto chooser = [](int rows, int index) {
    return KeyContext{.dialog_kind = DialogKind::Chooser, .choice_rows = rows, .choice_index = index};
  };
  check({
      {"3 picks the third", chooser(3, 0), ch('3'), picked(2)},
      {"1 picks the first", chooser(3, 2), ch('1'), picked(0)},
      {"4 is past the end", chooser(3, 0), ch('4'), swallowed()},
      {"0 is no row", chooser(3, 0), ch('0'), swallowed()},
      {"Up at the top stays", chooser(3, 0), key(KeyName::Up), set(NumberProperty::ChoiceIndex, 0)},
      {"Up steps", chooser(3, 2), key(KeyName::Up), set(NumberProperty::ChoiceIndex, 1)},
      {"Down at the end stays", chooser(3, 2), key(KeyName::Down), set(NumberProperty::ChoiceIndex, 2)},
      {"Down steps", chooser(3, 0), key(KeyName::Down), set(NumberProperty::ChoiceIndex, 1)},
      {"Down with no rows", chooser(0, 0), key(KeyName::Down), set(NumberProperty::ChoiceIndex, -1)},
      {"1 with no rows", chooser(0, 0), ch('1'), swallowed()},
      {"a", chooser(3, 0), ch('a'), swallowed()},
      {"Return accepts", chooser(3, 1), key(KeyName::Return), signal(Signal::DialogAccept)},
  });
}

// A key as the README writes it ("Ctrl+Left", "Shift+F10", "Ctrl+C").
KeyPress parse_key(std::string_view text) {
  KeyPress press;
  // Takes one modifier off the front at each plus sign: Ctrl+Shift+Left sets control, then shift,
  // and leaves Left. The or keeps a flag set by an earlier round.
  for (size_t plus; (plus = text.find('+')) != std::string_view::npos; text.remove_prefix(plus + 1)) {
    const std::string_view modifier = text.substr(0, plus);
    press.control = press.control || modifier == "Ctrl";
    press.shift = press.shift || modifier == "Shift";
    press.alt = press.alt || modifier == "Alt";
  }
  const std::map<std::string_view, KeyName> names = {
      {"Enter", KeyName::Return}, {"Escape", KeyName::Escape}, {"Tab", KeyName::Tab},   {"Delete", KeyName::Delete},
      {"Left", KeyName::Left},    {"Right", KeyName::Right},   {"Home", KeyName::Home}, {"End", KeyName::End},
      {"Up", KeyName::Up},        {"Down", KeyName::Down},     {"F10", KeyName::F10},   {"Menu", KeyName::Menu},
      {"Space", KeyName::Space}};
  // A longer name missing from the map leaves key and character at their defaults, so a new name
  // in the handler table below needs an entry here.
  if (const auto found = names.find(text); found != names.end()) {
    press.key = found->second;
  } else if (text.size() == 1) {
    press.character = char32_t(text[0]);
  }
  return press;
}

// The README's table of the window's keys names what the key handler does:
// every key it lists means in the search field what this table says (a
// quick-paste chord is the window's message hook's, which the handler only
// keeps out of the field), and it lists every key of this table.
TEST(KeyDecisionTest, TheReadmesKeyTableIsTheHandlers) {
  // The keys are spelled exactly as in the README, since they are compared with it as text and
  // also parsed into presses.
  const std::map<std::string, KeyDecision> handler = {
      {"Enter", command("enter")},        {"Shift+Enter", command("shift-enter")},
      {"Ctrl+1", swallowed()},            {"Ctrl+9", swallowed()},
      {"Left", command("left")},          {"Right", command("right")},
      {"Home", command("home")},          {"End", command("end")},
      {"Ctrl+Left", command("tab-prev")}, {"Ctrl+Right", command("tab-next")},
      {"Ctrl+C", command("copy")},        {"Ctrl+O", command("open")},
      {"Ctrl+R", command("rename")},      {"Ctrl+P", command("pin")},
      {"Delete", command("delete")},      {"Ctrl+Z", command("undo")},
      {"Tab", command("chip-next")},      {"Shift+Tab", command("chip-prev")},
      {"Menu", signal(Signal::Menu)},     {"Shift+F10", signal(Signal::Menu)},
      {"Escape", command("esc")},
  };
  std::ifstream in(ROZIV_README);
  // Stops here if the file cannot be opened; otherwise the empty list would read as a README with
  // no keys.
  ASSERT_TRUE(in) << ROZIV_README;
  std::set<std::string> listed;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    // A second-level heading opens or ends the section; deeper headings start with ### and change
    // nothing.
    if (line.starts_with("## ")) in_section = line == "## The window's keys";
    // Rows count when their first cell starts with a backquoted key, which skips the table's head
    // and separator line.
    if (!in_section || !line.starts_with("| `")) continue;
    // The first cell: every key in backquotes.
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    // Takes the text between each pair of backquotes, as a cell may list several keys. With marks
    // at 1 and 6 around Left, the four characters from 2 are kept and the search goes on at 7.
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
      const size_t close = cell.find('`', open + 1);
      // A key without its closing mark ends the test, before npos is used to compute a length.
      ASSERT_NE(close, std::string::npos) << line;
      listed.insert(cell.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  std::set<std::string> known;
  for (const auto& [text, decision] : handler) {
    known.insert(text);
    EXPECT_EQ(decide_key(parse_key(text), KeyContext{}), decision) << text;
  }
  // Compared as sets, so a key found on one side alone fails here, while order and repeats do not
  // matter.
  EXPECT_EQ(listed, known) << "the README's keys and the handler's";
}

}  // namespace


#pragma once
// What a key press in the history window means, decided without Qt. The
// window's key filter sees every press before the focused field (the search
// field or the dialog's text field), describes it as a KeyPress, and either
// consumes it after raising what decide_key returns or lets it through.
//
// The decision keeps no state: which rules apply follows from the window's
// dialog_kind and chip_focus at the moment of the press, so the same press in
// the same KeyContext always means the same thing. Auto-repeat is not
// looked at: a repeated press acts like a fresh one.
//
// Threads: any; it is a pure function.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "roziv/ui/view.h"

namespace roziv::ui {

// The keys the rules name. Keys are told apart by the toolkit's key code and
// never by their text, because Control with a letter carries a control
// character as its text on real platforms.
enum class KeyName : uint8_t {
  Other,  // no rule names it (Backspace, F1, a letter or digit: see KeyPress)
  Escape,
  Return,   // either Return or the keypad's Enter
  Tab,
  Backtab,  // Tab with Shift, as the toolkit reports it
  Delete,
  Space,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  F10,
  Menu,  // the context-menu key
};

struct KeyPress {
  KeyName key = KeyName::Other;
  // For KeyName::Other: the character the key's code names, ASCII letters in
  // either case and the digits '0' to '9'; 0 for any other key.
  char32_t character = 0;
  bool shift = false;
  bool control = false;
  bool alt = false;  // Meta is ignored by every rule and so not carried
};

// What the rules read of the window at the moment of the press.
struct KeyContext {
  DialogKind dialog_kind = DialogKind::None;
  int chip_focus = -1;  // negative: the chip row does not have the focus
  bool dialog_show_colours = false;
  int palette_rows = 0;
  int dialog_colour = 0;
  int choice_rows = 0;
  int choice_index = 0;
};

// Invoke the window's `command` callback with this name and index 0.
struct CommandEffect {
  std::string_view name;
  friend bool operator==(const CommandEffect&, const CommandEffect&) = default;
};
// Raise a callback with an index (choice_picked).
struct IndexEffect {
  IndexSignal signal;
  int index;
  friend bool operator==(const IndexEffect&, const IndexEffect&) = default;
};
// Write a number property of the window (dialog_colour, choice_index).
struct NumberEffect {
  NumberProperty property;
  int value;
  friend bool operator==(const NumberEffect&, const NumberEffect&) = default;
};
using KeyEffect = std::variant<CommandEffect, Signal, IndexEffect, NumberEffect>;

struct KeyDecision {
  // Raised in order, before the press is consumed or passed. A press that is
  // passed may still carry effects (a letter typed while the chip row has the
  // focus leaves the chip row, then reaches the search field).
  std::vector<KeyEffect> effects;
  bool consumed = false;
  friend bool operator==(const KeyDecision&, const KeyDecision&) = default;
};

KeyDecision decide_key(const KeyPress& press, const KeyContext& context);

}  // namespace roziv::ui

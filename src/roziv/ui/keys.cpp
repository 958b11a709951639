#include "roziv/ui/keys.h"

#include <algorithm>
#include <optional>

namespace roziv::ui {
namespace {

KeyDecision raise(std::string_view command) { return {{CommandEffect{command}}, true}; }
KeyDecision raise(Signal signal) { return {{signal}, true}; }
KeyDecision set_number(NumberProperty property, int value) { return {{NumberEffect{property, value}}, true}; }
KeyDecision swallow() { return {{}, true}; }
KeyDecision pass() { return {{}, false}; }

// The key's value as a decimal number, when its code names a digit.
std::optional<int> digit_of(const KeyPress& press) {
  if (press.key != KeyName::Other || press.character < U'0' || press.character > U'9') return std::nullopt;
  return static_cast<int>(press.character - U'0');
}

bool is_letter(const KeyPress& press, char letter) {
  if (press.key != KeyName::Other) return false;
  const char32_t upper = static_cast<char32_t>(letter - 'a' + 'A');
  return press.character == static_cast<char32_t>(letter) || press.character == upper;
}

// Floored, so that stepping back from 0 lands on the last row.
int wrap(int value, int rows) { return ((value % rows) + rows) % rows; }

KeyDecision decide_dialog(const KeyPress& press, const KeyContext& context) {
  if (press.key == KeyName::Escape) return raise(Signal::DialogClose);
  if (press.key == KeyName::Return) return raise(Signal::DialogAccept);
  switch (context.dialog_kind) {
    case DialogKind::Confirmation:
    case DialogKind::About:
      // Nothing may reach the search field behind the dialog.
      return swallow();
    case DialogKind::TextInput: {
      const int rows = context.palette_rows;
      if (!context.dialog_show_colours || rows <= 0) return pass();
      const int colour = context.dialog_colour;
      if (press.key == KeyName::Down) return set_number(NumberProperty::DialogColour, wrap(colour + 1, rows));
      if (press.key == KeyName::Up) return set_number(NumberProperty::DialogColour, wrap(colour + rows - 1, rows));
      return pass();
    }
    case DialogKind::Chooser: {
      const int rows = context.choice_rows;
      // Up and Down stop at the ends; with no rows Down leaves the index at -1.
      const int index = context.choice_index;
      if (press.key == KeyName::Up) return set_number(NumberProperty::ChoiceIndex, std::max(index - 1, 0));
      if (press.key == KeyName::Down) return set_number(NumberProperty::ChoiceIndex, std::min(index + 1, rows - 1));
      if (const auto v = digit_of(press); v && *v >= 1 && *v <= rows)
        return {{IndexEffect{IndexSignal::ChoicePicked, *v - 1}}, true};
      return swallow();
    }
    case DialogKind::None:
      break;
  }
  // A dialog kind the window does not know: keep keys away from the field behind it.
  return swallow();
}

KeyDecision decide_normal(const KeyPress& press) {
  switch (press.key) {
    case KeyName::Escape: return raise("esc");
    case KeyName::Return: return raise(press.shift ? "shift-enter" : "enter");
    case KeyName::Left: return raise(press.control ? "tab-prev" : "left");
    case KeyName::Right: return raise(press.control ? "tab-next" : "right");
    case KeyName::Home: return raise("home");
    case KeyName::End: return raise("end");
    case KeyName::Delete: return raise("delete");
    case KeyName::Menu: return raise(Signal::Menu);
    case KeyName::F10:
      if (press.shift) return raise(Signal::Menu);
      break;
    case KeyName::Backtab: return raise("chip-prev");
    case KeyName::Tab: return raise(press.shift ? "chip-prev" : "chip-next");
    default:
      break;
  }
  if (!press.control || press.alt) return pass();
  // Control+digit is a quick-paste chord, which the window's message hook
  // handles; the digit must not be typed into the search field.
  if (digit_of(press)) return swallow();
  if (is_letter(press, 'c')) return raise("copy");
  if (is_letter(press, 'z')) return raise("undo");
  if (is_letter(press, 'r')) return raise("rename");
  if (is_letter(press, 'p')) return raise("pin");
  if (is_letter(press, 'o')) return raise("open");
  return pass();
}

KeyDecision decide_chip_row(const KeyPress& press) {
  switch (press.key) {
    case KeyName::Backtab: return raise("chip-prev");
    case KeyName::Tab: return raise(press.shift ? "chip-prev" : "chip-next");
    case KeyName::Left:
      if (!press.control) return raise("chip-prev");
      break;
    case KeyName::Right:
      if (!press.control) return raise("chip-next");
      break;
    case KeyName::Return:
    case KeyName::Space: return raise("chip-toggle");
    case KeyName::Escape:
    case KeyName::Up:
    case KeyName::Down: return raise("chip-exit");
    default:
      break;
  }
  // Any other key leaves the chip row and then means what it means outside it.
  KeyDecision decision = decide_normal(press);
  decision.effects.insert(decision.effects.begin(), CommandEffect{"chip-exit"});
  return decision;
}

}  // namespace

KeyDecision decide_key(const KeyPress& press, const KeyContext& context) {
  if (context.dialog_kind != DialogKind::None) return decide_dialog(press, context);
  if (context.chip_focus >= 0) return decide_chip_row(press);
  return decide_normal(press);
}

}  // namespace roziv::ui

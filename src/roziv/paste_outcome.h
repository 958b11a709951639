#pragma once
// What one paste came to, as the paste worker reports it to the owner of the
// application object (the window shows a notice for it, headless mode logs
// it). Plain value; the text form is the variant name.

#include <cstdint>
#include <string_view>

namespace roziv {

enum class PasteOutcome : uint8_t {
  Pasted = 0,          // on the clipboard, and the four key events were sent
  Copied = 1,          // on the clipboard; no keystroke tried (copy-only, or no target)
  TargetElevated = 2,  // on the clipboard; the target runs elevated and this process does not
  FocusFailed = 3,     // on the clipboard; the target was not in front when the keys were due
  Failed = 4,          // not loaded, not written, or fewer than four key events sent
};

constexpr std::string_view debug_text(PasteOutcome outcome) {
  switch (outcome) {
    case PasteOutcome::Pasted: return "Pasted";
    case PasteOutcome::Copied: return "Copied";
    case PasteOutcome::TargetElevated: return "TargetElevated";
    case PasteOutcome::FocusFailed: return "FocusFailed";
    case PasteOutcome::Failed: return "Failed";
  }
  return "Failed";
}

}  // namespace roziv

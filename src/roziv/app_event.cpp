/*
 * Turns events into text for log lines. debug_text picks the form with a visitor, which stops
 * compiling when an alternative of the variant has no overload, and string_literal quotes and
 * escapes the text of a notice.
 */
#include "roziv/app_event.h"

#include <fmt/format.h>

namespace roziv {

std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control character, U+0080 to U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      // Other UTF-8 bytes pass unchanged.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string debug_text(const AppEvent& event) {
  struct Visitor {
    std::string operator()(const AppEvent::Shell& e) const { return "Shell(" + d2idu::debug_text(e.event) + ")"; }
    std::string operator()(const AppEvent::Worker& e) const { return "Worker(" + debug_text(e.stored) + ")"; }
    std::string operator()(const AppEvent::PasteDone& e) const {
      return fmt::format("PasteDone({})", debug_text(e.outcome));
    }
    std::string operator()(const AppEvent::Notice& e) const { return "Notice(" + string_literal(e.text) + ")"; }
  };
  return std::visit(Visitor{}, event.value);
}

}  // namespace roziv

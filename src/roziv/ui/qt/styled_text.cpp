/*
 * Two readers share one Writer, which escapes characters and tracks blanks. The strict one walks
 * the markup once, keeps the open spans on a stack and stops at the first thing it cannot accept;
 * the lenient one only resolves escapes and cannot fail. A preview tries the strict one and, on an
 * error, starts over from the original bytes with the lenient one.
 */
#include "styled_text.h"

#include <vector>

namespace roziv::ui::qt {
namespace {

constexpr std::string_view FONT_OPEN = "<font color=\"#";
constexpr std::string_view FONT_CLOSE = "</font>";
constexpr std::string_view NBSP_UTF8 = "\xc2\xa0";

// The bytes of a multi-byte UTF-8 character fall outside all four ranges, whether char is signed
// or not, so they pass as ordinary text.
bool is_ascii_punct(char c) {
  return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Writes text characters into StyledText, keeping (2) and (3): a blank after
// a line start or another blank becomes &nbsp;, which StyledText keeps.
class Writer {
 public:
  void literal(char c) {
    switch (c) {
      case '<': append("&lt;"); break;
      case '>': append("&gt;"); break;
      case '&': append("&amp;"); break;
      case '"': append("&quot;"); break;
      // Dropped without touching at_blank_, so CR LF gives one line break.
      case '\r': break;
      case '\n':
        out_ += "<br>";
        at_blank_ = true;
        break;
      case '\t':
        for (int i = 0; i < 4; ++i) nbsp();
        break;
      case ' ':
        // Two spaces between letters become a plain space followed by a non-breaking one.
        if (at_blank_) {
          nbsp();
        } else {
          out_ += ' ';
          at_blank_ = true;
        }
        break;
      default:
        out_ += c;
        at_blank_ = false;
    }
  }
  void nbsp() {
    out_ += "&nbsp;";
    at_blank_ = true;
  }
  // A tag: changes nothing about blanks, which sit between the characters.
  void tag(std::string_view tag) { out_ += tag; }
  std::string take() { return std::move(out_); }

 private:
  void append(std::string_view entity) {
    out_ += entity;
    at_blank_ = false;
  }
  std::string out_;
  bool at_blank_ = true;  // a line start counts as a blank
};

}  // namespace

std::expected<std::string, std::string> convert_highlight_markup(std::string_view markup) {
  Writer out;
  enum class Span { Strong, Font };
  std::vector<Span> open;
  const auto fail = [](std::string what, size_t at) {
    return std::unexpected(what + " at byte " + std::to_string(at));
  };
  size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    // Tested first, so an escaped star or angle bracket never reaches the tests for spans below.
    if (c == '\\') {
      if (i + 1 >= markup.size() || !is_ascii_punct(markup[i + 1])) return fail("stray backslash", i);
      out.literal(markup[i + 1]);
      i += 2;
    } else if (markup.substr(i, 2) == "**") {
      // Two stars close the span when the innermost one is strong and open one otherwise, so
      // strong never nests in strong.
      if (!open.empty() && open.back() == Span::Strong) {
        open.pop_back();
        out.tag("</b>");
      } else {
        open.push_back(Span::Strong);
        out.tag("<b>");
      }
      i += 2;
    } else if (markup.substr(i, FONT_OPEN.size()) == FONT_OPEN) {
      const std::string_view rest = markup.substr(i + FONT_OPEN.size());
      // Eight bytes must follow the hash: six hex digits, the quote and the bracket. With the 14
      // of FONT_OPEN the whole tag is 22 bytes.
      if (rest.size() < 8 || rest[6] != '"' || rest[7] != '>') return fail("malformed font tag", i);
      for (size_t h = 0; h < 6; ++h) {
        if (!is_hex(rest[h])) return fail("malformed font colour", i);
      }
      // A coloured span must be the outermost; strong may sit inside it, but not the reverse.
      if (!open.empty()) return fail("font tag inside a span", i);
      open.push_back(Span::Font);
      out.tag("<font color=\"#" + std::string(rest.substr(0, 6)) + "\">");
      i += FONT_OPEN.size() + 8;
    } else if (markup.substr(i, FONT_CLOSE.size()) == FONT_CLOSE) {
      if (open.empty() || open.back() != Span::Font) return fail("unmatched </font>", i);
      open.pop_back();
      out.tag("</font>");
      i += FONT_CLOSE.size();
    } else if (markup.substr(i, NBSP_UTF8.size()) == NBSP_UTF8) {
      out.nbsp();
      i += NBSP_UTF8.size();
    } else if (is_ascii_punct(c)) {
      return fail(std::string("unescaped '") + c + "'", i);
    } else {
      out.literal(c);
      ++i;
    }
  }
  if (!open.empty()) return fail("unclosed span", markup.size());
  return out.take();
}

std::string plain_styled_text(std::string_view markup) {
  Writer out;
  for (size_t i = 0; i < markup.size(); ++i) {
    // Steps onto the escaped character; a backslash before anything else, or at the end, stays and
    // is shown.
    if (markup[i] == '\\' && i + 1 < markup.size() && is_ascii_punct(markup[i + 1])) ++i;
    if (markup.substr(i, NBSP_UTF8.size()) == NBSP_UTF8) {
      out.nbsp();
      ++i;
      continue;
    }
    out.literal(markup[i]);
  }
  return out.take();
}

std::string styled_preview(std::string_view markup) {
  auto styled = convert_highlight_markup(markup);
  return styled ? std::move(*styled) : plain_styled_text(markup);
}

}  // namespace roziv::ui::qt

#include "roziv/settings_precheck.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace roziv {
namespace {

constexpr char32_t kEnd = 0xFFFFFFFF;

size_t utf8_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

char32_t decode_at(std::string_view text, size_t pos) {
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + k])); };
  switch (utf8_length(static_cast<unsigned char>(text[pos]))) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

// The characters for which the reader's white-space test runs into its
// unreachable branch: those of its 1018-character groups 0, 11 and 63 that
// it does not name as white space (its own arithmetic, repeated).
bool reader_whitespace_test_undefined(char32_t c) {
  if (c < 0xA0 || c > 0xFEFF) return false;
  const uint64_t group = (static_cast<uint64_t>(c) - 0xA0) / 0x3FA;
  if ((uint64_t{1} << group) & 0x7FFFFFFFFFFFF75Eull) return false;
  if (c == 0xA0 || c == 0x3000 || c == 0xFEFF) return false;
  return group != 5 && group != 7;
}

// The non-ASCII characters the reader counts as blanks.
bool reader_non_ascii_blank(char32_t c) {
  return c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x202F ||
         c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

bool is_blank(char32_t c) { return c == ' ' || c == '\t'; }
bool is_line_end(char32_t c) { return c >= 0x0A && c <= 0x0D; }
bool is_bare_key_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string shown(char32_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return fmt::format("\\u{:04X}", static_cast<uint32_t>(c));
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
    return out;
  }
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
  } else {
    if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    }
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

// " (U+00E9)" for a character beyond ASCII, nothing for one within.
std::string code_of(char32_t c) { return c < 0x80 ? std::string() : fmt::format(" (U+{:04X})", static_cast<uint32_t>(c)); }

// 'c' with its code point.
std::string named(char32_t c) { return fmt::format("'{}'{}", shown(c), code_of(c)); }

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  char32_t peek(size_t ahead = 0) const {
    size_t p = pos_;
    for (; ahead > 0 && p < text_.size(); --ahead) p += utf8_length(static_cast<unsigned char>(text_[p]));
    return p < text_.size() ? decode_at(text_, p) : kEnd;
  }

  void next() {
    if (pos_ >= text_.size()) return;
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    pos_ += utf8_length(static_cast<unsigned char>(text_[pos_]));
  }

  void skip(size_t count) {
    while (count-- > 0) next();
  }

  size_t offset() const { return pos_; }

  TomlHazard hazard(std::string cause) const { return TomlHazard{pos_, line_, column_, std::move(cause), pos_}; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

enum class State { Outside, Comment, Basic, MultiBasic, Literal, MultiLiteral };

// Outside strings: a key (or table name) may stand here, a value may start
// here, or a value has been read.
enum class Place { Key, Value, After };

// The characters that end a bare value for the reader (its white space
// apart from the non-ASCII kinds, which never get this far here).
bool is_value_terminator(char32_t c) {
  return is_blank(c) || is_line_end(c) || c == ']' || c == '}' || c == ',' || c == '#';
}

// Inside a multi-line basic string, the cursor on the character after a
// backslash. Moves past the escape (or the line-ending backslash and the
// blanks it trims); returns the hazard of (2) if there is one.
std::optional<TomlHazard> after_backslash(Cursor& at) {
  const char32_t c = at.peek();
  if (c >= 0x80 && c != kEnd) return at.hazard(fmt::format("unknown escape sequence '\\{}'{}", shown(c), code_of(c)));
  if (!is_blank(c) && !is_line_end(c)) {
    at.next();  // an ordinary escape; "\"" does not end the string
    return std::nullopt;
  }
  while (is_blank(at.peek())) at.next();
  const char32_t end = at.peek();
  if (end >= 0x80 && end != kEnd) {
    return at.hazard(fmt::format("line-ending backslashes must be the last non-whitespace character on the line, "
                                 "saw {}",
                                 named(end)));
  }
  // The reader trims what follows the line break up to the next character
  // that is no blank, testing each one.
  for (;;) {
    const char32_t n = at.peek();
    if (is_blank(n) || is_line_end(n) || (n != kEnd && reader_non_ascii_blank(n))) {
      at.next();
      continue;
    }
    if (n != kEnd && reader_whitespace_test_undefined(n)) {
      return at.hazard(fmt::format("the settings reader cannot take {} after a line-ending backslash; "
                                   "remove the backslash",
                                   named(n)));
    }
    return std::nullopt;
  }
}

// The cursor on a table header's first "[" at the start of a line; returns
// the hazard of (3) if there is one, without moving the cursor.
std::optional<TomlHazard> table_header(const Cursor& at) {
  Cursor look = at;
  look.next();
  bool blanks = false;
  while (is_blank(look.peek())) look.next(), blanks = true;
  if (look.peek() == '[') {
    if (blanks) return std::nullopt;  // "[ [": the reader refuses it itself
    look.next();
    while (is_blank(look.peek())) look.next();
  }
  const char32_t c = look.peek();
  if (c == kEnd || c == ']' || c == '"' || c == '\'' || is_bare_key_char(c)) return std::nullopt;
  return look.hazard(fmt::format("expected bare key starting character or string delimiter, saw {}", named(c)));
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Whether the ten characters at the cursor are a date the reader reads
// whole: "YYYY-MM-DD", a month of the year and a day of that month.
bool valid_date_at(const Cursor& at) {
  int value[3] = {0, 0, 0};
  for (size_t i = 0, part = 0; i < 10; ++i) {
    const char32_t c = at.peek(i);
    if (i == 4 || i == 7) {
      if (c != '-') return false;
      ++part;
    } else if (is_digit(c)) {
      value[part] = value[part] * 10 + static_cast<int>(c - '0');
    } else {
      return false;
    }
  }
  const auto [year, month, day] = value;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int days = month == 2 ? (leap ? 29 : 28) : month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
  return month >= 1 && month <= 12 && day >= 1 && day <= days;
}

// The cursor on the first character of a bare value; returns the hazard of
// (4) if there is one, without moving the cursor. Every text it finds is
// one the reader refuses too: after a value, nothing but blanks, a comment,
// a line break or a separator may follow.
std::optional<TomlHazard> date_time(const Cursor& at) {
  // Cut inside the value, the text would draw the reader's complaint about the cut.
  auto in_value = [&](TomlHazard hazard) {
    hazard.safe_prefix = at.offset();
    return hazard;
  };
  if (!is_digit(at.peek())) return std::nullopt;
  // A date and 'T': the reader takes what follows for a time, which it
  // assumes starts with a digit.
  const char32_t t = at.peek(10);
  if ((t == 'T' || t == 't') && valid_date_at(at)) {
    const char32_t h = at.peek(11);
    if (h == kEnd || h >= 0x80 || is_digit(h) || is_value_terminator(h)) return std::nullopt;
    Cursor look = at;
    look.skip(11);
    return in_value(
        look.hazard(fmt::format("expected 2-digit hour after the date and '{}', saw {}", shown(t), named(h))));
  }
  // What might be a date and a space: the reader reads on over the space
  // and a digit, and assumes the value goes on after them. It counts no
  // underscores, and reads no further than 127 characters.
  Cursor look = at;
  std::optional<Cursor> underscore;
  size_t counted = 0;
  size_t raw = 0;
  bool dashes = true;
  for (; !is_value_terminator(look.peek()) && look.peek() != kEnd; ++raw, look.next()) {
    if (raw == 127) return std::nullopt;
    if (look.peek() == '_') {
      if (!underscore) underscore = look;
      continue;
    }
    if ((counted == 4 || counted == 7) && look.peek() != '-') dashes = false;
    ++counted;
  }
  if (counted != 10 || !dashes || look.peek() != ' ' || !is_digit(look.peek(1))) return std::nullopt;
  const char32_t after = look.peek(2);
  if (after == kEnd || !is_value_terminator(after)) {
    // Then it steps back over all it read of the value, which the 127
    // characters of its history must hold: the run, the space, the digit
    // and, unless the text ends there, at least one more. Only underscores
    // make a run of ten characters that long.
    if (raw + (after == kEnd ? 2 : 3) <= 127) return std::nullopt;
    return in_value(underscore->hazard("expected a date without underscores, saw '_'"));
  }
  look.next();
  return in_value(look.hazard(fmt::format("expected a time HH:MM:SS after the date and the space, saw {} and then {}",
                                          named(look.peek()), named(after))));
}

// Quotes at the cursor, up to five.
size_t quotes_at(const Cursor& at, char32_t quote) {
  size_t n = 0;
  while (n < 5 && at.peek(n) == quote) ++n;
  return n;
}

}  // namespace

std::optional<TomlHazard> find_toml_hazard(std::string_view text) {
  Cursor at(text);
  State state = State::Outside;
  // Outside strings: where the reader stands, and the arrays ('['), inline
  // tables ('{') and table headers ('h') open around it.
  Place place = Place::Key;
  Place after_string = Place::Key;
  std::vector<char> open;
  bool line_start = true;  // only blanks since the last line break
  for (char32_t c = at.peek(); c != kEnd; c = at.peek()) {
    switch (state) {
      case State::Outside: {
        if (c >= 0x80) return at.hazard(fmt::format("unexpected character {} outside a string or comment", named(c)));
        if (c == '#') {
          state = State::Comment;
          at.next();
          break;
        }
        if (c == '\n') {
          line_start = true;
          // A line ends a statement, and a table header, but not an array.
          if (open.empty() || open.back() != '[') {
            open.clear();
            place = Place::Key;
          }
          at.next();
          break;
        }
        if (is_blank(c) || is_line_end(c)) {  // a line break (\n) was taken above
          at.next();
          break;
        }
        const bool first = std::exchange(line_start, false);
        if ((c == '"' || c == '\'') && place != Place::After) {
          const bool multi = quotes_at(at, c) >= 3;
          state = c == '"' ? (multi ? State::MultiBasic : State::Basic) : (multi ? State::MultiLiteral : State::Literal);
          after_string = place == Place::Value ? Place::After : Place::Key;
          at.skip(multi ? 3 : 1);
        } else if (c == '[' && first && open.empty()) {
          if (auto hazard = table_header(at)) return hazard;
          open.push_back('h');
          at.next();
        } else if ((c == '[' || c == '{') && place == Place::Value) {
          open.push_back(static_cast<char>(c));
          place = c == '[' ? Place::Value : Place::Key;
          at.next();
        } else if (c == ']' || c == '}') {
          // The reader takes whatever follows "[" or "," in an array but "]"
          // for a value, and asserts when it is a "}".
          if (c == '}' && place == Place::Value && !open.empty() && open.back() == '[') {
            return at.hazard("expected a value or closing ']', saw '}'");
          }
          if (!open.empty()) open.pop_back();
          place = Place::After;
          at.next();
        } else if (c == ',') {
          place = !open.empty() && open.back() == '{' ? Place::Key : Place::Value;
          at.next();
        } else if (c == '=' && place == Place::Key) {
          place = Place::Value;
          at.next();
        } else if (place == Place::Key) {
          at.next();  // a bare key's characters and dots
        } else {
          if (place == Place::Value) {
            if (auto hazard = date_time(at)) return hazard;
          }
          // A bare value (number, date, boolean) or whatever follows a value:
          // the reader reads on to the next value terminator, quotes
          // included, testing every character on the way.
          for (char32_t v = at.peek(); v != kEnd && !is_value_terminator(v); v = at.peek()) {
            if (v >= 0x80) {
              return at.hazard(fmt::format("unexpected character {} outside a string or comment", named(v)));
            }
            at.next();
          }
          place = Place::After;
        }
        break;
      }
      case State::Comment:
        if (c == '\n') {
          state = State::Outside;  // which takes the line break
        } else {
          at.next();
        }
        break;
      case State::Basic:
      case State::Literal: {
        const char32_t quote = state == State::Basic ? '"' : '\'';
        if (c == '\n') {
          state = State::Outside;  // an unterminated string: the reader stops here
          break;
        }
        at.next();
        if (c == '\\' && state == State::Basic) {
          if (at.peek() != '\n' && at.peek() != kEnd) at.next();
        } else if (c == quote) {
          state = State::Outside;
          place = after_string;
        }
        break;
      }
      case State::MultiBasic:
      case State::MultiLiteral: {
        const char32_t quote = state == State::MultiBasic ? '"' : '\'';
        if (c == quote) {
          const size_t n = quotes_at(at, quote);
          at.skip(n);
          if (n >= 3) {
            state = State::Outside;
            place = after_string;
          }
          break;
        }
        at.next();
        if (c == '\\' && state == State::MultiBasic) {
          if (auto hazard = after_backslash(at)) return hazard;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace roziv

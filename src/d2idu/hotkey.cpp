/*
 * Translates hotkey text to modifier bits and a key code, and back. parse_hotkey splits at plus
 * signs, lowers ASCII case and passes each piece to lookup, combining modifiers and keeping the
 * latest key. hotkey_text writes canonical names, so an alias such as "control" comes back as
 * "Ctrl".
 */
#include "d2idu/hotkey.h"

#include <array>

#include "v2uvad/text/unicode.h"

namespace d2idu {
namespace {

struct Token {
  // For letters, digits and function keys this views the caller's string, so it is valid only
  // while that string lives.
  std::string_view name;
  uint32_t modifier;  // 0 for a key
  uint32_t vk;
};

constexpr std::array<Token, 9> kNamedTokens{{
    {"ctrl", kModControl, 0},
    {"control", kModControl, 0},
    {"alt", kModAlt, 0},
    {"shift", kModShift, 0},
    {"win", kModWin, 0},
    {"super", kModWin, 0},
    {"space", 0, kVkSpace},
    {"ins", 0, kVkInsert},
    {"insert", 0, kVkInsert},
}};

// REQUIRES: a non-empty, lower-case name, because lower[0] is read unchecked; parse_hotkey rejects
// empty pieces first.
std::optional<Token> lookup(std::string_view lower) {
  for (const Token& t : kNamedTokens) {
    if (t.name == lower) return t;
  }
  if (lower.size() == 1) {
    char c = lower[0];
    // Key codes of letters equal their upper-case ASCII codes, so "v" gives 86.
    if (c >= 'a' && c <= 'z') return Token{lower, 0, static_cast<uint32_t>(c - 'a' + 'A')};
    if (c >= '0' && c <= '9') return Token{lower, 0, static_cast<uint32_t>(c)};
    return std::nullopt;
  }
  // "f" and one or two decimal digits, 1 to 24 ("f01" is F1).
  if (lower[0] == 'f' && lower.size() <= 3) {
    uint32_t n = 0;
    for (char c : lower.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    // "f5" gives 0x70 + 4 = 0x74. "f0" and "f25" fall through to nullopt, and a lone "f" was
    // already taken as the letter.
    if (n >= 1 && n <= 24) return Token{lower, 0, kVkF1 + n - 1};
  }
  return std::nullopt;
}

// REQUIRES: a code point up to 0x10FFFF that is no surrogate, which hotkey_text filters out
// beforehand.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<Hotkey> parse_hotkey(std::string_view text) {
  Hotkey hotkey;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view piece = v2uvad::trim_white_space(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // Also rejects "Ctrl+" and "Ctrl++V", so the plus sign itself cannot be named as a key.
    if (piece.empty()) return std::nullopt;
    std::string lower(piece);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::optional<Token> token = lookup(lower);
    if (!token) return std::nullopt;
    if (token->modifier != 0) {
      // Repeated modifiers merge: "Ctrl+Shift+V" collects 2 | 4 = 6.
      hotkey.modifiers |= token->modifier;
    } else {
      hotkey.vk = token->vk;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return hotkey;
}

std::string hotkey_text(const Hotkey& hotkey) {
  std::string out;
  if (hotkey.modifiers & kModControl) out += "Ctrl+";
  if (hotkey.modifiers & kModShift) out += "Shift+";
  if (hotkey.modifiers & kModAlt) out += "Alt+";
  if (hotkey.modifiers & kModWin) out += "Win+";
  uint32_t vk = hotkey.vk;
  // Named keys must be tested before the character fallback, where 0x70 would print as "p" and
  // 0x2D as "-".
  if (vk >= kVkF1 && vk <= kVkF24) {
    out += fmt::format("F{}", vk - kVkF1 + 1);
  } else if (vk == kVkSpace) {
    out += "Space";
  } else if (vk == kVkInsert) {
    out += "Insert";
  } else if ((vk >= 0xD800 && vk <= 0xDFFF) || vk > 0x10FFFF) {
    out += '?';
  } else {
    append_utf8(out, static_cast<char32_t>(vk));
  }
  return out;
}

std::string debug_text(const Hotkey& hotkey) {
  // Doubled braces are how fmt prints a literal brace.
  return fmt::format("Hotkey {{ modifiers: {}, vk: {} }}", hotkey.modifiers, hotkey.vk);
}

}  // namespace d2idu

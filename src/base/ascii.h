#pragma once
// ASCII case for names the program compares the way Windows compares file
// and program names it shows (executable names, log levels): only A to Z
// fold, every other byte compares as it is. White space is Unicode's
// (v2uvad/unicode.h).
//
// Threads: any; pure functions.

#include <cstddef>
#include <string_view>

namespace base {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace base

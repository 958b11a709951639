#pragma once
// The standard output of a test's child process, which its parent reads line
// by line: written unbuffered, so that whatever was said before the child was
// killed has reached the parent.

#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdlib>
#include <string_view>

namespace v2uvad::testing {

// Lines then end in "\n" alone, as the parent splits them (Windows would
// write "\r\n").
inline void plain_line_ends() {
#ifdef _WIN32
  _setmode(STDOUT_FILENO, _O_BINARY);
#endif
}

// Writes the whole of `line`; ends the process with code 3 when standard
// output fails.
inline void say(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) std::_Exit(3);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace v2uvad::testing

/*
 * Collects the arguments after the program's name as strings, through a wide-character split on
 * Windows and as a plain byte copy elsewhere.
 */
#include "d2idu/arguments.h"

#ifdef _WIN32
#include <span>

#include "d2idu/formats.h"
#include "win32/windows.h"
#endif

namespace d2idu {

#ifdef _WIN32

std::vector<std::string> utf8_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  // A failed split returns an empty list, the same result as a run without arguments.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return out;
  for (int i = 1; i < count; ++i) {
    size_t units = 0;
    while (wide[i][units] != 0) ++units;
    out.push_back(text_from_wide(std::span<const WideChar>(wide[i], units)));
  }
  // The pointers and their strings share one block, so one LocalFree releases both once the copies
  // are made.
  LocalFree(wide);
  return out;
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

#endif

}  // namespace d2idu

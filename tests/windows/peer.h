#pragma once
// The helper programs of the Windows tests, started beside the test program:
// d2idu_peer (tests/d2idu/peer) and its elevated build, and clip_writer.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/child_process.h"

namespace windows_tests {

using test_support::ChildProcess;

inline std::optional<ChildProcess> start(std::string_view program, const std::vector<std::string>& args) {
  return ChildProcess::spawn(test_support::beside_this_program(program), args);
}

inline std::optional<ChildProcess> peer(const std::vector<std::string>& args) { return start("d2idu_peer.exe", args); }

// The child's next line, without the "\r" that a C runtime's text mode puts
// before the "\n"; empty when it printed none within 10 s.
inline std::string next_line(ChildProcess& child) {
  std::vector<std::string> lines;
  child.read_lines(lines, std::chrono::steady_clock::now() + std::chrono::seconds(10), true);
  if (lines.empty()) return {};
  std::string line = lines.front();
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Wine, where it departs from the documented API, is told apart by the
// export that only its ntdll has.
inline bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace windows_tests

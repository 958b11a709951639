#pragma once
// The names of this process's threads, for tests that check which threads a
// component starts and that it joins every one of them. Linux lists them
// under /proc; elsewhere the list is empty and the checks pass vacuously.
//
// A joined thread can stay listed for a moment: the system wakes the joiner
// before it takes the ending thread off the list, so absence is waited for.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "test_support/wait.h"

namespace test_support {

inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// The listed threads whose names start with `prefix`.
inline std::vector<std::string> threads_named(std::string_view prefix) {
  std::vector<std::string> found;
  for (std::string& name : thread_names()) {
    if (name.starts_with(prefix)) found.push_back(std::move(name));
  }
  return found;
}

// A thread names itself once it runs.
inline bool thread_appears(std::string_view prefix) {
  return wait_until([&] { return !threads_named(prefix).empty(); });
}

// The threads named with `prefix` that are still listed once the ones that
// were joined have had time to go: empty when none is left.
inline std::vector<std::string> threads_left(std::string_view prefix) {
  std::vector<std::string> left;
  wait_until([&] {
    left = threads_named(prefix);
    return left.empty();
  });
  return left;
}

}  // namespace test_support

#pragma once
// A fresh folder under the system's temporary folder, removed with everything
// in it when the TempDir is dropped.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <cstdint>
#include <random>

#include <fmt/format.h>
#endif

namespace test_support {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only if creating it makes it ours.
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const uint64_t n = (static_cast<uint64_t>(rd()) << 32) ^ rd();
      std::filesystem::path candidate = base / fmt::format("roziv-test-{:016x}", n);
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) std::abort();
#else
    std::string templ = (std::filesystem::temp_directory_path() / "roziv-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    path_ = templ;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support

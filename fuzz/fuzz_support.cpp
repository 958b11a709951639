/*
 * Cuts one fuzz input into length-prefixed parts and builds such inputs from parts, keeps a
 * scratch folder per process, and turns a failed check into an abort.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fuzz {

std::vector<Bytes> split(Bytes data, size_t count) {
  std::vector<Bytes> parts;
  for (size_t i = 0; i + 1 < count; ++i) {
    uint32_t len = 0;
    // Low byte first: 05 01 00 00 gives 0x105 = 261. With fewer than 4 bytes left, the absent high
    // bytes count as zero.
    for (size_t k = 0; k < 4 && k < data.size(); ++k) len |= uint32_t{data[k]} << (8 * k);
    data = data.subspan(std::min<size_t>(4, data.size()));
    // A length past the end takes what is left, and the parts after it come out empty.
    const size_t take = std::min<size_t>(len, data.size());
    parts.push_back(data.first(take));
    data = data.subspan(take);
  }
  parts.push_back(data);
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The last part gets no length, as split takes it as the rest: "ab" and "c" become 02 00 00 00
    // 'a' 'b' 'c'.
    if (i + 1 < parts.size()) {
      const auto len = static_cast<uint32_t>(parts[i].size());
      for (int k = 0; k < 4; ++k) out += static_cast<char>(len >> (8 * k));
    }
    out += parts[i];
  }
  return out;
}

std::string_view as_text(Bytes data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

namespace {
std::filesystem::path g_scratch;
void remove_scratch() {
  // The error_code overload reports failure without throwing; an exception leaving an atexit
  // handler would terminate the process.
  std::error_code ignored;
  std::filesystem::remove_all(g_scratch, ignored);
}
}  // namespace

const std::filesystem::path& scratch() {
  if (g_scratch.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    g_scratch = base / ("roziv-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_scratch);
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

void write_file(const std::filesystem::path& path, Bytes bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  // abort skips atexit handlers, so the scratch folder stays behind after a failed check.
  std::abort();
}

}  // namespace fuzz

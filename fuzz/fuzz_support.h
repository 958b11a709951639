#pragma once
// Helpers shared by the fuzz targets and their seed generator: one input
// split into several parts (for targets that read several files), and a
// scratch folder of the process's own for targets that read files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

using Bytes = std::span<const uint8_t>;

// Splits `data` into `count` parts. Every part but the last is preceded by
// its length as a little-endian u32 (clamped to the bytes left); the last
// part is the rest. Missing parts are empty.
std::vector<Bytes> split(Bytes data, size_t count);

// The input that `split` turns back into `parts`.
std::string join(const std::vector<std::string>& parts);

std::string_view as_text(Bytes data);

// A folder of this process's own (in /dev/shm when it exists), made on the
// first call and removed when the process exits.
const std::filesystem::path& scratch();

// Replaces `path` with `bytes`.
void write_file(const std::filesystem::path& path, Bytes bytes);

// Aborts, so that libFuzzer reports the input, when `ok` is false.
void check(bool ok, const char* what);

}  // namespace fuzz

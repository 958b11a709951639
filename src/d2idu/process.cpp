/*
 * Answers questions about other processes and their executables through short-lived query handles
 * and version resources. The path and elevation lookups open the process with limited query rights
 * and let `HandleCloser` close what they opened. The display name takes another route: the file's
 * version block is loaded into memory, its own languages and then the fallback ones are tried for
 * a description, and the file name steps in when none gives text.
 */
#include "d2idu/process.h"

#include <cstring>
#include <new>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "d2idu/formats.h"
#include "v2uvad/text/unicode.h"
#include "win32/windows.h"

namespace d2idu {
namespace {

// Most paths fit the first buffer; the second holds the longest path the
// system allows.
constexpr DWORD kPathUnits = 1024;
constexpr DWORD kLongPathUnits = 32768;

// Version-resource languages tried after the resource's own list: US
// English in Unicode and in Western code page, then language-neutral Unicode.
constexpr std::string_view kFallbackLanguages[] = {"040904b0", "040904e4", "000004b0"};

// Closes a kernel handle when it goes out of scope.
struct HandleCloser {
  // A copy would close the same handle twice, so keep each instance where it was made.
  HANDLE handle = nullptr;
  ~HandleCloser() {
    if (handle) CloseHandle(handle);
  }
};

HANDLE open_for_query(uint32_t pid) {
  return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
}

std::optional<std::string> query_image_path(HANDLE process, DWORD units) {
  std::vector<WCHAR> buffer(units, 0);
  DWORD size = units;
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return std::nullopt;
  // On success `size` is the length without the NUL, so the unused rest of the buffer stays out of
  // the text.
  return text_from_wide(std::span<const WCHAR>(buffer).first(std::min<size_t>(size, buffer.size())));
}

// A version block read from a file, with lookups that never leave it.
class VersionBlock {
 public:
  explicit VersionBlock(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // The bytes of a value, cut to what lies inside the block; `unit` is 2 for
  // text values (whose length counts units) and 1 for binary ones.
  std::optional<std::span<const uint8_t>> query(std::string_view sub_block, size_t unit) {
    std::vector<WCHAR> name = to_wide(sub_block);
    LPVOID value = nullptr;
    UINT length = 0;
    // The value returned points into `bytes_`, so the span built from it is valid only while this
    // block lives.
    if (!VerQueryValueW(bytes_.data(), name.data(), &value, &length) || !value) return std::nullopt;
    const auto* begin = bytes_.data();
    const auto* p = static_cast<const uint8_t*>(value);
    if (p < begin || p >= begin + bytes_.size()) return std::nullopt;
    const uint64_t room = static_cast<uint64_t>(begin + bytes_.size() - p);
    // The product is taken in 64 bits and cut to the bytes left: a text length of 300 units with
    // 100 bytes of room gives 100 bytes, not 600.
    return std::span<const uint8_t>(p, static_cast<size_t>(std::min<uint64_t>(uint64_t{length} * unit, room)));
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::optional<VersionBlock> read_version_block(const std::vector<WCHAR>& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.data(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!GetFileVersionInfoW(path.data(), 0, size, bytes.data())) return std::nullopt;
  return VersionBlock(std::move(bytes));
}

std::optional<std::string> description(VersionBlock& block) {
  std::vector<std::string> languages;
  if (auto table = block.query("\\VarFileInfo\\Translation", 1); table && table->size() >= 4) {
    // Each entry is two little-endian 16-bit numbers, language then code page: the bytes 09 04 B0
    // 04 become "040904b0", the form that names a string table. An incomplete entry at the end is
    // skipped.
    for (size_t at = 0; at + 4 <= table->size(); at += 4) {
      const auto& t = *table;
      const unsigned language = t[at] | t[at + 1] << 8;
      const unsigned code_page = t[at + 2] | t[at + 3] << 8;
      languages.push_back(fmt::format("{:04x}{:04x}", language, code_page));
    }
  }
  languages.insert(languages.end(), std::begin(kFallbackLanguages), std::end(kFallbackLanguages));
  for (const std::string& language : languages) {
    auto value = block.query(fmt::format("\\StringFileInfo\\{}\\FileDescription", language), 2);
    if (!value || value->size() < 4) continue;  // a value of one unit is only its NUL
    std::vector<WCHAR> units(value->size() / 2);
    for (size_t i = 0; i < units.size(); ++i) {
      // Units are put together from bytes, so the value needs no particular alignment, and an odd
      // last byte is dropped.
      units[i] = static_cast<WCHAR>((*value)[2 * i] | (*value)[2 * i + 1] << 8);
    }
    std::string text(v2uvad::trim_white_space(text_from_wide(units)));
    // A description of nothing but white space does not end the search; the next language gets its
    // turn.
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_image_path(uint32_t pid) {
  HandleCloser process{open_for_query(pid)};
  if (!process.handle) return std::nullopt;
  if (auto path = query_image_path(process.handle, kPathUnits)) return path;
  // The larger buffer is tried only when the first was too small; other failures end here.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  return query_image_path(process.handle, kLongPathUnits);
}

std::optional<std::string> file_stem(std::string_view path) {
  std::string_view name;
  size_t end = path.size();
  // Walks back over the parts, skipping empty and "." ones: "C:\a\b.txt\" first yields an empty
  // part, then "b.txt". `end` reaches 0 only if the chosen part began the path or followed a
  // separator at its very start.
  while (end > 0) {
    const size_t cut = path.find_last_of("\\/", end - 1);
    const size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string_view part = path.substr(start, end - start);
    end = cut == std::string_view::npos ? 0 : cut;
    if (part.empty() || part == ".") continue;
    name = part;
    break;
  }
  // A drive prefix ("C:") is no part of the name.
  if (end == 0 && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  if (name.empty()) return std::nullopt;
  if (name == "..") return std::string(name);
  const size_t dot = name.rfind('.');
  // A dot in first place begins the name and not an extension, so the name stays whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// A missing version block and a block without a usable description both fall through to the file
// name.
std::string app_display_name(std::string_view exe_path) {
  const std::vector<WCHAR> wide = to_wide(exe_path);
  if (std::optional<VersionBlock> block = read_version_block(wide)) {
    if (std::optional<std::string> text = description(*block)) return *text;
  }
  if (std::optional<std::string> stem = file_stem(exe_path)) return *stem;
  return std::string(exe_path);
}

std::optional<bool> is_elevated(uint32_t pid) {
  HandleCloser process{open_for_query(pid)};
  if (!process.handle) return std::nullopt;
  HandleCloser token;
  if (!OpenProcessToken(process.handle, TOKEN_QUERY, &token.handle)) {
    // Cleared so that the closer does not act on whatever a failed call left there.
    token.handle = nullptr;
    return true;
  }
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  if (!GetTokenInformation(token.handle, TokenElevation, &elevation, sizeof(elevation), &length)) return true;
  return elevation.TokenIsElevated != 0;
}

}  // namespace d2idu

// ShellExecuteW and MessageBoxW of the stand-in: recorded, answered at once.
// A message box is also written to the session folder, so that a test can
// read what a program of its session showed after the program has ended.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>

#include "win32/state.h"

using namespace win32::detail;

namespace {

constexpr intptr_t kShellOk = 42;
constexpr intptr_t kSeErrFnf = 2;
constexpr intptr_t kSeErrNoAssoc = 31;

// The scheme of an address ("https" of "https://x"); empty for a path,
// including a drive-letter path, whose one-letter "scheme" is its drive.
std::u16string scheme_of(std::u16string_view text) {
  size_t i = 0;
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (text.empty() || !letter(text[0])) return {};
  while (i < text.size() && (letter(text[i]) || (text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' ||
                             text[i] == u'-' || text[i] == u'.')) {
    ++i;
  }
  if (i < 2 || i >= text.size() || text[i] != u':') return {};
  return fold(text.substr(0, i));
}

// Whether the simulated system can open a path: a file on disk, a simulated
// executable by its path, or by its bare file name (found on the search path).
bool path_opens(State& s, const std::u16string& file) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(utf8(file)), ec)) return true;
  const std::u16string folded = fold(std::u16string_view(file));
  if (s.executables.contains(folded)) return true;
  if (folded.find(u'\\') != std::u16string::npos || folded.find(u'/') != std::u16string::npos) return false;
  for (const auto& [path, exe] : s.executables) {
    const size_t cut = path.find_last_of(u"\\/");
    if (path.substr(cut == std::u16string::npos ? 0 : cut + 1) == folded) return true;
  }
  return false;
}

}  // namespace

HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR,
                               INT show_cmd) {
  State& s = state();
  std::lock_guard lock(s.mu);
  win32::testctl::ShellExecution record;
  record.operation = from_wide(operation);
  record.file = from_wide(file);
  if (parameters) record.parameters = from_wide(parameters);
  record.show_cmd = show_cmd;
  s.shell_executions.push_back(record);
  intptr_t result;
  const std::u16string scheme = scheme_of(record.file);
  if (record.file.empty()) {
    result = kSeErrFnf;
  } else if (!scheme.empty()) {
    result = scheme == u"HTTP" || scheme == u"HTTPS" || scheme == u"MAILTO" ? kShellOk : kSeErrNoAssoc;
  } else {
    result = path_opens(s, record.file) ? kShellOk : kSeErrFnf;
  }
  return reinterpret_cast<HINSTANCE>(result);
}

namespace {

// Writes "<session>/message-boxes/<pid>-<n>.txt": a "caption: " line, a
// "type: " line in hex, a blank line, then the text as given. Only a session
// folder chosen through ROZIV_WIN32_SESSION gets one, so tests without a
// folder of their own leave nothing behind.
void write_message_box_file(const win32::testctl::ShownMessageBox& box) {
  static std::atomic<int> next{0};
  const char* chosen = std::getenv("ROZIV_WIN32_SESSION");
  if (!chosen || !*chosen) return;
  const std::string dir = session_dir();
  if (dir.empty()) return;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(dir) / "message-boxes";
  std::filesystem::create_directories(folder, ec);
  std::ofstream out(folder / fmt::format("{}-{}.txt", ::getpid(), next.fetch_add(1)), std::ios::binary);
  out << "caption: " << utf8(box.caption) << "\ntype: " << fmt::format("{:#010x}", box.type) << "\n\n"
      << utf8(box.text);
}

}  // namespace

int WINAPI MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  win32::testctl::ShownMessageBox box{from_wide(text), from_wide(caption), type};
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.message_boxes.push_back(box);
  }
  write_message_box_file(box);
  return IDOK;
}

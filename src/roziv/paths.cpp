/*
 * Works out where the program keeps its data and which names identify an instance for that folder,
 * and parses the command line that can change the folder. `parse_command_line` fills a
 * `CommandLine`, `data_folder` picks its folder or the default, and `instance_names` reduces a
 * folder to a key and derives the names from it. Different spellings of one folder have to end in
 * the same key, which is why the key is built from the resolved path and not from the text given.
 * Failed system calls do not throw here but lead to a fallback: another folder, the path as given,
 * or no value.
 */
#include "roziv/paths.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "v2uvad/text/unicode.h"

#ifdef _WIN32
#include <windows.h>

#include "d2idu/formats.h"
#endif

namespace roziv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMutexBase = "roziv-single-instance";
constexpr std::string_view kShellClassBase = "roziv.shell";

// The variable's value; none when it is unset or empty.
std::optional<fs::path> env_path(const char* name) {
#ifdef _WIN32
  const auto wide_name = d2idu::to_wide(name);
  // Asked without a buffer, Windows returns the size including the terminating null, or 0 for an
  // unset variable. With a buffer that fits, it returns the length without the null: a
  // four-character value gives 5 here and 4 in the loop. An empty value gives 1 here and 0 there,
  // so it counts as unset.
  DWORD size = ::GetEnvironmentVariableW(wide_name.data(), nullptr, 0);
  // The value can change between the calls; a second miss gives up.
  for (int tries = 0; tries < 2 && size > 0; ++tries) {
    std::wstring value(size, L'\0');
    DWORD n = ::GetEnvironmentVariableW(wide_name.data(), value.data(), size);
    if (n == 0) return std::nullopt;
    if (n < size) {
      value.resize(n);
      return fs::path(std::move(value));
    }
    // The value grew between the calls, and n is the size it needs now.
    size = n;
  }
  return std::nullopt;
#else
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
#endif
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  // The library's own conversion throws on bytes that are not UTF-8.
  std::vector<d2idu::WideChar> wide = d2idu::to_wide(text);
  // The converted text ends with a null that must not become part of the path, hence the minus
  // one.
  return fs::path(std::wstring(wide.data(), wide.size() - 1));
#else
  return fs::path(std::string(text));
#endif
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return d2idu::text_from_wide(std::span<const d2idu::WideChar>(native.data(), native.size()));
#else
  const std::string& native = path.native();
  std::string out;
  out.reserve(native.size());
  for (size_t pos = 0; pos < native.size();) {
    // The name is decoded and encoded again character by character instead of being copied,
    // because a file name here may hold arbitrary bytes. The position advances by the bytes the
    // decoder consumed.
    const v2uvad::Utf8Char ch = v2uvad::decode_utf8(native, pos);
    v2uvad::append_utf8(out, ch.c);
    pos += ch.len;
  }
  return out;
#endif
}

fs::path lexical_full_path(const fs::path& path, const fs::path& base) {
  // Works on the text alone, without touching the disk or following links: "../c" on base "/a/b"
  // gives "/a/c".
  return (path.is_absolute() ? path : base / path).lexically_normal();
}

#ifdef _WIN32
fs::path full_path(const fs::path& path) {
  const std::wstring& in = path.native();
  if (in.empty()) return path;
  std::wstring out(MAX_PATH, L'\0');
  // A buffer too small is answered with the size needed; the current folder
  // can change in between, so the size is asked again a few times.
  for (int tries = 0; tries < 4; ++tries) {
    DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return path;
    // On success n excludes the terminating null and is therefore smaller than the buffer;
    // otherwise it is the size to retry with.
    if (n < out.size()) {
      out.resize(n);
      return fs::path(std::move(out));
    }
    out.resize(n);
  }
  return path;
}
#else
fs::path full_path(const fs::path& path) {
  if (path.empty()) return path;
  std::error_code ec;
  // The current folder is asked for only when the path is relative, so an absolute path works even
  // if that folder has been removed.
  fs::path cwd = path.is_absolute() ? fs::path() : fs::current_path(ec);
  if (ec) return path;
  return lexical_full_path(path, cwd);
}
#endif

fs::path local_app_data() {
  if (auto value = env_path("LOCALAPPDATA")) return *value;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  // Without LOCALAPPDATA the temporary folder stands in. If that is unavailable too, the result is
  // empty and `default_data_dir` becomes the relative path "Roziv".
  return ec ? fs::path() : temp;
}

fs::path default_data_dir() { return local_app_data() / "Roziv"; }

std::optional<fs::path> installed_exe_path() {
  auto base = env_path("LOCALAPPDATA");
  // Unlike `local_app_data` there is no temporary-folder fallback: without the variable no
  // location is given. The file itself is not checked for existence.
  if (!base) return std::nullopt;
  return *base / "Programs" / "Roziv" / "roziv.exe";
}

uint64_t fnv1a64(std::string_view bytes) {
  // These are the standard 64-bit FNV-1a constants; the product wraps modulo 2^64 by design. Empty
  // input returns the starting value, and "a" gives af63dc4c8601ec8c. The result becomes part of
  // the instance names, so changing the function would keep differing builds from finding each
  // other.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

#ifdef _WIN32
namespace {

// The final path of an existing file or folder, without its "\\?\" prefix;
// none when it cannot be opened or asked.
std::optional<fs::path> final_path(const fs::path& path) {
  // No access rights are requested, since only the name is queried, and full sharing avoids
  // disturbing other users of the entry. The backup flag is what allows a folder to be opened.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = 0;
  for (int tries = 0; tries < 2; ++tries) {
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n < out.size()) break;
    out.resize(n);  // too small: n is the size needed
  }
  ::CloseHandle(h);
  // Covers a failed query (0) and a path that outgrew the buffer twice; after the last resize n
  // equals the buffer size.
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  // Tested before the shorter prefix, which would match as well: "\\?\UNC\srv\share" must become
  // "\\srv\share", not "UNC\srv\share".
  if (out.starts_with(L"\\\\?\\UNC\\")) return fs::path(L"\\\\" + out.substr(8));
  if (out.starts_with(L"\\\\?\\")) return fs::path(out.substr(4));
  return fs::path(std::move(out));
}

}  // namespace

fs::path real_path(const fs::path& path) {
  // Windows resolves ".." in the text before the file system sees the path.
  const fs::path full = full_path(path);
  fs::path existing = full;
  fs::path rest;
  for (;;) {
    // Climbs until a parent can be resolved, then puts the missing tail back. If "C:\L" links to
    // "D:\data" and holds no "new", "C:\L\new\x" becomes "D:\data\new\x". A folder thus gets the
    // same key before and after it is created.
    if (auto real = final_path(existing)) return rest.empty() ? *real : *real / rest;
    // The parent of a root is the root itself, so without this stop the loop would not end when
    // even the root cannot be opened.
    if (existing == existing.root_path() || !existing.has_relative_path()) return full;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}
#else
fs::path real_path(const fs::path& path) {
  if (path.empty()) return path;
  // Not normalized first: "L/../D" is beside the folder the link L points to.
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return full_path(path);
  // Resolves links in the part that exists and appends the rest, so the folder need not exist yet.
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? full_path(path) : real;
}
#endif

std::string instance_key(const fs::path& folder) {
  // Trailing separators and letter case are dropped after resolving, so "D:\Clips\" and "d:\clips"
  // share one key when no link is involved.
  std::string text = path_text(real_path(folder));
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  return v2uvad::lower_case(text);
}

InstanceNames instance_names(const fs::path& data_dir) {
  const std::string key = instance_key(data_dir);
  // Keys are compared, not paths, so naming the default folder explicitly with --data-dir still
  // yields the plain names.
  if (key == instance_key(default_data_dir())) {
    return {std::string(kMutexBase), std::string(kShellClassBase)};
  }
  const uint64_t hash = fnv1a64(key);
  // The hash is padded to 16 hex digits, so 0x1f is written as 000000000000001f and the names have
  // a fixed length for any folder.
  return {fmt::format("{}-{:016x}", kMutexBase, hash), fmt::format("{}.{:016x}", kShellClassBase, hash)};
}

CommandLine parse_command_line(std::span<const std::string> args, std::FILE* diagnostics) {
  CommandLine out;
  // Starts at index 0, so the caller must leave out the program name or it would be reported as
  // unknown. Switches are only ever set, and of several --data-dir options the last one counts.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--quit") {
      out.quit = true;
    } else if (arg == "--show") {
      out.show = true;
    } else if (arg == "--background") {
      out.background = true;
    } else if (arg == "--no-capture") {
      out.no_capture = true;
    } else if (arg == "--headless") {
      out.headless = true;
    } else if (arg == "--help" || arg == "-h" || arg == "/?") {
      out.help = true;
    } else if (arg == "--data-dir") {
      // The next argument is the value whatever it looks like; without one,
      // or with an empty one, the choice is cleared.
      if (i + 1 < args.size() && !args[i + 1].empty()) {
        // The increment consumes the value, so "--data-dir --show" selects a folder named "--show"
        // and does not set `show`.
        out.data_dir = path_from_utf8(args[++i]);
      } else {
        out.data_dir.reset();
        // An empty value is skipped as well; otherwise the next round would report it as an
        // unknown argument.
        if (i + 1 < args.size()) ++i;
      }
    } else if (diagnostics != nullptr) {
      fmt::print(diagnostics, "ignoring unknown argument {}\n", arg);
    }
  }
  return out;
}

std::string_view command_line_help() {
  // The options here repeat those compared in `parse_command_line` and have to be kept in step by
  // hand.
  return "Usage: roziv [options]\n"
         "\n"
         "  --show           show the history window as soon as it is ready\n"
         "  --background     leave quietly when Roziv already runs for the data folder\n"
         "  --no-capture     start with capturing paused\n"
         "  --headless       run without the history window, logging what it would show\n"
         "  --data-dir PATH  keep the history in PATH instead of %LOCALAPPDATA%\\Roziv\n"
         "  --quit           ask the running instance of the data folder to quit, and wait for it\n"
         "  --help, -h, /?   print these options and exit\n";
}

fs::path data_folder(const CommandLine& command_line) {
  // The chosen folder is returned as typed, possibly relative; `instance_key` resolves it when
  // names are derived.
  return command_line.data_dir ? *command_line.data_dir : default_data_dir();
}

}  // namespace roziv

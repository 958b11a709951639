#pragma once
// Where the program keeps its data and how one instance per data folder is
// named: the local application-data folder, the default data folder inside
// it, the installed executable's path, the command line that may choose
// another folder, and the names of the single-instance mutex and the shell
// window class derived from the chosen folder.
//
// Promises:
//  (1) Every spelling of one folder gives the same instance names: the key is
//      built from the folder's real path (symbolic links, and on Windows
//      junctions and short names, resolved by the file system as far as the
//      folder exists; the part that does not exist yet normalized by its
//      text), with trailing separators stripped and the text lower-cased. So
//      `D`, `D/`, `./D`, `D/../D`, the absolute `D` and any link to `D` or to
//      a folder above it cannot run as two instances on one history.
//  (2) The default folder, in any letter case or with trailing separators,
//      has the plain names "roziv-single-instance" and "roziv.shell"; any
//      other folder has them with its hash. Normalizing leaves a canonical
//      absolute path, and so its names, as they are.
//  (3) An environment variable or a --data-dir value that is empty counts as
//      unset.
//
// Pure functions apart from reading the environment, the current folder and
// (for the instance key) the folders on the way; any thread may call them.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace roziv {

// ---- text and paths -------------------------------------------------------------------------

// A path from UTF-8 text, on every platform; on Windows bytes that are not
// UTF-8 become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// A path as UTF-8 text for logs and messages: invalid UTF-16 (Windows) or
// invalid UTF-8 (elsewhere) replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The absolute, normalized form of `path`, without touching the file system:
// GetFullPathNameW on Windows, `lexical_full_path` against the current folder
// elsewhere. When that fails (no current folder, a name the system refuses)
// the path comes back as it is.
std::filesystem::path full_path(const std::filesystem::path& path);

// `path` made absolute against `base` (when it is relative) and normalized
// lexically: "." and empty components dropped, each ".." removing the
// component before it (never above the root). A trailing separator stays.
std::filesystem::path lexical_full_path(const std::filesystem::path& path, const std::filesystem::path& base);

// ---- folders ----------------------------------------------------------------------------------

// The folder named by LOCALAPPDATA; when that is unset or empty, the system's
// temporary folder (and when even that cannot be found, an empty path: the
// current folder).
std::filesystem::path local_app_data();

// `local_app_data()` joined with "Roziv": the data folder unless --data-dir
// names another.
std::filesystem::path default_data_dir();

// LOCALAPPDATA joined with "Programs", "Roziv" and "roziv.exe", where the
// installer puts the program; none when LOCALAPPDATA is unset or empty (no
// fallback: the autostart entry must never point at a guessed path).
std::optional<std::filesystem::path> installed_exe_path();

// ---- instance names ---------------------------------------------------------------------------

struct InstanceNames {
  std::string mutex;        // of the single-instance mutex, in the Local namespace
  std::string shell_class;  // of the running instance's hidden shell window

  friend bool operator==(const InstanceNames&, const InstanceNames&) = default;
};

// 64-bit FNV-1a of the bytes.
uint64_t fnv1a64(std::string_view bytes);

// `path` as the file system resolves it: `path` made absolute, then the
// longest part of it that exists replaced by its real path (realpath; on
// Windows GetFullPathNameW first, then GetFinalPathNameByHandleW) and the rest
// normalized lexically. `full_path(path)` when nothing of it can be resolved.
std::filesystem::path real_path(const std::filesystem::path& path);

// The folder's instance key: `path_text(real_path(folder))` with every
// trailing "\" and "/" removed, in full Unicode lower case.
std::string instance_key(const std::filesystem::path& folder);

// "roziv-single-instance" and "roziv.shell" when the folder's key is the
// default folder's; otherwise both followed by the FNV-1a hash of the key's
// bytes as sixteen lowercase hex digits, after a hyphen and a dot:
// "roziv-single-instance-{:016x}", "roziv.shell.{:016x}".
InstanceNames instance_names(const std::filesystem::path& data_dir);

// ---- command line -----------------------------------------------------------------------------

// What the command line asks for. Options are matched exactly, with case, in
// any order and any number of times.
struct CommandLine {
  bool quit = false;        // --quit: ask the running instance to quit, wait, exit
  bool show = false;        // --show: show the history window once ready
  bool background = false;  // --background: a second start shows nothing
  bool no_capture = false;  // --no-capture: start with capturing paused
  bool headless = false;    // --headless: run without the history window
  bool help = false;        // --help, -h or /?: print the options and start nothing
  // --data-dir <path>: the last one wins; none (no option, the option as the
  // last argument, or an empty value) means the default folder, and only then
  // does the former product's folder get migrated.
  std::optional<std::filesystem::path> data_dir;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Parses the arguments that follow the program's name (UTF-8). Each argument
// that is no option is written to `diagnostics` as "ignoring unknown argument
// {}\n" and skipped.
CommandLine parse_command_line(std::span<const std::string> args, std::FILE* diagnostics = stderr);

// What --help prints: a usage line and every option with one line on what it
// does, ending in a line feed.
std::string_view command_line_help();

// The data folder the command line chooses: its --data-dir exactly as written
// (a relative path stays relative to the current folder), else
// `default_data_dir()`.
std::filesystem::path data_folder(const CommandLine& command_line);

}  // namespace roziv

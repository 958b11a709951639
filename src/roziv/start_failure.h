#pragma once
// The texts of a failed start for the user: what failed, which file or
// folder, and what the user can do about it. Paragraphs are separated by
// "\n\n", as the fatal report of the entry point expects. A failure that
// leaves the history database in place says that it was left untouched.
//
// Pure functions apart from looking at what is at the paths; any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace v2uvad {
class StoreError;
}

namespace roziv {

// The data folder could not be made (or is not a folder).
std::string data_folder_failure(const std::filesystem::path& data_dir, std::error_code error);

// The data folder's lock file could not be opened: the folder is not there
// (`error` is then the failure to make it) or may not be written.
std::string data_folder_lock_failure(const std::filesystem::path& data_dir, const std::filesystem::path& lock_file,
                                     std::error_code error);

// The store of `data_dir` did not open.
std::string store_open_failure(const std::filesystem::path& data_dir, const v2uvad::StoreError& error);

// One of the program's threads did not start: `what` names it ("the
// clipboard watcher").
std::string thread_start_failure(std::string_view what, std::string_view detail);

// The history window could not be made: `detail` is the toolkit's reason.
std::string window_failure(std::string_view detail);

}  // namespace roziv

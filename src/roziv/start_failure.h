#pragma once
// A failed start as the user learns of it: the texts that say what failed,
// which file or folder, and what the user can do about it, and the report
// that every fatal start-up failure ends in. Paragraphs are separated by
// "\n\n". A failure that leaves the history database in place says that it
// was left untouched.
//
// The texts are pure functions apart from looking at what is at the paths;
// any thread. The report runs on the thread that gives up the start.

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

// Every fatal start-up failure ends here: it is logged at error level (when a
// log can be written), written to standard error and, unless headless, shown
// in an error message box with no owner, which waits for the user to close
// it. `message` says what failed, where, and what the user can do;
// paragraphs are separated by "\n\n".
void report_start_failure(std::string_view message, bool headless);

// The message as one log line: every pair of consecutive line feeds becomes
// one blank, scanning from the left.
std::string fold_paragraphs(std::string_view message);

}  // namespace roziv

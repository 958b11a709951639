/*
 * Turns start-up errors into message texts for the user and reports the chosen text. The builders
 * put paths, through path_text, and the error's own words into fixed sentences; two of them also
 * look at the disk, because what stands at a path can tell more than the error code. They only
 * return strings, so a caller passes the result to report_start_failure, which logs it, prints it
 * and may show a box. No state is kept between calls.
 */
#include "roziv/start_failure.h"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "d2idu/formats.h"
#include "roziv/entry.h"
#include "roziv/logging.h"
#include "roziv/paths.h"
#include "v2uvad/common/data_folder.h"
#include "v2uvad/common/error.h"
#include "win32/windows.h"

namespace roziv {
namespace {

namespace fs = std::filesystem;
using Cause = v2uvad::StoreError::Cause;

// The tail of a sentence: each text that uses it supplies the comma before it and the full stop
// after it, so it starts in lower case and has no punctuation of its own.
constexpr std::string_view kOtherFolder = "or start Roziv with --data-dir and a folder it can write to";

}  // namespace

std::string data_folder_failure(const fs::path& data_dir, std::error_code error) {
  return fmt::format(
      "Roziv could not create its data folder {} ({}).\n\n"
      "Check that no file has that name and that the folder above it may be written, {}.",
      path_text(data_dir), error.message(), kOtherFolder);
}

std::string data_folder_lock_failure(const fs::path& data_dir, const fs::path& lock_file, std::error_code error) {
  // The error_code overload does not throw, and a failed query counts as "not a directory", so
  // that case gets the text about creating the folder.
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) return data_folder_failure(data_dir, error);
  return fmt::format(
      "Roziv could not open its data folder {}: the file {} in it could not be created or opened ({}).\n\n"
      "Make the folder writable for your account, {}.",
      path_text(data_dir), path_text(lock_file), error.message(), kOtherFolder);
}

std::string store_open_failure(const fs::path& data_dir, const v2uvad::StoreError& error) {
  const fs::path db = data_dir / v2uvad::kDatabaseFile;
  const std::string folder = path_text(data_dir);
  const std::string file = path_text(db);
  const std::string detail = error.text();
  std::error_code ec;
  // Looks at the path before the cause, since a folder in the database's place would otherwise be
  // described by whatever cause the store gave. symlink_status does not follow links, so a link
  // counts as something other than a regular file. A missing database, or a failed query, falls
  // through to the switch.
  const fs::file_status status = fs::symlink_status(db, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status)) {
    return fmt::format(
        "Roziv could not open its history: {} is a folder or another thing that is not a file ({}).\n\n"
        "Nothing was changed. Move or rename it and start Roziv again; Roziv then starts an empty history.",
        file, detail);
  }
  switch (error.cause()) {
    case Cause::Damaged:
      return fmt::format(
          "Roziv could not open its history: the database {} is damaged or is not a Roziv database ({}).\n\n"
          "Roziv left the file untouched; it is still in {}. Moving it out of that folder starts an empty "
          "history the next time Roziv starts; keep the file if you want to try to recover its clips.",
          file, detail, folder);
    case Cause::NoAccess:
      return fmt::format(
          "Roziv could not open its history: the data folder {} or the database in it may not be written ({}).\n\n"
          "Make the folder and its files writable for your account, {}.",
          folder, detail, kOtherFolder);
    case Cause::DiskFull:
      return fmt::format("Roziv could not open its history in {}: the disk is full ({}).\n\n"
                         "Free some space on that disk and start Roziv again.",
                         folder, detail);
    case Cause::Locked:
      return fmt::format("Roziv could not open its history: another program holds the database {} ({}).\n\n"
                         "Close the program that has it open and start Roziv again.",
                         file, detail);
    case Cause::NewerSchema:
      return fmt::format(
          "Roziv could not open its history: a newer version of Roziv made the database {} ({}).\n\n"
          "Roziv left the file untouched. Start that version of Roziv, or move {} out of {} to start an empty "
          "history.",
          file, detail, v2uvad::kDatabaseFile, folder);
    // Leaves the switch for the general text below; the other causes return from their own case.
    case Cause::Other: break;
  }
  return fmt::format("Roziv could not open its history in {} ({}).\n\n"
                     "The database {} was left as it is. Start Roziv again. If this keeps happening, start Roziv "
                     "with --data-dir and another folder it can write to.",
                     folder, detail, file);
}

std::string thread_start_failure(std::string_view what, std::string_view detail) {
  return fmt::format("Roziv could not start {} ({}).\n\nStart Roziv again; if this keeps happening, restart Windows.",
                     what, detail);
}

std::string window_failure(std::string_view detail) {
  return fmt::format("Roziv could not open its window ({}).\n\nStart Roziv again; if this keeps happening, restart "
                     "Windows, or start Roziv with --headless to keep a history without the window.",
                     detail);
}

// A single line feed is kept. "a\n\nb" gives "a b", while "a\n\n\nb" gives "a \nb", because the
// third feed has no partner left.
std::string fold_paragraphs(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && i + 1 < message.size() && message[i + 1] == '\n') {
      out.push_back(' ');
      // Steps over the second feed of the pair; the loop's own increment then passes the first.
      ++i;
    } else {
      out.push_back(message[i]);
    }
  }
  return out;
}

void report_start_failure(std::string_view message, bool headless) {
  // The message is an argument and not the format string, so braces in a path are printed as they
  // are.
  base::log_error("roziv", "{} {} could not start: {}", kProductName, kVersion, fold_paragraphs(message));
  // Flushed before the message box, which blocks until the user closes it.
  flush_log();
  // Standard error too: the log may be the very file that cannot be written.
  fmt::print(stderr, "roziv: {}\n", message);
  std::fflush(stderr);
  if (headless) return;
  // Both buffers must outlive the MessageBoxW call, which reads each up to its terminating zero.
  const std::vector<d2idu::WideChar> text = d2idu::to_wide(message);
  const std::vector<d2idu::WideChar> caption = d2idu::to_wide(kProductName);
  MessageBoxW(nullptr, text.data(), caption.data(), MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace roziv

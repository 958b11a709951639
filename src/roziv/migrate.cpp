/*
 * Takes over the ziroz2 history by renaming, never by copying: first the folder, then the database
 * files in it, then the log files. migrate_data_folder picks the path by which of the two folders
 * exist. A database failure undoes the renames already made and becomes a MigrationError with a
 * message for the user and a log file to write to; log file trouble only adds notes. File access
 * goes through MigrationFs, whose system version refuses to rename onto an existing name, so a
 * file that appears after a check is not overwritten.
 */
#include "roziv/migrate.h"

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/log.h"
#include "roziv/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#endif

namespace roziv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "roziv::migrate";

struct NamePair {
  std::string_view former;
  std::string_view current;
};

// In this order: the order of the renames, and of the names in messages.
constexpr std::array<NamePair, 4> kDbFiles = {{
    {"ziroz2.db", "roziv.db"},
    {"ziroz2.db-wal", "roziv.db-wal"},
    {"ziroz2.db-shm", "roziv.db-shm"},
    {"ziroz2.db-journal", "roziv.db-journal"},
}};
constexpr std::array<NamePair, 2> kLogFiles = {{
    {"ziroz2.log", "roziv.log"},
    {"ziroz2.log.old", "roziv.log.old"},
}};

constexpr std::string_view kHint = "If ziroz2 is still running, quit it (tray icon > Quit ziroz2) and start Roziv again.";

class SystemFs final : public MigrationFs {
 public:
  std::expected<bool, std::error_code> exists(const fs::path& path) override {
    std::error_code ec;
    // Does not follow links, so a dangling link counts as existing: its name is taken, and a
    // rename onto it would fail.
    const fs::file_status status = fs::symlink_status(path, ec);
    // A missing entry (or a file where a folder was expected) sets the
    // code too, but is an answer, not a failure.
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) return std::unexpected(ec);
    return true;
  }

  std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) override {
#ifdef _WIN32
    // Without flags the call fails when the target exists, and it does not fall back to copying
    // across volumes.
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) {
      return std::unexpected(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
    }
#else
    // RENAME_NOREPLACE lets the kernel check and rename in one step; a plain rename would silently
    // replace an existing file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
#endif
    return {};
  }
};

// The default suits failures found while checking, before the first rename; the undo path passes
// its own finding.
std::unexpected<DbFilesFailure> db_failure(std::string text, bool nothing_changed = true) {
  return std::unexpected(DbFilesFailure{std::move(text), nothing_changed});
}

// Whether the entry exists, any failure counting as absent.
bool exists_or_absent(MigrationFs& fs, const fs::path& path) {
  // Good enough for log files and for choosing a log path, where a wrong "absent" cannot cause a
  // file to be replaced. The database checks must not use it, since they have to stop on an error.
  auto found = fs.exists(path);
  return found && *found;
}

// Never fatal: each problem becomes a note.
void migrate_log_files(const fs::path& folder, std::vector<std::string>& notes, MigrationFs& fs) {
  for (const NamePair& pair : kLogFiles) {
    if (!exists_or_absent(fs, folder / pair.former)) continue;
    if (exists_or_absent(fs, folder / pair.current)) {
      notes.push_back(
          fmt::format("kept {} in {}: {} already exists", pair.former, path_text(folder), pair.current));
      continue;
    }
    // A current file that appeared since the check (or could not be
    // checked) fails this rename instead of being replaced.
    if (auto renamed = fs.rename(folder / pair.former, folder / pair.current); !renamed) {
      notes.push_back(fmt::format("could not rename {} to {} in {}: {}", pair.former, pair.current,
                                  path_text(folder), renamed.error().message()));
    }
  }
}

}  // namespace

MigrationFs& system_migration_fs() {
  static SystemFs fs;
  return fs;
}

// Returns true when database files were renamed and false when there were none under the former
// names. All checks come before the first rename, so a failed check leaves the folder as it was.
// The files have to move as a set, because SQLite finds the -wal and -journal files by the name of
// the database.
std::expected<bool, DbFilesFailure> migrate_db_files(const fs::path& folder, std::vector<std::string>& notes,
                                                     MigrationFs& fs) {
  std::vector<NamePair> present;
  for (const NamePair& pair : kDbFiles) {
    auto found = fs.exists(folder / pair.former);
    if (!found) return db_failure(fmt::format("could not check {}: {}", pair.former, found.error().message()));
    if (*found) present.push_back(pair);
  }
  if (present.empty()) {
    migrate_log_files(folder, notes, fs);
    return false;
  }
  // A single current name is enough to refuse, even without its database: ziroz2.db next to a
  // stray roziv.db-wal would, once renamed, be paired with a log that is not its own.
  for (const NamePair& pair : kDbFiles) {
    auto found = fs.exists(folder / pair.current);
    if (!found) return db_failure(fmt::format("could not check {}: {}", pair.current, found.error().message()));
    if (*found) {
      return db_failure(fmt::format(
          "the folder holds both {} and {}, so it is unclear which is the real history; neither was touched",
          present.front().former, pair.current));
    }
  }
  for (size_t i = 0; i < present.size(); ++i) {
    auto renamed = fs.rename(folder / present[i].former, folder / present[i].current);
    if (renamed) continue;
    std::string text = fmt::format("could not rename {} to {}: {}", present[i].former, present[i].current,
                                   renamed.error().message());
    bool nothing_changed = true;
    // Undoes in reverse from the last success: a failure at i = 2 puts back 1, then 0, and one at
    // i = 0 puts back nothing. A failed undo is added to the text and the rest are still tried.
    for (size_t j = i; j-- > 0;) {
      if (auto back = fs.rename(folder / present[j].current, folder / present[j].former); !back) {
        text += fmt::format("; could not rename {} back to {}: {}", present[j].current, present[j].former,
                            back.error().message());
        nothing_changed = false;
      }
    }
    return db_failure(std::move(text), nothing_changed);
  }
  migrate_log_files(folder, notes, fs);
  return true;
}

// Falls back to the former name when roziv.log is missing or cannot be checked, so the error joins
// the log that came with the history.
MigrationError find_log_file(const fs::path& folder, std::string message, MigrationFs& fs) {
  fs::path ours = folder / "roziv.log";
  fs::path log_path = exists_or_absent(fs, ours) ? std::move(ours) : folder / "ziroz2.log";
  return MigrationError{std::move(log_path), std::move(message)};
}

// Has to run before anything creates the new folder: with an empty Roziv already there, the old
// history would count as BothPresent and stay where it is. run_program therefore calls it ahead of
// create_directories.
std::expected<MigrationOutcome, MigrationError> migrate_data_folder(const fs::path& base, MigrationFs& fs) {
  MigrationOutcome outcome;
  outcome.old_dir = base / "ziroz2";
  outcome.new_dir = base / "Roziv";
  const fs::path& old_dir = outcome.old_dir;
  const fs::path& new_dir = outcome.new_dir;
  // The folder passed in is the one to log in, which after a failed move is where the history lies
  // at that moment.
  auto fail = [&](const fs::path& log_folder, std::string message) {
    return std::unexpected(find_log_file(log_folder, std::move(message), fs));
  };

  auto old_found = fs.exists(old_dir);
  if (!old_found) {
    return fail(old_dir, fmt::format("Roziv could not check {}: {}", path_text(old_dir), old_found.error().message()));
  }
  auto new_found = fs.exists(new_dir);
  if (!new_found) {
    return fail(new_dir, fmt::format("Roziv could not check {}: {}", path_text(new_dir), new_found.error().message()));
  }

  if (!*old_found && !*new_found) {
    outcome.change = MigrationChange::NoFolders;
    return outcome;
  }

  // The new folder wins whenever it exists, and the old one is not touched. A start that was cut
  // off right after moving the folder is completed here by the next one, as the files still bear
  // their former names.
  if (*new_found) {
    auto renamed = migrate_db_files(new_dir, outcome.notes, fs);
    if (!renamed) {
      return fail(new_dir, fmt::format("Roziv could not rename the history files in {0}: {1}\n\nYour history is in {0}. {2}",
                                       path_text(new_dir), renamed.error().text, kHint));
    }
    // BothPresent takes precedence even if files were renamed in the new folder, so the user still
    // hears about the second one.
    outcome.change = *old_found ? MigrationChange::BothPresent
                     : *renamed ? MigrationChange::Migrated
                                : MigrationChange::NothingToMove;
    return outcome;
  }

  // Only the old folder exists. A `Roziv` that appears meanwhile fails this
  // rename instead of being replaced.
  if (auto moved = fs.rename(old_dir, new_dir); !moved) {
    return fail(old_dir, fmt::format("Roziv could not move your clipboard history from {} to {}: {}\n\nNothing was changed. {}",
                                     path_text(old_dir), path_text(new_dir), moved.error().message(), kHint));
  }
  // Whether database files were found does not matter here: the folder itself has moved, so both
  // results count as Migrated.
  auto renamed = migrate_db_files(new_dir, outcome.notes, fs);
  if (renamed) {
    outcome.change = MigrationChange::Migrated;
    return outcome;
  }
  const DbFilesFailure& failure = renamed.error();
  // Puts the folder back under its old name so that the next start can try the whole move again.
  // If that fails too, the message and the log go to the new folder, where the history now is.
  if (auto back = fs.rename(new_dir, old_dir); !back) {
    return fail(new_dir,
                fmt::format("Roziv moved your clipboard history to {0} but could not rename its files: {1}; "
                            "moving the folder back failed too: {2}\n\nYour history is in {0}. {3}",
                            path_text(new_dir), failure.text, back.error().message(), kHint));
  }
  // "Nothing was changed" is left out when a file could not get its former name back, since the
  // folder then returns with mixed names.
  return fail(old_dir, fmt::format("Roziv could not move your clipboard history from {} to {}: {}\n\n{}{}",
                                   path_text(old_dir), path_text(new_dir), failure.text,
                                   failure.nothing_changed ? "Nothing was changed. " : "", kHint));
}

void log_migration_outcome(const MigrationOutcome& outcome) {
  const std::string old_dir = path_text(outcome.old_dir);
  const std::string new_dir = path_text(outcome.new_dir);
  switch (outcome.change) {
    case MigrationChange::Migrated:
      base::log_info(kTarget, "moved the ziroz2 history from {} to {}", old_dir, new_dir);
      break;
    case MigrationChange::BothPresent:
      base::log_warn(kTarget,
                     "both {} and {} exist: using {} and leaving the old one untouched; move or delete it once "
                     "you know which history you want",
                     old_dir, new_dir, new_dir);
      break;
    case MigrationChange::NoFolders:
    case MigrationChange::NothingToMove:
      break;
  }
  // Notes are written whatever the change was: even with NothingToMove a log file may have kept
  // its former name.
  for (const std::string& note : outcome.notes) base::log_warn(kTarget, "migration: {}", note);
}

}  // namespace roziv

#pragma once
// Migration of the former product's history. The former product, ziroz2, kept
// its history in the folder `ziroz2` beside ours, with the database
// `ziroz2.db` (and its `-wal`, `-shm` and `-journal` files) and the log
// `ziroz2.log` (and `ziroz2.log.old`). On a start with the default data
// folder the entry point calls `migrate_data_folder`, which moves that folder
// into place as `Roziv` and renames the files in it.
//
// Promises:
//  (1) Nothing is deleted or replaced: the migration only checks for entries
//      and renames, and every rename fails when its target exists, however
//      late the target appeared.
//  (2) The database files move together or not at all: when one rename
//      fails, those done are renamed back (last first), and a folder moved
//      for the migration is moved back. A message says "Nothing was changed."
//      only when that is true.
//  (3) A rollback journal is never separated from its database: `-journal` is
//      one of the database files, with the same checks.
//  (4) Problems with the log files never fail the migration; they become
//      notes, logged as warnings once logging runs.
//
// Runs on the main thread of the one instance, before logging starts and
// before any other thread of the program exists. Log target `roziv::migrate`
// (only `log_migration_outcome` logs).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace roziv {

// The file-system calls of a migration, replaceable so that tests can fail
// any step.
class MigrationFs {
 public:
  virtual ~MigrationFs() = default;
  // Whether an entry of any kind is at `path` (a link counts, dangling or
  // not); an error when that cannot be told (access denied).
  virtual std::expected<bool, std::error_code> exists(const std::filesystem::path& path) = 0;
  // Renames the entry `from` to `to` without ever replacing one: an entry at
  // `to` fails the rename (file_exists here, ERROR_ALREADY_EXISTS on Windows).
  virtual std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) = 0;
};

// The system's: renameat2 with RENAME_NOREPLACE, or MoveFileExW without
// MOVEFILE_REPLACE_EXISTING on Windows.
MigrationFs& system_migration_fs();

enum class MigrationChange : uint8_t {
  NoFolders = 0,      // neither folder exists: the first start
  NothingToMove = 1,  // only `Roziv` exists, and it holds no former database file
  Migrated = 2,       // the old folder was moved, or former database files in `Roziv` renamed
  BothPresent = 3,    // both folders exist; the old one is left alone
};

struct MigrationOutcome {
  std::filesystem::path old_dir;   // base / "ziroz2"
  std::filesystem::path new_dir;   // base / "Roziv"
  std::vector<std::string> notes;  // one per problem with a log file
  MigrationChange change = MigrationChange::NoFolders;
};

struct MigrationError {
  // Where the failure is to be logged: `roziv.log` in the folder the message
  // points the user to when it exists there, else `ziroz2.log` in it.
  std::filesystem::path log_path;
  std::string message;  // for the user; paragraphs are separated by "\n\n"
};

// Migrates the folder `ziroz2` of `base` (the local application-data folder)
// to `Roziv`; see the module comment.
std::expected<MigrationOutcome, MigrationError> migrate_data_folder(const std::filesystem::path& base,
                                                                    MigrationFs& fs = system_migration_fs());

// Why the database files of a folder were not migrated.
struct DbFilesFailure {
  std::string text;
  bool nothing_changed = true;  // false when a rename back failed too
};

// Renames the former database files in `folder` to ours, then the log files
// (appending their notes to `notes`). True when a database file was renamed;
// false when there was none. Refuses, touching nothing, when the folder holds
// a former database file and one of ours.
std::expected<bool, DbFilesFailure> migrate_db_files(const std::filesystem::path& folder,
                                                     std::vector<std::string>& notes, MigrationFs& fs);

// The error for `message`, logged in `folder` (see `MigrationError`); a
// `roziv.log` that cannot be checked counts as absent.
MigrationError find_log_file(const std::filesystem::path& folder, std::string message, MigrationFs& fs);

// Logs what the migration did: an info line for `Migrated`, a warning for
// `BothPresent`, none otherwise; then "migration: {}" at warn for each note.
void log_migration_outcome(const MigrationOutcome& outcome);

}  // namespace roziv

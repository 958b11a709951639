/*
 * Checks how a clipboard history moves from the ziroz2 folder and file names to the Roziv ones,
 * how a move that fails halfway is undone, and which log lines report the outcome. Each row of a
 * table plants a folder tree, sets up failures in FaultyFs, runs migrate_data_folder and compares
 * the result and a snapshot of the whole tree. FaultyFs hands whatever it does not fail on to
 * system_migration_fs, so the renames really happen, inside a temporary folder. Further tests pin
 * the order of the renames, a second run, and the refusal of the system calls to replace an entry.
 */
#include "roziv/migrate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "roziv/log_capture.h"
#include "test_support/temp_dir.h"

namespace roziv {
namespace {

namespace fs = std::filesystem;

// A folder's whole content: relative path to file content; folders end in
// "/" and have no content.
using Tree = std::map<std::string, std::string>;

// Creates the parents a name needs, so "ziroz2/blobs/ab/x.png" brings its two inner folders along.
// A tree to plant may therefore leave its folders out.
void plant(const fs::path& root, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (name.ends_with('/')) {
      fs::create_directories(root / name);
    } else {
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name, std::ios::binary) << content;
    }
  }
}

// Lists each folder as an entry of its own, so an expected tree, unlike a planted one, has to name
// all its folders: "Roziv/blobs/" and "Roziv/blobs/ab/" as well as the file below them. Empty
// folders count too.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      auto bytes = base::read_file(entry.path());
      // The marker keeps a file that cannot be read apart from an empty one.
      tree[name] = bytes ? *bytes : "<unreadable>";
    }
  }
  return tree;
}

// The expected messages spell out the texts of these two errors, "Device or resource busy" and
// "Permission denied", as the platform's C library words them.
const std::error_code kBusy = std::make_error_code(std::errc::device_or_resource_busy);
const std::error_code kDenied = std::make_error_code(std::errc::permission_denied);

// The system's calls, with failures and other programs' actions injected.
class FaultyFs final : public MigrationFs {
 public:
  // Keyed by the full path that is asked for: an entry for Roziv/ziroz2.db-shm does not match the
  // same file while it is looked up under ziroz2.
  std::map<fs::path, std::error_code> exists_errors;
  // By the file names of the rename's source and target.
  std::map<std::pair<std::string, std::string>, std::error_code> rename_errors;
  // Runs just before each rename, as another program would.
  std::function<void(const fs::path& from, const fs::path& to)> before_rename;
  // Holds the attempts in the order of the calls. Each is noted before its outcome is known, so
  // refused renames are listed too.
  std::vector<std::string> renames;

  std::expected<bool, std::error_code> exists(const fs::path& path) override {
    if (auto it = exists_errors.find(path); it != exists_errors.end()) return std::unexpected(it->second);
    return system_migration_fs().exists(path);
  }
  std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) override {
    renames.push_back(from.filename().string() + " -> " + to.filename().string());
    // The hook runs ahead of the real call, so whatever it creates is already in the way when the
    // system checks the target.
    if (before_rename) before_rename(from, to);
    // Undoing a rename swaps the two names, so an entry {"roziv.db", "ziroz2.db"} makes the
    // rollback of that file fail while the way forward stays open.
    auto it = rename_errors.find({from.filename().string(), to.filename().string()});
    if (it != rename_errors.end()) return std::unexpected(it->second);
    return system_migration_fs().rename(from, to);
  }
};

// Fills the {hint} placeholder of the expected messages. The rows in which one of the two folders
// itself cannot be checked expect a message without it.
constexpr std::string_view kHint = "If ziroz2 is still running, quit it (tray icon > Quit ziroz2) and start Roziv again.";

// One row of the table. With change set, the run has to succeed and notes applies; without it,
// message and log_path describe the expected error. The tree in after is compared either way. Rows
// name just the fields they need, and C++ requires designated initializers in the order of
// declaration, so moving a field here breaks rows that use it.
struct Case {
  std::string name = {};
  Tree before = {};
  // Called once the temporary folder exists, because the full paths in exists_errors cannot be
  // known earlier.
  std::function<void(FaultyFs&, const fs::path& base)> faults = {};
  // The change of a migration that works; none when an error is expected.
  std::optional<MigrationChange> change = {};
  std::vector<std::string> notes = {};  // "{base}" stands for the base folder
  std::string message = {};             // of the error, likewise
  // It follows the folder in which the history ends up: ziroz2 after the folder has been moved
  // back or was never moved, Roziv when it had to stay there. The name is ziroz2.log, even if
  // there is no such file yet, unless the folder already holds a roziv.log.
  std::string log_path = {};            // of the error, relative to the base folder
  Tree after = {};
};

// fmt::runtime is needed because the pattern is not known at compile time. Arguments that a text
// does not use are ignored, so one call serves texts with either, both or none of the
// placeholders. A literal brace in an expected text would have to be doubled.
std::string with_base(std::string_view text, const fs::path& base) {
  return fmt::format(fmt::runtime(text), fmt::arg("base", base.string()), fmt::arg("hint", kHint));
}

// Database files decide between success and failure: one that cannot be checked or renamed, or
// that conflicts with a file of ours, ends the migration with an error. Log files do not: one that
// cannot be renamed leaves a note, and the run still succeeds.
std::vector<Case> migration_cases() {
  // Serves as the starting tree and also as the expected end of a failure that is undone, so the
  // rollback has to bring back each name and content.
  const Tree former_full = {
      {"ziroz2/", ""},
      {"ziroz2/ziroz2.db", "db"},
      {"ziroz2/ziroz2.db-wal", "wal"},
      {"ziroz2/ziroz2.db-shm", "shm"},
      {"ziroz2/ziroz2.db-journal", "journal"},
      {"ziroz2/ziroz2.log", "log"},
  };
  // The sentence "Nothing was changed" belongs to a failed move of the old folder that was undone
  // completely. When one file stays under its new name the sentence is left out, and when the
  // history stays in Roziv the message says so instead.
  return {
      {.name = "nothing there", .change = MigrationChange::NoFolders},
      {.name = "the former folder with database, WAL and log",
       .before = {{"ziroz2/", ""},
                  {"ziroz2/ziroz2.db", "db"},
                  {"ziroz2/ziroz2.db-wal", "wal"},
                  {"ziroz2/ziroz2.log", "log"},
                  {"ziroz2/blobs/ab/x.png", "png"}},
       .change = MigrationChange::Migrated,
       .after = {{"Roziv/", ""},
                 {"Roziv/roziv.db", "db"},
                 {"Roziv/roziv.db-wal", "wal"},
                 {"Roziv/roziv.log", "log"},
                 {"Roziv/blobs/", ""},
                 {"Roziv/blobs/ab/", ""},
                 {"Roziv/blobs/ab/x.png", "png"}}},
      {.name = "every database file moves, the rollback journal with them",
       .before = [&] {
         // A copy, so that the rotated log is added for this row alone and the shared tree stays
         // as it is.
         Tree t = former_full;
         t["ziroz2/ziroz2.log.old"] = "old";
         return t;
       }(),
       .change = MigrationChange::Migrated,
       .after = {{"Roziv/", ""},
                 {"Roziv/roziv.db", "db"},
                 {"Roziv/roziv.db-wal", "wal"},
                 {"Roziv/roziv.db-shm", "shm"},
                 {"Roziv/roziv.db-journal", "journal"},
                 {"Roziv/roziv.log", "log"},
                 {"Roziv/roziv.log.old", "old"}}},
      {.name = "a former shared-memory file alone is renamed like the others",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db-shm", "shm"}},
       .change = MigrationChange::Migrated,
       .after = {{"Roziv/", ""}, {"Roziv/roziv.db-shm", "shm"}}},
      {.name = "our folder alone without former files",
       .before = {{"Roziv/", ""}, {"Roziv/roziv.db", "db"}},
       .change = MigrationChange::NothingToMove,
       .after = {{"Roziv/", ""}, {"Roziv/roziv.db", "db"}}},
      {.name = "former files inside our folder are renamed in place",
       .before = {{"Roziv/", ""}, {"Roziv/ziroz2.db", "db"}, {"Roziv/ziroz2.db-journal", "journal"}},
       .change = MigrationChange::Migrated,
       .after = {{"Roziv/", ""}, {"Roziv/roziv.db", "db"}, {"Roziv/roziv.db-journal", "journal"}}},
      {.name = "both folders present",
       .before = {{"Roziv/", ""}, {"Roziv/roziv.db", "new"}, {"ziroz2/", ""}, {"ziroz2/ziroz2.db", "old"}},
       .change = MigrationChange::BothPresent,
       .after = {{"Roziv/", ""}, {"Roziv/roziv.db", "new"}, {"ziroz2/", ""}, {"ziroz2/ziroz2.db", "old"}}},
      {.name = "a failure in the middle is rolled back",
       .before = former_full,
       .faults = [](FaultyFs& fs, const fs::path&) { fs.rename_errors[{"ziroz2.db-shm", "roziv.db-shm"}] = kBusy; },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: could not "
                  "rename ziroz2.db-shm to roziv.db-shm: Device or resource busy\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = former_full},
      {.name = "the error goes to our own log when the old folder holds one",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/roziv.log", "ours"}},
       .faults = [](FaultyFs& fs, const fs::path&) { fs.rename_errors[{"ziroz2.db", "roziv.db"}] = kBusy; },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: could not "
                  "rename ziroz2.db to roziv.db: Device or resource busy\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/roziv.log",
       .after = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/roziv.log", "ours"}}},
      {.name = "a rollback that fails says nothing about nothing having changed",
       .before = former_full,
       .faults =
           [](FaultyFs& fs, const fs::path&) {
             // The way forward stops here, after the database has already become roziv.db.
             fs.rename_errors[{"ziroz2.db-shm", "roziv.db-shm"}] = kBusy;
             // The rollback goes on past this second failure: the folder still returns to ziroz2
             // and the WAL file has its former name, which leaves roziv.db as the one file under a
             // new name. The message lists both errors, in the order in which they happened.
             fs.rename_errors[{"roziv.db", "ziroz2.db"}] = kDenied;
           },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: could not "
                  "rename ziroz2.db-shm to roziv.db-shm: Device or resource busy; could not rename roziv.db back "
                  "to ziroz2.db: Permission denied\n\n{hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"ziroz2/", ""},
                 {"ziroz2/roziv.db", "db"},
                 {"ziroz2/ziroz2.db-wal", "wal"},
                 {"ziroz2/ziroz2.db-shm", "shm"},
                 {"ziroz2/ziroz2.db-journal", "journal"},
                 {"ziroz2/ziroz2.log", "log"}}},
      {.name = "the folder cannot be moved back",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.log", "log"}},
       .faults =
           [](FaultyFs& fs, const fs::path&) {
             // The first file already fails, so no file has to be renamed back and the folder is
             // all there is to undo.
             fs.rename_errors[{"ziroz2.db", "roziv.db"}] = kBusy;
             // The history therefore stays in Roziv under its former file names, and the message
             // and the log path point there.
             fs.rename_errors[{"Roziv", "ziroz2"}] = kDenied;
           },
       .message = "Roziv moved your clipboard history to {base}/Roziv but could not rename its files: could not "
                  "rename ziroz2.db to roziv.db: Device or resource busy; moving the folder back failed too: "
                  "Permission denied\n\nYour history is in {base}/Roziv. {hint}",
       .log_path = "Roziv/ziroz2.log",
       .after = {{"Roziv/", ""}, {"Roziv/ziroz2.db", "db"}, {"Roziv/ziroz2.log", "log"}}},
      {.name = "the folder rename fails",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}},
       .faults = [](FaultyFs& fs, const fs::path&) { fs.rename_errors[{"ziroz2", "Roziv"}] = kDenied; },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: Permission "
                  "denied\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}}},
      {.name = "a folder of ours that appears before the move is not replaced",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}},
       .faults =
           [](FaultyFs& fs, const fs::path& base) {
             // base is captured by value, as the hook runs after this function has returned.
             fs.before_rename = [base](const fs::path&, const fs::path& to) {
               // The folder appears after the migration has looked for it, so only the rename
               // itself can notice. Had it been there earlier, the outcome would have been
               // BothPresent and no error.
               if (to == base / "Roziv") fs::create_directory(to);
             };
           },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: File "
                  "exists\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"Roziv/", ""}, {"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}}},
      {.name = "a file of ours that appears before its rename is not replaced",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.db-wal", "wal"}},
       .faults =
           [](FaultyFs& fs, const fs::path&) {
             fs.before_rename = [](const fs::path&, const fs::path& to) {
               // By now the database has been renamed, and that has to be undone. The foreign file
               // is left alone and travels back with the folder, so it ends up as
               // ziroz2/roziv.db-wal. Renames of the rollback do not trigger the hook, because
               // their targets carry the former names.
               if (to.filename() == "roziv.db-wal") std::ofstream(to) << "other";
             };
           },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: could not "
                  "rename ziroz2.db-wal to roziv.db-wal: File exists\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"ziroz2/", ""},
                 {"ziroz2/ziroz2.db", "db"},
                 {"ziroz2/ziroz2.db-wal", "wal"},
                 {"ziroz2/roziv.db-wal", "other"}}},
      {.name = "our folder holds a former database and a file of ours",
       .before = {{"Roziv/", ""}, {"Roziv/ziroz2.db", "db"}, {"Roziv/roziv.db-shm", "shm"}},
       .message = "Roziv could not rename the history files in {base}/Roziv: the folder holds both ziroz2.db and "
                  "roziv.db-shm, so it is unclear which is the real history; neither was touched\n\nYour history "
                  "is in {base}/Roziv. {hint}",
       .log_path = "Roziv/ziroz2.log",
       .after = {{"Roziv/", ""}, {"Roziv/ziroz2.db", "db"}, {"Roziv/roziv.db-shm", "shm"}}},
      {.name = "a former journal beside our database counts as a conflict",
       .before = {{"Roziv/", ""}, {"Roziv/ziroz2.db-journal", "journal"}, {"Roziv/roziv.db", "db"}},
       .message = "Roziv could not rename the history files in {base}/Roziv: the folder holds both "
                  "ziroz2.db-journal and roziv.db, so it is unclear which is the real history; neither was "
                  "touched\n\nYour history is in {base}/Roziv. {hint}",
       .log_path = "Roziv/ziroz2.log",
       .after = {{"Roziv/", ""}, {"Roziv/ziroz2.db-journal", "journal"}, {"Roziv/roziv.db", "db"}}},
      {.name = "the old folder cannot be checked",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}},
       .faults = [](FaultyFs& fs, const fs::path& base) { fs.exists_errors[base / "ziroz2"] = kDenied; },
       .message = "Roziv could not check {base}/ziroz2: Permission denied",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}}},
      {.name = "our folder cannot be checked",
       .faults = [](FaultyFs& fs, const fs::path& base) { fs.exists_errors[base / "Roziv"] = kDenied; },
       .message = "Roziv could not check {base}/Roziv: Permission denied",
       .log_path = "Roziv/ziroz2.log"},
      {.name = "a database file that cannot be checked stops the migration",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}},
       .faults =
           [](FaultyFs& fs, const fs::path& base) { fs.exists_errors[base / "Roziv" / "ziroz2.db-shm"] = kDenied; },
       .message = "Roziv could not move your clipboard history from {base}/ziroz2 to {base}/Roziv: could not "
                  "check ziroz2.db-shm: Permission denied\n\nNothing was changed. {hint}",
       .log_path = "ziroz2/ziroz2.log",
       .after = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}}},
      {.name = "log files that cannot be moved become notes",
       .before = {{"Roziv/", ""},
                  {"Roziv/ziroz2.log", "old log"},
                  {"Roziv/roziv.log", "log"},
                  {"Roziv/ziroz2.log.old", "older"}},
       .faults =
           [](FaultyFs& fs, const fs::path&) { fs.rename_errors[{"ziroz2.log.old", "roziv.log.old"}] = kDenied; },
       .change = MigrationChange::NothingToMove,
       .notes = {"kept ziroz2.log in {base}/Roziv: roziv.log already exists",
                 "could not rename ziroz2.log.old to roziv.log.old in {base}/Roziv: Permission denied"},
       .after = {{"Roziv/", ""},
                 {"Roziv/ziroz2.log", "old log"},
                 {"Roziv/roziv.log", "log"},
                 {"Roziv/ziroz2.log.old", "older"}}},
      {.name = "a log file of ours that cannot be checked is still never replaced",
       .before = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.log", "old"}, {"Roziv/", ""},
                  {"Roziv/roziv.log", "ours"}, {"Roziv/ziroz2.log", "former"}},
       .faults =
           [](FaultyFs& fs, const fs::path& base) { fs.exists_errors[base / "Roziv" / "roziv.log"] = kDenied; },
       .change = MigrationChange::BothPresent,
       .notes = {"could not rename ziroz2.log to roziv.log in {base}/Roziv: File exists"},
       .after = {{"ziroz2/", ""}, {"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.log", "old"}, {"Roziv/", ""},
                 {"Roziv/roziv.log", "ours"}, {"Roziv/ziroz2.log", "former"}}},
  };
}

TEST(MigrateDataFolder, MovesTheFormerHistoryOrLeavesEverythingAsItWas) {
  for (const Case& c : migration_cases()) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so nothing is left over from the row before.
    test_support::TempDir dir;
    const fs::path& base = dir.path();
    plant(base, c.before);
    // From here on a plain fs means this object, while fs:: still finds the namespace, because the
    // lookup of a name before :: passes over variables. The fault functions of the table rely on
    // the same rule.
    FaultyFs fs;
    // Calling an empty std::function throws, so rows without faults have to be skipped.
    if (c.faults) c.faults(fs, base);

    auto got = migrate_data_folder(base, fs);

    if (c.change) {
      // An ASSERT returns from the whole test, which keeps the lines below from reading a value
      // that is not there but also leaves out the remaining rows. A failed EXPECT lets the loop go
      // on.
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(got->change, *c.change);
      // Both paths are expected in each successful outcome, even when neither folder exists.
      EXPECT_EQ(got->old_dir, base / "ziroz2");
      EXPECT_EQ(got->new_dir, base / "Roziv");
      std::vector<std::string> notes;
      for (const std::string& note : c.notes) notes.push_back(with_base(note, base));
      EXPECT_EQ(got->notes, notes);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, with_base(c.message, base));
      EXPECT_EQ(got.error().log_path, base / c.log_path);
    }
    // Comparing the whole tree also catches stray entries and contents that ended up under the
    // wrong name.
    EXPECT_EQ(snapshot(base), c.after);
  }
}

TEST(MigrateDataFolder, FilesAreRenamedInOrderAndRolledBackLastFirst) {
  test_support::TempDir dir;
  plant(dir.path(), {{"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.db-wal", "wal"}, {"ziroz2/ziroz2.db-journal", "j"}});
  FaultyFs fs;
  // The journal is the last file in line, so the folder and two files have been renamed by the
  // time this fails.
  fs.rename_errors[{"ziroz2.db-journal", "roziv.db-journal"}] = kBusy;
  ASSERT_FALSE(migrate_data_folder(dir.path(), fs).has_value());
  // The refused journal rename has no counterpart, since there is nothing to undo, and the absent
  // shared-memory file causes no rename at all. The folder goes first on the way there and last on
  // the way back, so the files are renamed in both directions while they lie in Roziv.
  EXPECT_EQ(fs.renames, (std::vector<std::string>{
                            "ziroz2 -> Roziv",
                            "ziroz2.db -> roziv.db",
                            "ziroz2.db-wal -> roziv.db-wal",
                            "ziroz2.db-journal -> roziv.db-journal",
                            "roziv.db-wal -> ziroz2.db-wal",
                            "roziv.db -> ziroz2.db",
                            "Roziv -> ziroz2",
                        }));
}

TEST(MigrateDataFolder, SecondRunAfterAMigrationFindsNothingToMove) {
  test_support::TempDir dir;
  plant(dir.path(), {{"ziroz2/ziroz2.db", "db"}, {"ziroz2/ziroz2.log", "log"}});
  ASSERT_EQ(migrate_data_folder(dir.path())->change, MigrationChange::Migrated);
  auto again = migrate_data_folder(dir.path());
  ASSERT_TRUE(again.has_value());
  // The result is not NoFolders, because Roziv exists by now; it just holds no former names any
  // more.
  EXPECT_EQ(again->change, MigrationChange::NothingToMove);
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"Roziv/", ""}, {"Roziv/roziv.db", "db"}, {"Roziv/roziv.log", "log"}}));
}

TEST(SystemMigrationFs, RenameNeverReplacesAnEntry) {
  test_support::TempDir dir;
  const fs::path& d = dir.path();
  plant(d, {{"a", "a"}, {"b", "b"}, {"empty/", ""}, {"full/x", "x"}});
  // The link points to nothing, so a check that follows links would take the name for free,
  // although an entry is there.
  fs::create_symlink(d / "nowhere", d / "dangling");
  MigrationFs& sys = system_migration_fs();

  // An empty folder is what a plain rename would silently replace.
  for (const char* target : {"b", "empty", "dangling"}) {
    // With a file as the source, a plain rename would replace b and the link, and would refuse the
    // folder with a different error. Here all three have to report file_exists.
    auto renamed = sys.rename(d / "a", d / target);
    ASSERT_FALSE(renamed.has_value()) << target;
    EXPECT_EQ(renamed.error(), std::errc::file_exists) << target;
  }
  // Both sides are folders this time, the pairing in which an empty target would be lost.
  auto folder = sys.rename(d / "full", d / "empty");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::file_exists);
  // Nothing is in the way at the target, so the absent source decides the error.
  EXPECT_EQ(sys.rename(d / "missing", d / "c").error(), std::errc::no_such_file_or_directory);

  ASSERT_TRUE(sys.rename(d / "full", d / "moved").has_value());
  // The snapshot would otherwise list the link as <unreadable>, because there is no file behind
  // it.
  fs::remove(d / "dangling");
  EXPECT_EQ(snapshot(d), (Tree{{"a", "a"}, {"b", "b"}, {"empty/", ""}, {"moved/", ""}, {"moved/x", "x"}}));
}

TEST(SystemMigrationFs, ExistsCountsEveryKindOfEntry) {
  test_support::TempDir dir;
  const fs::path& d = dir.path();
  plant(d, {{"file", ""}, {"folder/", ""}});
  fs::create_symlink(d / "nowhere", d / "dangling");
  MigrationFs& sys = system_migration_fs();
  // Comparing the std::expected itself with a bool is false when it holds an error, so these lines
  // also require that each check succeeded.
  EXPECT_EQ(sys.exists(d / "file"), true);
  EXPECT_EQ(sys.exists(d / "folder"), true);
  // std::filesystem::exists would follow the link and answer false. The name is taken all the
  // same, and a rename onto it is refused.
  EXPECT_EQ(sys.exists(d / "dangling"), true);
  EXPECT_EQ(sys.exists(d / "missing"), false);
  // A file where a folder was expected: the entry below it is absent.
  EXPECT_EQ(sys.exists(d / "file" / "x"), false);
}

TEST(LogMigrationOutcome, WritesOneLinePerChangeAndNote) {
  // Serves only as text for the expected lines; the test creates nothing there.
  const fs::path base = "/la";
  auto outcome = [&](MigrationChange change, std::vector<std::string> notes) {
    return MigrationOutcome{base / "ziroz2", base / "Roziv", std::move(notes), change};
  };
  struct Case {
    MigrationOutcome outcome;
    std::vector<std::string> lines;
  };
  // The line about the change comes first and the notes follow in their order. NoFolders and
  // NothingToMove have no line of their own, so in the second row the note stands alone. A
  // completed move is reported as INFO, while notes and the presence of both folders are warnings.
  const Case cases[] = {
      {outcome(MigrationChange::NoFolders, {}), {}},
      {outcome(MigrationChange::NothingToMove, {"kept a"}), {"WARN migration: kept a"}},
      {outcome(MigrationChange::Migrated, {}), {"INFO moved the ziroz2 history from /la/ziroz2 to /la/Roziv"}},
      {outcome(MigrationChange::BothPresent, {"n1", "n2"}),
       {"WARN both /la/ziroz2 and /la/Roziv exist: using /la/Roziv and leaving the old one untouched; move or "
        "delete it once you know which history you want",
        "WARN migration: n1", "WARN migration: n2"}},
  };
  for (const Case& c : cases) {
    // Has to exist before the call it observes. A new one for each row starts with no lines, and
    // records of other targets are left out of the comparison.
    test::LogCapture log("roziv::migrate");
    log_migration_outcome(c.outcome);
    EXPECT_EQ(log.lines(), c.lines) << static_cast<int>(c.outcome.change);
  }
}

}  // namespace
}  // namespace roziv

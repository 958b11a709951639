/*
 * Tests the messages shown when the program can't start, built from a data folder and an error.
 * One test runs a message for each kind of failure through the same rules of form, using
 * paragraphs() to take it apart. The other pins two full texts for a database with an unexpected
 * schema. Both use real temporary folders, as the advice can depend on what is on disk as well as
 * on the error.
 */
#include "roziv/start_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "roziv/paths.h"
#include "test_support/temp_dir.h"
#include "v2uvad/common/error.h"

namespace roziv {
namespace {

namespace fs = std::filesystem;
using v2uvad::StoreError;

// The paragraphs of `text`, split at "\n\n".
std::vector<std::string> paragraphs(const std::string& text) {
  // Each break ends one part, and the rest after the last break is always added: "A.\n\nB." gives
  // two parts, a text without a break gives one. A break at the very end gives an empty last part,
  // which the caller's check for empty parts catches.
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find("\n\n", from)) != std::string::npos; from = at + 2) {
    out.push_back(text.substr(from, at - from));
  }
  out.push_back(text.substr(from));
  return out;
}

// Every text of a failed start is sentences: what failed, then what to do,
// each paragraph from a capital to a full stop, each sentence after a full
// stop from a capital, and no condition ("if ...,") followed by an
// alternative ("or ...") with nothing for the condition to lead to.
TEST(StartFailure, EveryTextReadsAsSentences) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path folder_db = dir.path() / "folder";
  fs::create_directories(data);
  // Here roziv.db is itself a folder, so opening it as a database can't work. The data folder
  // above exists but holds no database.
  fs::create_directories(folder_db / "roziv.db");
  // The name is only for the failure trace. from_db gets a null connection, so there is no open
  // database to ask for a message and the result code has to be enough. A new kind of start
  // failure needs a row here, or its text goes unchecked.
  const std::pair<std::string, std::string> texts[] = {
      {"data folder", data_folder_failure(dir.path() / "file", std::make_error_code(std::errc::not_a_directory))},
      {"lock file", data_folder_lock_failure(data, data / "roziv.lock",
                                             std::make_error_code(std::errc::permission_denied))},
      {"lock file, no folder", data_folder_lock_failure(dir.path() / "missing", dir.path() / "missing" / "roziv.lock",
                                                        std::make_error_code(std::errc::no_such_file_or_directory))},
      {"damaged", store_open_failure(data, StoreError::from_db(nullptr, SQLITE_NOTADB))},
      {"read-only", store_open_failure(data, StoreError::from_db(nullptr, SQLITE_READONLY))},
      {"disk full", store_open_failure(data, StoreError::io(std::make_error_code(std::errc::no_space_on_device)))},
      {"locked", store_open_failure(data, StoreError::from_db(nullptr, SQLITE_BUSY))},
      {"newer schema",
       store_open_failure(data, StoreError::newer_schema("database schema 2 is newer than this build (1)"))},
      {"other", store_open_failure(data, StoreError::db("database schema 0 is newer than this build (1)"))},
      {"other io", store_open_failure(data, StoreError::io(std::make_error_code(std::errc::io_error)))},
      {"database is a folder", store_open_failure(folder_db, StoreError::from_db(nullptr, SQLITE_CANTOPEN))},
      {"thread", thread_start_failure("its clipboard watcher", "Resource temporarily unavailable")},
      {"window", window_failure("no screen")},
  };
  // Matches a lower-case "if" with no comma or stop before ", or": "if it is full, or move it" is
  // caught, while "if it is full, free some space, or move it" passes.
  const std::regex dangling_or(R"(\bif [^,.;]*, or )");
  // Needs a space after the stop, so a file name such as roziv.db inside a sentence isn't taken
  // for a new sentence.
  const std::regex lower_after_stop(R"(\. [a-z])");
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name + ":\n" + text);
    const std::vector<std::string> parts = paragraphs(text);
    EXPECT_EQ(parts.size(), 2u) << "what failed, then what to do";
    for (const std::string& part : parts) {
      // Has to stop the test, because front() and back() on an empty string are undefined.
      ASSERT_FALSE(part.empty());
      EXPECT_TRUE(part.front() >= 'A' && part.front() <= 'Z') << part;
      EXPECT_EQ(part.back(), '.') << part;
      // The split takes out double line feeds only, so a single one would still be inside a part.
      EXPECT_EQ(part.find('\n'), std::string::npos) << part;
    }
    EXPECT_FALSE(std::regex_search(text, dangling_or));
    EXPECT_FALSE(std::regex_search(text, lower_after_stop));
    // Catches a doubled stop, as when an error detail that already ends in one is put before the
    // sentence's own.
    EXPECT_EQ(text.find(".."), std::string::npos);
  }
}

// A history a newer version made is named so, with the two ways on; any
// other schema is no history of ours, and gets the general text.
TEST(StartFailure, ANewerSchemaSaysWhoMadeTheHistoryAndHowToGoOn) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  // The kind of the error picks this text, not its wording: the other case below also says "is
  // newer than this build" but is made with db(), and gets the general advice.
  const std::string newer =
      store_open_failure(data, StoreError::newer_schema("database schema 2 is newer than this build (1)"));
  // The expected paths go through path_text as well, so this pins where they stand in the sentence
  // and not how a path is displayed.
  EXPECT_EQ(newer, "Roziv could not open its history: a newer version of Roziv made the database " +
                       path_text(data / "roziv.db") +
                       " (database: database schema 2 is newer than this build (1)).\n\n"
                       "Roziv left the file untouched. Start that version of Roziv, or move roziv.db out of " +
                       path_text(data) + " to start an empty history.");
  const std::string other = store_open_failure(data, StoreError::db("database schema 0 is newer than this build (1)"));
  // The general text never suggests moving the database away; it names another data folder
  // instead, since nothing here shows that the file is a history of this program.
  EXPECT_EQ(other, "Roziv could not open its history in " + path_text(data) +
                       " (database: database schema 0 is newer than this build (1)).\n\n"
                       "The database " + path_text(data / "roziv.db") +
                       " was left as it is. Start Roziv again. If this keeps happening, start Roziv with --data-dir "
                       "and another folder it can write to.");
}

}  // namespace
}  // namespace roziv

// The built program started as a user and the other programs would start
// it: one instance per data folder, --background and --quit, the spellings
// of one folder, and copies made through the test controls, followed into
// roziv.db also when the program is killed.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include "base/file_lock.h"
#include "e2e/program.h"
#include "test_support/small_disk.h"
#include "v2uvad/image/image.h"
#include "v2uvad/store/store.h"
#include "win32/remote_control.h"

namespace e2e {
namespace {

// Runs the built program as real processes on a private desktop and judges it by exit codes, log
// lines, standard error and the rows left in roziv.db. start() returns once the process is
// spawned, while start_instance() also waits for the headless ready line. copy_text() and ctl()
// then play the other programs, the first straight over the control socket and the second by
// running the tool. These steps take effect asynchronously, so tests wait for a further log or
// trace line before they go on. Most tests run headless; those for the window are compiled in only
// where the build has one.
constexpr std::string_view kReady = "roziv::headless: ready (headless)";
constexpr std::string_view kShowRequested = "roziv::headless: show requested";
// A prefix that the clip's id follows, as in "clip 7 stored". It is the headless form; tests with
// the window wait for "roziv::capture: stored clip" instead.
constexpr std::string_view kStored = "roziv::headless: clip ";

class Program : public ::testing::Test {
 public:
  // Public, like run(), because expect_failed_start is a free function and needs both.
  const Desktop& desktop() const { return desktop_; }
  // A run that ends by itself: its end.
  Process::End run(std::vector<std::string> args, const fs::path& cwd = {}, std::chrono::milliseconds limit = 20s) {
    // The temporary process lives until the wait is over. If the limit passes first, its
    // destructor kills it and the caller gets exited == false with code -1.
    return start(std::move(args), cwd)->wait_for_end(limit);
  }

 protected:
  // Starts the program; with `until_ready`, waits for its "ready" line.
  std::unique_ptr<Process> start(std::vector<std::string> args, const fs::path& cwd = {}) {
    // Nothing is known about the process yet when this returns, not even that it was spawned; a
    // log line or its end has to tell.
    return std::make_unique<Process>(desktop_, ROZIV_EXE, args, cwd);
  }
  std::unique_ptr<Process> start_instance(std::vector<std::string> args, const fs::path& log) {
    // The log is kept from one instance to the next, so an earlier ready line may be there
    // already. Counting first makes the wait ask for a new one: with one line present it waits for
    // the second.
    const size_t before = count_lines(log, kReady);
    auto p = start(std::move(args));
    EXPECT_TRUE(wait_for_lines(log, kReady, before + 1)) << read_text(log);
    return p;
  }
  Process::End ctl(std::vector<std::string> args) {
    return Process(desktop_, ROZIV_CTL_EXE, args).wait_for_end();
  }
  // Another program copies `text`, straight through the control socket.
  void copy_text(const std::string& text) {
    // "hi" becomes 68 00 69 00 and then 00 00 as the terminator. Bytes are widened one by one, not
    // decoded, so the text must be ASCII.
    std::string bytes;
    for (unsigned char c : text) bytes += std::string{static_cast<char>(c), '\0'};  // ASCII as UTF-16LE
    bytes += std::string(2, '\0');
    const std::vector<std::string> fields{"copy", "", "", "13", bytes};
    auto reply = win32::remote::send_control_request(desktop_.control_socket().string(), fields);
    // A failed ASSERT leaves this helper, not the calling test, which goes on to its next check.
    ASSERT_TRUE(reply.has_value()) << reply.error();
    ASSERT_EQ(reply->code, 0) << reply->text;
  }

  Desktop desktop_;
};

// The rows of roziv.db, one text per clip in id order: "kind|text|app".
std::vector<std::string> clip_rows(const fs::path& data_dir, std::string_view columns = "kind, text, apps.name") {
  // Stays empty when the database cannot be opened or the query cannot be prepared, so a caller
  // that expects rows fails on the comparison.
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error and not a new, empty database. Write
  // access lets SQLite recover what a killed program left in its journal.
  if (sqlite3_open_v2((data_dir / "roziv.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  // The left join keeps clips that have no application; their apps.name then reads NULL.
  const std::string sql = "SELECT " + std::string(columns) + " FROM clips LEFT JOIN apps ON apps.id = clips.app_id ORDER BY clips.id";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* v = sqlite3_column_text(stmt, i);
        // An SQL NULL is written out as "NULL" so that it differs from an empty text.
        row += (i ? "|" : "") + std::string(v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

TEST_F(Program, ASecondStartAsksTheFirstToShowAndWithBackgroundLeavesQuietly) {
  const fs::path log = desktop_.default_data_dir() / "roziv.log";
  auto first = start_instance({"--headless"}, log);
  // Gives the list something to show, so that the second start's request can be seen in the log as
  // a listed clip as well.
  copy_text("listed clip");
  ASSERT_TRUE(wait_for_lines(log, kStored));

  const Process::End second = run({"--headless"});
  EXPECT_EQ(second.code, 0) << second.err;
  ASSERT_TRUE(wait_for_lines(log, kShowRequested));
  ASSERT_TRUE(wait_for_lines(log, "roziv::headless:   #1 Text \"listed clip\" from None"));

  EXPECT_EQ(run({"--headless", "--background"}).code, 0);
  // The hotkey's list comes after anything the background start could have caused.
  ASSERT_EQ(ctl({"hotkey"}).code, 0);
  // The first such line came from the second start's show request, this one from the hotkey.
  // Waiting for it puts a fixed point after the background start, without which a count of one
  // could just mean that the log was read too early.
  ASSERT_TRUE(wait_for_lines(log, "   #1 Text", 2));
  EXPECT_EQ(count_lines(log, kShowRequested), 1u);
  EXPECT_EQ(count_lines(log, kReady), 1u) << "no second instance ran";
}

TEST_F(Program, HelpPrintsEveryOptionAndStartsNothing) {
  for (const char* spelling : {"--help", "-h", "/?"}) {
    const Process::End end = run({"--headless", spelling});
    EXPECT_TRUE(end.exited) << spelling;
    EXPECT_EQ(end.code, 0) << spelling;
    EXPECT_EQ(end.err, "") << spelling;
    for (const char* option : {"--show", "--background", "--no-capture", "--headless", "--data-dir", "--quit", "/?"}) {
      EXPECT_NE(end.out.find(option), std::string::npos) << spelling << " lacks " << option << ":\n" << end.out;
    }
    // Desktop creates this folder empty, so even a data folder or a log file made on the way to
    // printing the help would show here.
    EXPECT_TRUE(fs::is_empty(desktop_.local_app_data())) << spelling << " created a file";
  }
}

TEST_F(Program, QuitEndsTheInstanceAndANewStartBecomesTheInstance) {
  const fs::path data = desktop_.root() / "data";
  const fs::path log = data / "roziv.log";
  auto instance = start_instance({"--headless", "--data-dir", data.string()}, log);
  // Exit code 0 is expected from --quit both when an instance ended and, further down, when there
  // was none to end. Only the instance's own end tells the two apart.
  const Process::End quit = run({"--quit", "--data-dir", data.string()});
  EXPECT_EQ(quit.code, 0);
  const Process::End ended = instance->wait_for_end();
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.code, 0);

  auto next = start_instance({"--headless", "--data-dir", data.string()}, log);
  EXPECT_EQ(count_lines(log, kReady), 2u);
  // --quit asks only the instance of its own folder.
  const fs::path other = desktop_.root() / "other";
  EXPECT_EQ(run({"--quit", "--data-dir", other.string()}).code, 0);
  EXPECT_FALSE(fs::exists(other)) << "a --quit with nothing to quit creates nothing";
  EXPECT_EQ(run({"--quit"}).code, 0);
  EXPECT_FALSE(fs::exists(desktop_.default_data_dir()));
  // A wait that runs into its limit leaves the process alone and records no end, so the same
  // object can be waited for again below.
  EXPECT_FALSE(next->wait_for_end(200ms).exited) << "still running";
  EXPECT_EQ(run({"--quit", "--data-dir", data.string()}).code, 0);
  EXPECT_EQ(next->wait_for_end().code, 0);
}

TEST_F(Program, QuitGivesOneWhenTheInstanceDoesNotEnd) {
  const fs::path data = desktop_.root() / "data";
  auto instance = start_instance({"--headless", "--data-dir", data.string()}, data / "roziv.log");
  // A stopped process still exists and keeps what it holds, but answers nothing, which is what
  // --quit has to give up on. The code must be 1: a --quit that outlasted run()'s own 20 s would
  // show as -1.
  instance->signal(SIGSTOP);
  EXPECT_EQ(run({"--quit", "--data-dir", data.string()}).code, 1);
  instance->signal(SIGCONT);
  // The request waited in its socket and is answered now.
  EXPECT_EQ(instance->wait_for_end().code, 0);
}

TEST_F(Program, AfterTheInstanceIsKilledTheNextStartBecomesTheInstance) {
  const fs::path log = desktop_.default_data_dir() / "roziv.log";
  auto instance = start_instance({"--headless"}, log);
  instance->signal(SIGKILL);
  // Death by signal counts as not exited. The wait also makes sure that the process is gone before
  // the next start looks for an instance.
  EXPECT_FALSE(instance->wait_for_end().exited);
  auto next = start_instance({"--headless"}, log);
  EXPECT_EQ(count_lines(log, kReady), 2u);
  EXPECT_EQ(run({"--quit"}).code, 0);
  EXPECT_EQ(next->wait_for_end().code, 0);
}

TEST_F(Program, EverySpellingOfTheDataFolderMeetsTheOneInstance) {
  const fs::path log = desktop_.root() / "D" / "roziv.log";
  // Processes run in the desktop's root unless told otherwise, so the relative "D" is the folder
  // the log path above names.
  auto instance = start_instance({"--headless", "--data-dir", "D"}, log);
  const std::string spellings[] = {"D", "D/", "./D", "D/../D", (desktop_.root() / "D").string(),
                                   (desktop_.root() / "D").string() + "//"};
  size_t asked = 0;
  for (const std::string& folder : spellings) {
    const Process::End second = run({"--headless", "--data-dir", folder});
    EXPECT_EQ(second.code, 0) << folder;
    // The count grows by one per spelling, so each start has to add a request of its own; an
    // earlier line cannot satisfy the wait.
    EXPECT_TRUE(wait_for_lines(log, kShowRequested, ++asked)) << folder;
  }
  EXPECT_EQ(count_lines(log, kReady), 1u);
  // From another current folder "D" is another folder.
  fs::create_directories(desktop_.root() / "elsewhere");
  // Here "D" means elsewhere/D, which has no instance: the quit succeeds and the one under test
  // must go on running.
  EXPECT_EQ(run({"--quit", "--data-dir", "D"}, desktop_.root() / "elsewhere").code, 0);
  EXPECT_FALSE(instance->wait_for_end(200ms).exited);
  EXPECT_EQ(run({"--quit", "--data-dir", "./D/"}).code, 0);
  EXPECT_EQ(instance->wait_for_end().code, 0);
}

TEST_F(Program, LinksToTheDataFolderMeetTheOneInstanceAndLeaveItsFilesAlone) {
  const fs::path root = desktop_.root() / "root";
  const fs::path data = root / "D";
  const fs::path log = data / "roziv.log";
  auto instance = start_instance({"--headless", "--data-dir", data.string()}, log);
  fs::create_directories(root / "sub");
  fs::create_directory_symlink(data, desktop_.root() / "to-D");
  fs::create_directory_symlink(root, desktop_.root() / "to-root");
  // A relative link target is resolved from the link's own folder, root/sub, so L leads to root/D.
  fs::create_directory_symlink("../D", root / "sub" / "L");
  // A file the instance is writing, as a compaction's stand-in would be.
  const fs::path in_progress = data / "search" / "swap.tmp";
  { std::ofstream(in_progress) << "the first instance's"; }

  size_t asked = 0;
  // Following a link and then ".." leads to the parent of the link's target, not of the link.
  // "to-D/../D" is therefore root/D, while shortening the text alone would give a D beside the
  // link; in the same way "root/sub/L/../D" is root/D and not root/sub/D.
  for (const char* folder : {"to-D", "to-root/D", "to-root/D/../D", "to-D/../D", "root/sub/L/../D"}) {
    const Process::End second = run({"--headless", "--data-dir", folder});
    EXPECT_EQ(second.code, 0) << folder;
    EXPECT_TRUE(wait_for_lines(log, kShowRequested, ++asked)) << folder;
  }
  EXPECT_EQ(count_lines(log, kReady), 1u);
  EXPECT_EQ(read_text(in_progress), "the first instance's");
  EXPECT_EQ(run({"--quit", "--data-dir", "to-root/D"}).code, 0);
  EXPECT_EQ(instance->wait_for_end().code, 0);
}

TEST_F(Program, AStartThatFindsTheFolderLockedHandsOverToItsHolder) {
  // The holder: an instance of this folder that no instance name led to.
  const fs::path data = desktop_.root() / "data";
  const fs::path other = desktop_.root() / "other";
  auto holder = start_instance({"--headless", "--data-dir", other.string()}, other / "roziv.log");
  fs::create_directories(data);
  // The test itself holds the lock until it returns, so no start on this folder can get it.
  auto lock = base::FileLock::try_acquire(data / "roziv.lock");
  ASSERT_TRUE(lock && *lock);
  // An instance leaves its window class name in its lock file. Copying that note into the lock of
  // the other folder makes it point to the running holder, which a start on "data" must then find
  // by the note alone.
  const std::string holder_class = read_text(other / "roziv.lock");
  ASSERT_TRUE(holder_class.starts_with("roziv.shell.")) << holder_class;
  ASSERT_TRUE((*lock)->write_note(holder_class));

  EXPECT_EQ(run({"--headless", "--data-dir", data.string()}).code, 0);
  EXPECT_TRUE(wait_for_lines(other / "roziv.log", kShowRequested));
  EXPECT_EQ(run({"--headless", "--background", "--data-dir", data.string()}).code, 0);
  // The listing must be exactly the lock file: a log or a database beside it would mean that a
  // start went on without owning the folder.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(data), fs::directory_iterator()),
            std::vector<fs::path>{data / "roziv.lock"})
      << "nothing was opened in the locked folder";
  EXPECT_EQ(run({"--quit", "--data-dir", other.string()}).code, 0);
  EXPECT_EQ(holder->wait_for_end().code, 0);
  // Counted after the holder has ended, so a late request from the background start would be in
  // the log by now.
  EXPECT_EQ(count_lines(other / "roziv.log", kShowRequested), 1u) << "--background asked nothing";
}

// A folder mounted a second time at another path, as `mount --bind` does;
// unmounted when dropped. Mounting needs root or the capability for it.
class BindMount {
 public:
  BindMount(const fs::path& from, const fs::path& to) : to_(to) {
    fs::create_directories(to);
    // A refused mount is remembered and not reported as a failure, so that the test can leave out
    // the cases that need it.
    mounted_ = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    // MNT_DETACH takes the mount out of the tree at once even if something still uses it. The
    // object is local to its test and so goes before the fixture's folder does.
    if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path to_;
  bool mounted_ = false;
};

// With roziv.lock deleted under a running instance, a start that no mutex
// leads to it (another session, a spelling the instance key does not
// unify) still meets the folder's lock, and leaves as a second start: never
// two writers on one roziv.db.
TEST_F(Program, WithItsLockFileDeletedTheFolderStillHasOneWriterWhateverTheSessionOrPath) {
  const fs::path data = desktop_.root() / "data";
  const fs::path log = data / "roziv.log";
  auto instance = start_instance({"--headless", "--data-dir", data.string()}, log);
  // On POSIX an open file can be removed: the instance keeps its descriptor, but the path no
  // longer leads to the file it has locked. A start that relied on that path alone would create a
  // fresh file and lock it without conflict.
  ASSERT_TRUE(fs::remove(data / "roziv.lock"));

  // Its session folder is separate, so nothing kept per session can lead to the first instance;
  // the two have just the data folder in common.
  Desktop other_session;
  // A start that became a second writer would keep running, reach the limit and come back with
  // exited == false.
  const Process::End second = Process(other_session, ROZIV_EXE, {"--headless", "--data-dir", data.string()}).wait_for_end(20s);
  EXPECT_TRUE(second.exited) << "a second writer runs";
  EXPECT_EQ(second.code, 0) << second.err;

  BindMount bound(data, desktop_.root() / "bound");
  if (bound.mounted()) {
    const Process::End through = run({"--headless", "--data-dir", (desktop_.root() / "bound").string()});
    EXPECT_TRUE(through.exited) << "a second writer runs through the bind mount";
    EXPECT_EQ(through.code, 0) << through.err;
    // Combines both differences: another session and another path, with the folder itself as the
    // one thing shared.
    const Process::End both = Process(other_session, ROZIV_EXE,
                                      {"--headless", "--data-dir", (desktop_.root() / "bound").string()})
                                  .wait_for_end(20s);
    EXPECT_TRUE(both.exited) << "a second writer runs from another session through the bind mount";
  } else {
    std::printf("bind mount not allowed here: that case is skipped\n");
  }
  EXPECT_EQ(count_lines(log, kReady), 1u);
  EXPECT_EQ(run({"--quit", "--data-dir", data.string()}).code, 0);
  EXPECT_EQ(instance->wait_for_end().code, 0);
}

// A history of one clip in `data`, as an earlier run left it.
void make_history(const fs::path& data) {
  // The store is local and closes on return, so the caller can damage the file or start the
  // program on it.
  auto store = v2uvad::ClipStore::open(data);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  v2uvad::CapturedClip clip;
  clip.text = "a clip from an earlier run";
  ASSERT_TRUE((*store)->ingest(std::move(clip)).has_value());
}

// A start on `data` that fails, headless and with the window: exit code 1,
// the report on standard error and (with the window) in the message box,
// holding each of `said` (%F: the data folder, %D: its roziv.db), and the
// user's database byte for byte as it was.
void expect_failed_start(Program& test, const fs::path& data, const std::vector<std::string>& said) {
  const bool has_db = fs::is_regular_file(data / "roziv.db");
  // Taken once before the loop, so the window's start is also compared with the state before the
  // headless one.
  const std::string db_before = has_db ? read_text(data / "roziv.db") : "";
  auto expect_said = [&](const std::string& text, const char* where) {
    for (std::string want : said) {
      for (auto [mark, value] : {std::pair{"%F", data.string()}, std::pair{"%D", (data / "roziv.db").string()}}) {
        // Replaces the first occurrence of each mark in a copy of the text; 2 is the length of the
        // mark. "%D is a folder" for data folder /t/x becomes "/t/x/roziv.db is a folder".
        if (size_t at = want.find(mark); at != std::string::npos) want.replace(at, 2, value);
      }
      EXPECT_NE(text.find(want), std::string::npos) << where << ": " << want << "\n" << text;
    }
  };
  for (const bool headless : {true, false}) {
#ifndef ROZIV_HAS_WINDOW
    if (!headless) continue;
#endif
    const fs::path boxes = test.desktop().session() / "message-boxes";
    // Boxes from an earlier start would otherwise be taken for this one's, or break the headless
    // check that there are none.
    fs::remove_all(boxes);
    std::vector<std::string> args{"--data-dir", data.string()};
    if (headless) args.push_back("--headless");
    const Process::End end = test.run(args);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 1) << (headless ? "headless\n" : "with the window\n") << end.err;
    expect_said(end.err, "standard error");
    if (headless) {
      EXPECT_FALSE(fs::exists(boxes)) << "no message box in headless mode";
    } else {
      // Must stop here on failure, because the directory iterator below throws when the folder
      // does not exist.
      ASSERT_TRUE(fs::exists(boxes));
      const std::string box = read_text(fs::directory_iterator(boxes)->path());
      EXPECT_TRUE(box.starts_with("caption: Roziv\ntype: 0x00010010\n\n")) << box;
      expect_said(box, "message box");
    }
    if (has_db) {
      // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
      EXPECT_TRUE(read_text(data / "roziv.db") == db_before) << "the database changed";
    }
  }
}

TEST_F(Program, AFailedStartSaysWhatFailedWhereAndWhatToDoAndLeavesTheDatabaseAlone) {
  // Shared by the first two cases: a file that never was a database and one that was damaged must
  // get the same report.
  const std::vector<std::string> damaged = {"the database %D is damaged or is not a Roziv database",
                                            "left the file untouched; it is still in %F",
                                            "Moving it out of that folder starts an empty history"};
  {
    SCOPED_TRACE("a file that is not a database");
    const fs::path data = desktop_.root() / "notes";
    fs::create_directories(data);
    {
      std::ofstream out(data / "roziv.db", std::ios::binary);
      // 200 lines of 36 bytes make 7200, so the file is refused for its content and not for being
      // too short to hold a header.
      for (int i = 0; i < 200; ++i) out << "These are my notes, not a database.\n";
    }
    expect_failed_start(*this, data, damaged);
  }
  {
    SCOPED_TRACE("a damaged database");
    const fs::path data = desktop_.root() / "damaged";
    make_history(data);
    {
      // Everything after the file's header overwritten.
      std::fstream f(data / "roziv.db", std::ios::in | std::ios::out | std::ios::binary);
      // SQLite's file header takes the first 100 bytes. It stays intact, so the file still begins
      // like a database, and bytes 100 to 8099 are overwritten.
      f.seekp(100);
      for (int i = 0; i < 8000; ++i) f.put(static_cast<char>(0xA5 ^ i));
    }
    expect_failed_start(*this, data, damaged);
  }
  {
    SCOPED_TRACE("a database a newer version made");
    const fs::path data = desktop_.root() / "newer";
    make_history(data);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data / "roziv.db").string().c_str(), &db), SQLITE_OK);
    // SQLITE_OK says that the statement ran, not that a row matched; the expected report is what
    // shows that the changed value was read. The change is made before expect_failed_start takes
    // its copy of the file.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE meta SET value = 2 WHERE key = 'schema'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    expect_failed_start(*this, data,
                        {"a newer version of Roziv made the database %D", "Roziv left the file untouched.",
                         "Start that version of Roziv, or move roziv.db out of %F to start an empty history."});
  }
  {
    SCOPED_TRACE("a folder where the database should be");
    const fs::path data = desktop_.root() / "folder";
    // Not a regular file, so expect_failed_start skips the byte comparison and checks just the
    // exit code and the reports.
    fs::create_directories(data / "roziv.db");
    expect_failed_start(*this, data, {"%D is a folder", "Move or rename it"});
  }
  {
    SCOPED_TRACE("a data folder that is a file");
    const fs::path data = desktop_.root() / "file";
    std::ofstream(data) << "x";
    expect_failed_start(*this, data, {"could not create its data folder %F", "--data-dir"});
  }
}

TEST_F(Program, AFailedStartOnAReadOnlyDataFolderSaysSo) {
  test_support::SmallDisk disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small filesystem is not allowed here";
  const fs::path data = disk.path() / "data";
  // The history has to be written before the disk turns read-only on the next line.
  make_history(data);
  ASSERT_TRUE(disk.make_read_only());
  expect_failed_start(*this, data,
                      {"could not open its data folder %F", "roziv.lock", "Make the folder writable", "--data-dir"});
}

TEST_F(Program, CopiesMadeWithTheToolAreStoredWithTheirApplication) {
  const fs::path data = desktop_.default_data_dir();
  auto instance = start_instance({"--headless"}, data / "roziv.log");
  const fs::path picture = desktop_.root() / "picture.png";
  {
    // A 1x1 opaque red PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00,
        0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01,
        0x01, 0x00, 0x18, 0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
        0x82};
    // The temporary stream is closed at the end of the statement, so the tool finds the complete
    // file.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  }
  const std::vector<std::vector<std::string>> copies = {
      {"copy", "--app", "C:\\Windows\\notepad.exe", "--name", "Notepad", "--text", "héllo from the editor"},
      {"copy", "--app", "C:\\Apps\\browser.exe", "--name", "Browser", "--html", "<b>bold</b> words", "--url",
       "https://example.org/page", "--text", "bold words"},
      {"copy", "--app", "C:\\Apps\\paint.exe", "--name", "Paint", "--image", picture.string()},
      {"copy", "--app", "C:\\Windows\\explorer.exe", "--file", "C:\\Users\\me\\a.txt", "--file", "C:\\b.txt"},
  };
  size_t stored = 0;
  for (const auto& copy : copies) {
    const Process::End tool = ctl(copy);
    ASSERT_EQ(tool.code, 0) << copy[4] << ": " << tool.err;
    // The nth copy waits for the nth stored line. That keeps the copies from merging and makes the
    // ids follow the order of the list, on which the comparison of the rows depends.
    ASSERT_TRUE(wait_for_lines(data / "roziv.log", kStored, ++stored)) << copy[4];
  }
  // The kinds run from 0 to 3 in the order of the copies. The last copy was given no --name, so
  // its application is named after explorer.exe without the extension; the picture and the files
  // have no text and read NULL.
  EXPECT_EQ(clip_rows(data, "kind, text, apps.name, source_url, width, file_count"),
            (std::vector<std::string>{
                "0|héllo from the editor|Notepad|NULL|NULL|0",
                "1|bold words|Browser|https://example.org/page|NULL|0",
                "2|NULL|Paint|NULL|1|0",
                "3|NULL|explorer|NULL|NULL|2",
            }));
  EXPECT_EQ(run({"--quit"}).code, 0);
  EXPECT_EQ(instance->wait_for_end().code, 0);
}

TEST_F(Program, FiftyCopiesThenQuitAreAllStored) {
  const fs::path data = desktop_.default_data_dir();
  auto instance = start_instance({"--headless"}, data / "roziv.log");
  for (int i = 0; i < 50; ++i) {
    copy_text("copy number " + std::to_string(i));
    // Each copy is read before the next, as a user's are: copies closer
    // than the watcher's debounce are one copy.
    ASSERT_TRUE(wait_for_lines(data / "roziv.log", kStored, i + 1)) << i;
  }
  EXPECT_EQ(run({"--quit"}).code, 0);
  EXPECT_EQ(instance->wait_for_end().code, 0);
  const std::vector<std::string> rows = clip_rows(data, "text");
  // Stops the test on a wrong count, since the loop below indexes all 50 rows.
  ASSERT_EQ(rows.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(rows[i], "copy number " + std::to_string(i));
}

TEST_F(Program, KilledDuringABurstItLosesNoClipWhoseStoredLineWasLogged) {
  const fs::path data = desktop_.default_data_dir();
  const fs::path log = data / "roziv.log";
  auto instance = start_instance({"--headless"}, log);
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    for (int i = 0; !stop; ++i) {
      std::string bytes;
      for (unsigned char c : "burst " + std::to_string(i)) bytes += std::string{static_cast<char>(c), '\0'};
      const std::vector<std::string> fields{"copy", "", "", "13", bytes + std::string(2, '\0')};
      // Once the program is killed the request fails, which ends the loop even before stop is
      // seen. The limit of one second keeps the join below from waiting long on a process that no
      // longer answers.
      if (!win32::remote::send_control_request(desktop_.control_socket().string(), fields, 1s)) break;
      std::this_thread::sleep_for(25ms);  // past the watcher's debounce
    }
  });
  // Must not be an ASSERT: returning here would destroy a thread that is still joinable, which
  // terminates the whole test program.
  EXPECT_TRUE(wait_for_lines(log, kStored, 20));
  // Killed before the copier is told to stop, so that the signal falls while copies are still
  // arriving.
  instance->signal(SIGKILL);
  stop = true;
  copier.join();
  EXPECT_FALSE(instance->wait_for_end().exited);

  std::set<std::string> logged;
  const std::regex stored_line(R"(roziv::headless: clip (\d+) stored)");
  std::istringstream in(read_text(log));
  for (std::string line; std::getline(in, line);) {
    if (std::smatch m; std::regex_search(line, m, stored_line)) logged.insert(m[1]);
  }
  // Guards the loop below, which would pass without checking anything if no line matched the
  // pattern.
  ASSERT_GE(logged.size(), 20u);
  const std::vector<std::string> ids = clip_rows(data, "clips.id");
  const std::set<std::string> in_db(ids.begin(), ids.end());
  // Checked in one direction: a row without a logged line is no error, because the kill can fall
  // between saving a clip and logging it.
  for (const std::string& id : logged) EXPECT_TRUE(in_db.contains(id)) << "clip " << id << " was logged as stored";
}

#ifdef ROZIV_HAS_WINDOW
// The picture of the program's window in front, taken through the test
// controls once it shows (the strip is hidden until the hotkey).
std::optional<v2uvad::RgbaImage> front_picture(const Desktop& desktop, const fs::path& file,
                                               std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    const std::vector<std::string> fields{"picture", file.string()};
    auto reply = win32::remote::send_control_request(desktop.control_socket().string(), fields);
    // An error or a non-zero code is taken as "not showing yet" and tried again until the limit. A
    // picture that arrives but cannot be decoded ends the wait at once with no result.
    if (reply && reply->code == 0) {
      const std::string png = read_text(file);
      auto image = v2uvad::decode_png(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
      if (image) return std::move(*image);
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

TEST_F(Program, AStartWithoutHeadlessRunsTheWindowWhichTheHotkeyShowsAlongTheBottom) {
  const fs::path log = desktop_.default_data_dir() / "roziv.log";
  // Uses start() because start_instance() waits for the headless ready line, which the window does
  // not write. The unknown argument must be reported on standard error, as checked at the end,
  // without stopping the start.
  auto instance = start({"--bogus"});
  ASSERT_TRUE(wait_for_lines(log, "roziv::ui: ready in")) << read_text(log);
  const fs::path file = desktop_.root() / "strip.png";
  EXPECT_EQ(ctl({"picture", file.string()}).code, 1) << "the strip is hidden until the hotkey";

  copy_text("a clip while the window runs");
  ASSERT_EQ(ctl({"hotkey"}).code, 0);
  const std::optional<v2uvad::RgbaImage> picture = front_picture(desktop_, file);
  ASSERT_TRUE(picture.has_value()) << read_text(log);
  // The primary display's work area is 1920x1040 at 96 dpi.
  EXPECT_EQ(picture->width, 1920u);
  EXPECT_EQ(picture->height, 332u);

  // A second start asks this one to show; --quit ends it.
  EXPECT_EQ(run({}).code, 0);
  EXPECT_EQ(run({"--quit"}).code, 0);
  const Process::End end = instance->wait_for_end();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0) << end.err;
  EXPECT_NE(end.err.find("ignoring unknown argument --bogus\n"), std::string::npos) << end.err;
  // Read after the instance has ended, and shows that clips are captured while the window runs as
  // well.
  EXPECT_EQ(clip_rows(desktop_.default_data_dir()).size(), 1u);
  EXPECT_TRUE(wait_for_lines(log, "roziv::ui: shutting down"));
}

// The user's whole paste: a copy in another program, the hotkey over the
// editor, a few letters typed, Enter; the editor receives Ctrl+V while the
// clipboard holds the clip that was found.
TEST_F(Program, ACopyFoundByTypingIsPastedWithEnterIntoTheWindowThatWasInFront) {
  desktop_.add_environment("ROZIV_PERF=1");  // the trace tells when the search answered
  const fs::path log = desktop_.default_data_dir() / "roziv.log";
  auto instance = start({});
  ASSERT_TRUE(wait_for_lines(log, "roziv::ui: ready in")) << read_text(log);
  size_t copies = 0;
  // Just the first text contains "inv", and it is the older of the two. Pasting the newest clip
  // without regard to the search would therefore put the wrong text on the clipboard.
  for (const char* text : {"Invoice 4471 for March", "weekly report"}) {
    const Process::End copied = ctl({"copy", "--app", "C:\\Program Files\\Mail\\mail.exe", "--name", "Mail",
                                     "--text", text});
    ASSERT_EQ(copied.code, 0) << copied.out << copied.err;
    // One at a time: copies closer than the watcher's debounce are one copy.
    ASSERT_TRUE(wait_for_lines(log, "roziv::capture: stored clip", ++copies)) << read_text(log);
  }

  // Has to come before the hotkey: the window in front at that moment is the one the paste must go
  // back to. The tool prints its handle, which is compared with the recorded input below.
  const Process::End front = ctl({"front", "--app", "C:\\Windows\\notepad.exe", "--name", "Notepad"});
  ASSERT_EQ(front.code, 0) << front.err;
  // The match holds iterators into front.out, so it is valid only as long as front is.
  const std::smatch editor = [&] {
    std::smatch m;
    std::regex_search(front.out, m, std::regex("window (0x[0-9a-f]+)"));
    return m;
  }();
  ASSERT_FALSE(editor.empty()) << front.out;
  ASSERT_EQ(ctl({"hotkey"}).code, 0);
  // Waits until the strip is in front, so that the letters typed next go to it and not to the
  // editor.
  ASSERT_TRUE(front_picture(desktop_, desktop_.root() / "strip.png").has_value()) << read_text(log);

  const Process::End typed = ctl({"type", "inv"});
  ASSERT_EQ(typed.code, 0) << typed.err;
  ASSERT_TRUE(wait_for_lines(instance->err_path(), "Q2PERF query", 1)) << read_text(instance->err_path());
  // Shorter queries may be traced while the letters arrive, so this waits for the answer to all
  // three. Enter pressed earlier could act on a list that is not yet filtered.
  ASSERT_TRUE(wait_for_lines(instance->err_path(), " len=3 matches=1 ")) << read_text(instance->err_path());
  ASSERT_EQ(ctl({"key", "enter"}).code, 0);

  std::string inputs;
  const auto typed_by = Clock::now() + 10s;
  // The keys are sent some time after Enter, so the record is read again until the release of V
  // shows up or ten seconds have passed.
  do {
    inputs = ctl({"inputs"}).out;
  } while (inputs.find("v up") == std::string::npos && Clock::now() < typed_by);
  EXPECT_NE(inputs.find("1: ctrl down, v down, v up, ctrl up; in front: window " + editor[1].str()), std::string::npos)
      << inputs;
  // The clipboard must hold the clip that was found, not the later "weekly report".
  EXPECT_EQ(ctl({"clipboard"}).out, "Invoice 4471 for March\n");

  EXPECT_EQ(run({"--quit"}).code, 0);
  const Process::End end = instance->wait_for_end();
  EXPECT_EQ(end.code, 0) << end.err;
}
// On a disk that fills up the program keeps running: a copy it cannot save
// is told once in the toast, the first copy saved after space came back is
// told too, and nothing stored before is lost.
TEST_F(Program, OnAFullDiskACopyIsToldAsNotSavedAndSavingResumesWhenSpaceReturns) {
  test_support::SmallDisk disk(16 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small filesystem is not allowed here";
  desktop_.add_environment("ROZIV_PERF=1");  // each toast shown is a trace line
  // The log lies on the small disk too and cannot be relied on while that is full. The waits below
  // read standard error instead, which goes to a file in the desktop's own folder.
  const fs::path data = disk.path() / "data";
  const fs::path log = data / "roziv.log";
  auto instance = start({"--data-dir", data.string()});
  ASSERT_TRUE(wait_for_lines(log, "roziv::ui: ready in")) << read_text(log);
  for (int i = 0; i < 3; ++i) {
    copy_text("before " + std::to_string(i));
    ASSERT_TRUE(wait_for_lines(log, "roziv::capture: stored clip", i + 1)) << read_text(log);
  }

  ASSERT_TRUE(disk.fill());
  copy_text("while the disk is full");
  ASSERT_TRUE(wait_for_lines(instance->err_path(), "Q2PERF toast ", 1, 60s)) << read_text(instance->err_path());
  // Space must be back before the next copy, whose saving is what brings up the second toast.
  disk.free_space();
  copy_text("after space came back");
  ASSERT_TRUE(wait_for_lines(instance->err_path(), "Q2PERF toast ", 2, 60s)) << read_text(instance->err_path());

  EXPECT_EQ(run({"--quit", "--data-dir", data.string()}).code, 0);
  const Process::End end = instance->wait_for_end();
  EXPECT_EQ(end.code, 0) << end.err;
  EXPECT_EQ(count_lines(instance->err_path(), "Q2PERF toast "), 2u) << "one notice for the failure, one for the recovery";
  // The copy made on the full disk is missing for good: it is not saved later when space returns,
  // and the clips before and after it keep their order.
  EXPECT_EQ(clip_rows(data, "text"),
            (std::vector<std::string>{"before 0", "before 1", "before 2", "after space came back"}));
}
#else
TEST_F(Program, AStartWithoutHeadlessInABuildWithoutTheWindowGivesTwo) {
  // Code 2 sets a missing window apart from the 1 of a failed start. The unknown argument is still
  // reported first, so both messages are expected on standard error.
  const Process::End end = run({"--show", "--bogus"});
  EXPECT_EQ(end.code, 2);
  EXPECT_NE(end.err.find("ignoring unknown argument --bogus\n"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("this build has no history window"), std::string::npos) << end.err;
}
#endif

}  // namespace
}  // namespace e2e

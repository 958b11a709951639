/*
 * Tests the logger from the format of a single line up to the process-wide installation and the
 * panic handler. Formatting, level parsing and filtering are checked as plain functions. Logger
 * objects then write to real files under a manual clock, so stamps, rotation and lost-line counts
 * can be compared exactly. Tests that call init_logging or end the process run their body in a
 * child process through EXPECT_EXIT, and the parent reads the log file once the child has ended.
 */
#include "roziv/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "roziv/panic.h"
#include "test_support/small_disk.h"
#include "test_support/temp_dir.h"

namespace roziv {
namespace {

using base::Level;
namespace fs = std::filesystem;

// Turns a file that cannot be read into a marker text, so a comparison with "" also proves that
// the file exists.
std::string read(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes ? *bytes : std::string("<missing>");
}

void write_bytes(const fs::path& path, size_t size, char fill) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

TEST(LogLine, HoldsUtcStampWithMillisecondsPaddedLevelTargetAndMessage) {
  struct Case {
    int64_t ms;
    Level level;
    const char* line;
  };
  // 1738328709042 ms leaves 42 ms after the whole seconds, which must be padded to 042. The other
  // rows sit on calendar edges: the last millisecond of a leap day, the first of March after the
  // leap day of 2000, and the end of 2100, which is not a leap year. A time before the epoch is
  // clamped to it, so -1 gives the same stamp as 0.
  const Case cases[] = {
      {1738328709042, Level::Info, "2025-01-31 13:05:09.042Z INFO  roziv::app: hello\n"},
      {1738328709042, Level::Warn, "2025-01-31 13:05:09.042Z WARN  roziv::app: hello\n"},
      {1709251199999, Level::Error, "2024-02-29 23:59:59.999Z ERROR roziv::app: hello\n"},
      {951868800000, Level::Debug, "2000-03-01 00:00:00.000Z DEBUG roziv::app: hello\n"},
      {4133923626005, Level::Trace, "2100-12-31 08:07:06.005Z TRACE roziv::app: hello\n"},
      {0, Level::Info, "1970-01-01 00:00:00.000Z INFO  roziv::app: hello\n"},
      {-1, Level::Info, "1970-01-01 00:00:00.000Z INFO  roziv::app: hello\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(c.ms, c.level, "roziv::app", "hello"), c.line);
  }
}

TEST(LogLevel, RozivLogNamesAFilterInAnyCaseAndEverythingElseIsInfo) {
  // A value that is not an exact name, such as "debug " with its trailing blank or "3", gives Info
  // and not Off, so a typing error neither silences the log nor floods it.
  const std::pair<std::optional<std::string_view>, LevelFilter> cases[] = {
      {"trace", LevelFilter::Trace}, {"TrAcE", LevelFilter::Trace}, {"off", LevelFilter::Off},
      {"OFF", LevelFilter::Off},     {"Error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"debug", LevelFilter::Debug}, {"INFO", LevelFilter::Info},   {" info", LevelFilter::Info},
      {" debug", LevelFilter::Info}, {"debug ", LevelFilter::Info}, {"3", LevelFilter::Info},
      {"", LevelFilter::Info},       {"warning", LevelFilter::Info}, {"\xff\xfe", LevelFilter::Info},
      {std::nullopt, LevelFilter::Info},
  };
  for (const auto& [value, filter] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    EXPECT_EQ(parse_level_filter(value), filter);
  }
}

TEST(LogLevel, RecordPassesFiltersAtOrBelowItsSeverity) {
  EXPECT_TRUE(level_passes(Level::Error, LevelFilter::Error));
  // Off ranks below the most severe level, so not even Error passes.
  EXPECT_FALSE(level_passes(Level::Error, LevelFilter::Off));
  EXPECT_FALSE(level_passes(Level::Warn, LevelFilter::Error));
  EXPECT_TRUE(level_passes(Level::Info, LevelFilter::Info));
  EXPECT_FALSE(level_passes(Level::Debug, LevelFilter::Info));
  EXPECT_FALSE(level_passes(Level::Trace, LevelFilter::Debug));
  EXPECT_TRUE(level_passes(Level::Trace, LevelFilter::Trace));
}

TEST(Logger, AppendsExactLinesAndDropsRecordsBelowItsFilter) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  {
    // The temporary stream is closed at the end of the statement, before the logger opens the
    // file. Its line must survive, which shows that the logger appends.
    std::ofstream(path) << "earlier run\n";
  }
  auto clock = std::make_shared<base::ManualClock>(1738328709042);
  Logger logger(LevelFilter::Warn, path, clock);
  EXPECT_TRUE(logger.enabled(Level::Error));
  EXPECT_TRUE(logger.enabled(Level::Warn));
  EXPECT_FALSE(logger.enabled(Level::Info));
  logger.log(Level::Error, "v2uvad::store", "open failed: disk full");
  logger.log(Level::Info, "roziv::app", "not written");
  logger.log(Level::Debug, "roziv::app", "not written");
  // 1001 ms carry over into the next second, from 09.042 to 10.043, which shows that the clock is
  // read for each record.
  clock->advance(1001);
  logger.log(Level::Warn, "roziv::capture", "slow");
  logger.flush();
  EXPECT_EQ(read(path),
            "earlier run\n"
            "2025-01-31 13:05:09.042Z ERROR v2uvad::store: open failed: disk full\n"
            "2025-01-31 13:05:10.043Z WARN  roziv::capture: slow\n");

  Logger off(LevelFilter::Off, dir.path() / "off.log", clock);
  off.log(Level::Error, "roziv::app", "nothing");
  // An empty text and not <missing>: the file is expected to exist even though no record passes.
  EXPECT_EQ(read(dir.path() / "off.log"), "");
}

TEST(Logger, FileOfExactlyTheLimitIsNotRotated) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  // The size is compared before a line is written, and only a file above the limit is rotated. At
  // exactly LOG_ROTATE_BYTES one more line still goes in, so a file can end beyond the limit by
  // the length of its last line.
  write_bytes(path, LOG_ROTATE_BYTES, 'a');
  auto clock = std::make_shared<base::ManualClock>(0);
  Logger logger(LevelFilter::Info, path, clock);
  logger.log(Level::Info, "roziv", "first");
  const std::string first = format_log_line(0, Level::Info, "roziv", "first");
  EXPECT_EQ(fs::file_size(path), LOG_ROTATE_BYTES + first.size());
  EXPECT_FALSE(fs::exists(dir.path() / "roziv.log.old"));

  // Now past the limit: the next line starts the new file.
  logger.log(Level::Info, "roziv", "second");
  EXPECT_EQ(read(path), format_log_line(0, Level::Info, "roziv", "second"));
  std::string old = read(dir.path() / "roziv.log.old");
  EXPECT_EQ(old.size(), LOG_ROTATE_BYTES + first.size());
  EXPECT_TRUE(old.ends_with(first));
}

TEST(Logger, FileOneByteOverTheLimitIsRotatedReplacingTheOlderGeneration) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  write_bytes(path, LOG_ROTATE_BYTES + 1, 'b');
  // There is a single older generation, so this text has to be gone after the rotation, neither
  // kept nor added to.
  std::ofstream(dir.path() / "roziv.log.old") << "stale";
  Logger logger(LevelFilter::Info, path, std::make_shared<base::ManualClock>(0));
  logger.log(Level::Warn, "roziv", "fresh");
  EXPECT_EQ(read(path), format_log_line(0, Level::Warn, "roziv", "fresh"));
  EXPECT_EQ(read(dir.path() / "roziv.log.old"), std::string(LOG_ROTATE_BYTES + 1, 'b'));
}

TEST(Logger, MissingFolderCostsOnlyTheLinesUntilTheFileCanBeOpenedWhichSaysHowManyWereLost) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "later" / "roziv.log";
  // The folder does not exist yet. Construction has to succeed all the same, and a later log call
  // opens the file once the folder is there.
  Logger logger(LevelFilter::Info, path, std::make_shared<base::ManualClock>(0));
  logger.log(Level::Error, "roziv", "lost");
  logger.log(Level::Info, "roziv", "lost too");
  logger.log(Level::Debug, "roziv", "filtered, so never lost");
  EXPECT_FALSE(fs::exists(path));
  fs::create_directory(dir.path() / "later");
  logger.log(Level::Error, "roziv", "kept");
  logger.log(Level::Error, "roziv", "kept too");
  // Two records passed the filter while there was no file, so the count is 2; the Debug record was
  // filtered out before counting. The notice stands ahead of the first kept line and is not
  // repeated before the second.
  EXPECT_EQ(read(path), format_log_line(0, Level::Warn, "roziv::logging", "2 log lines were lost") +
                            format_log_line(0, Level::Error, "roziv", "kept") +
                            format_log_line(0, Level::Error, "roziv", "kept too"));
}

TEST(Logger, LinesLostToAFullDiskAreCountedAndALineCutShortIsEndedOnceThereIsSpace) {
  test_support::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small filesystem is not allowed here";
  const fs::path path = disk.path() / "roziv.log";
  // The file ends 10 bytes short of a page, so a full disk leaves room for
  // exactly the start of the next line and nothing after it.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes this makes 4086 bytes. The last page already belongs to the file, so
  // its remaining 10 bytes stay writable when the disk is full.
  write_bytes(path, page - 10, 'x');
  Logger logger(LevelFilter::Info, path, std::make_shared<base::ManualClock>(0));
  ASSERT_TRUE(disk.fill());
  logger.log(Level::Warn, "roziv::capture", "cut short");
  logger.log(Level::Warn, "roziv::capture", "lost whole");
  // Ten characters of the line fit, which is the date "1970-01-01"; the second record finds no
  // room at all.
  EXPECT_EQ(read(path), std::string(page - 10, 'x') +
                            format_log_line(0, Level::Warn, "roziv::capture", "cut short").substr(0, 10));

  disk.free_space();
  logger.log(Level::Info, "roziv::capture", "written");
  // The fragment is closed with a newline first, so that the notice starts on a line of its own. A
  // line cut short counts as lost, which makes 2 with the one lost whole.
  EXPECT_EQ(read(path), std::string(page - 10, 'x') +
                            format_log_line(0, Level::Warn, "roziv::capture", "cut short").substr(0, 10) + "\n" +
                            format_log_line(0, Level::Warn, "roziv::logging", "2 log lines were lost") +
                            format_log_line(0, Level::Info, "roziv::capture", "written"));
}

TEST(Logger, ConcurrentWritersNeverInterleaveALineAcrossARotation) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  Logger logger(LevelFilter::Info, path, std::make_shared<base::ManualClock>(1738328709042));
  constexpr int kThreads = 6;
  constexpr int kLines = 250;
  // The total must exceed LOG_ROTATE_BYTES once but not twice: a second rotation would replace
  // roziv.log.old, and the line count at the end would come out short.
  const std::string filler(900, 'x');  // ~1.4 MB in all: one rotation on the way
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        logger.log(Level::Info, "roziv::capture", fmt::format("t{} n{} {}", t, i, filler));
      }
    });
  }
  for (auto& th : threads) th.join();

  // The older generation comes first, so the numbers of each thread keep ascending across the
  // rotation.
  const std::string all = read(dir.path() / "roziv.log.old") + read(path);
  const std::string prefix = "2025-01-31 13:05:09.042Z INFO  roziv::capture: ";
  std::map<int, int> next;  // per thread, the next line number expected
  std::istringstream in(all);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(line.starts_with(prefix)) << line.substr(0, 80);
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "t%d n%d", &t, &n), 2);
    ASSERT_TRUE(line.ends_with(" " + filler));
    // With the start and the end already checked, the exact length leaves no room for a piece of
    // another record in between.
    ASSERT_EQ(line.size(), prefix.size() + fmt::format("t{} n{} ", t, n).size() + filler.size());
    // A new map entry starts at 0, so each thread has to deliver 0, 1, 2 and so on without a gap
    // or a duplicate.
    EXPECT_EQ(n, next[t]++);
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_GT(fs::file_size(dir.path() / "roziv.log.old"), LOG_ROTATE_BYTES);
  EXPECT_LE(fs::file_size(path), LOG_ROTATE_BYTES);
}

// init_logging installs process-wide state, so each of these runs in a child
// process of its own.
TEST(InitLoggingDeathTest, FirstInstallationKeepsItsFileAndLevel) {
  // The folder belongs to the parent. std::exit does not unwind the stack, so the child leaves it
  // in place and the files can be read afterwards.
  test_support::TempDir dir;
  fs::path first = dir.path() / "roziv.log";
  fs::path second = dir.path() / "other.log";
  // The second init_logging must change neither the file nor the level, although ROZIV_LOG says
  // trace by then. If the installed path is the wrong one, the child exits with 3 and the
  // expectation on its exit code fails.
  EXPECT_EXIT(
      {
        ::setenv("ROZIV_LOG", "Debug", 1);
        init_logging(first);
        base::log_debug("roziv", "one {}", 1);
        base::log_trace("roziv", "not written");
        ::setenv("ROZIV_LOG", "trace", 1);
        init_logging(second);
        base::log_trace("roziv", "still not written");
        base::log_info("roziv", "two");
        std::exit(installed_logger()->path() == first ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read(first);
  // The child runs on the real clock, so the stamps are matched by their shape.
  EXPECT_THAT(text, ::testing::MatchesRegex("[-0-9]{10} [:0-9]{8}\\.[0-9]{3}Z DEBUG roziv: one 1\n"
                                            "[-0-9]{10} [:0-9]{8}\\.[0-9]{3}Z INFO  roziv: two\n"));
  EXPECT_EQ(read(second), "");
}

TEST(InitLoggingDeathTest, LevelOffLogsNothing) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  // Exit code 0 requires that log_enabled itself reports Error as disabled, beyond the record
  // merely being absent from the file.
  EXPECT_EXIT(
      {
        ::setenv("ROZIV_LOG", "off", 1);
        init_logging(path);
        base::log_error("roziv", "dropped");
        std::exit(base::log_enabled(Level::Error) ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(path), "");
}

TEST(PanicDeathTest, UncaughtExceptionIsLoggedWithBacktraceAndNothingOnStandardError) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  // An exception that leaves a thread's function leads to std::terminate, so join never returns
  // here. The pattern ^$ requires standard error to stay empty.
  EXPECT_EXIT(
      {
        ::unsetenv("ROZIV_LOG");
        init_logging(path);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  std::string text = read(path);
  EXPECT_THAT(text, ::testing::HasSubstr("Z ERROR roziv::logging: panic: uncaught exception "
                                         "std::runtime_error: boom\n  #0 "));
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos) << "the abort after the panic is not a second panic";
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(PanicDeathTest, FatalSignalIsLoggedWithBacktrace) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  // Logging the signal must not swallow it: the child still has to die of SIGSEGV.
  EXPECT_EXIT(
      {
        ::unsetenv("ROZIV_LOG");
        init_logging(path);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  EXPECT_THAT(read(path), ::testing::HasSubstr("Z ERROR roziv::logging: panic: fatal signal SIGSEGV (11)\n  #0 "));
}

TEST(PanicDeathTest, PanicIsNotLoggedWhenLoggingIsOff) {
  test_support::TempDir dir;
  fs::path path = dir.path() / "roziv.log";
  // Off silences the report but not the outcome: std::terminate, called here with no exception in
  // flight, still ends the child with SIGABRT.
  EXPECT_EXIT(
      {
        ::setenv("ROZIV_LOG", "OFF", 1);
        init_logging(path);
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  EXPECT_EQ(read(path), "");
}

}  // namespace
}  // namespace roziv

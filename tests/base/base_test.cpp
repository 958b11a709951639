/*
 * Exercises logging, clocks, threads, the reader-writer lock, the channel, file replacement and
 * lock files through their public calls. The tests that write to disk make a TempDir of their own,
 * so they share no files. The log sink and maximum level are process-wide, so the test that
 * changes them puts the old sink back and leaves the level at Info. What a thread body wrote is
 * read after a join, explicit or by destruction. One lock-file test splits by platform, because a
 * held file can be unlinked on POSIX but not on Windows.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/file_lock.h"
#include "base/log.h"
#include "base/rwlock.h"
#include "base/thread.h"
#include "test_support/temp_dir.h"

namespace base {
namespace {

TEST(Log, DisabledLevelsAreNotFormattedOrDelivered) {
  std::vector<std::string> lines;
  // The call hands back the sink it replaces. The new one captures the local `lines` by reference,
  // so the old one must be back before the test returns, including an early return from the ASSERT
  // below.
  auto old = set_log_sink([&](Level l, std::string_view target, std::string_view msg) {
    lines.push_back(fmt::format("{} {} {}", level_name(l), target, msg));
  });
  // At Warn the error passes and the first info line is dropped; at Info the second one passes,
  // which makes two lines.
  set_max_level(Level::Warn);
  log_error("v2uvad::store", "open failed: {}", 7);
  log_info("v2uvad::store", "not shown");
  set_max_level(Level::Info);
  log_info("v2uvad::store", "shown {}", "now");
  set_log_sink(std::move(old));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR v2uvad::store open failed: 7");
  EXPECT_EQ(lines[1], "INFO v2uvad::store shown now");
}

TEST(Log, ParsesLevelNamesCaseInsensitively) {
  EXPECT_EQ(parse_level("trace"), Level::Trace);
  EXPECT_EQ(parse_level("WaRn"), Level::Warn);
  // A near miss and an empty string give no level at all rather than a default, so the caller
  // decides what to fall back to.
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  EXPECT_EQ(parse_level(""), std::nullopt);
}

TEST(Clock, SystemClockIsAfter2020AndManualClockIsPinned) {
  // The bound is the start of 2020 in milliseconds since 1970. The manual clock moves by what it
  // is told: 5 + 10 = 15.
  EXPECT_GT(now_ms(), 1'577'836'800'000);
  ManualClock clock(5);
  clock.advance(10);
  EXPECT_EQ(clock.now_ms(), 15);
}

TEST(Thread, RunsBodyUnderItsNameAndJoinsOnDrop) {
  std::string seen;
  {
    // The body writes `seen` without a lock. That is sound because the inner scope destroys `t`,
    // which joins, before `seen` is read.
    auto t = Thread::spawn("q2-maintenance", 2 << 20, [&] { seen = std::string(current_thread_name()); });
    ASSERT_TRUE(t.has_value());
  }
  EXPECT_EQ(seen, "q2-maintenance");
  // The thread running the test was not started by Thread::spawn, so it has no name here.
  EXPECT_EQ(current_thread_name(), "");
}

TEST(Thread, SmallStackRequestStillStarts) {
  std::atomic<bool> ran{false};
  // One byte is less than a platform accepts as a stack, so spawn has to cope with the request
  // instead of passing on a failure.
  auto t = Thread::spawn("tiny", 1, [&] { ran = true; });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(t->joinable());
}

TEST(RwLock, WaitingWriterBlocksNewReaders) {
  RwLock lock;
  lock.lock_shared();
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    // Blocks here while the main thread holds its share, which is what puts a writer in the queue.
    std::unique_lock w(lock);
    writer_in = true;
  });
  // Wait until the writer is queued: a new reader must then be refused.
  while (lock.try_lock_shared()) {
    // A granted share means the writer is not queued yet. It must go back at once, or the single
    // unlock_shared below would leave a share held and the join would hang.
    lock.unlock_shared();
    std::this_thread::yield();
  }
  EXPECT_FALSE(writer_in);
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(writer_in);
  // With the writer gone, readers are admitted again.
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(RwLock, ReadersShareAndWritersExclude) {
  RwLock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) {
        // j = 0, 10, ... 9990 write, so 1000 rounds per thread and 4 x 1000 = 4000 in total.
        // `counter` is a plain int, so two writers inside at once could lose an increment and
        // lower the sum.
        if (j % 10 == 0) {
          std::unique_lock w(lock);
          ++counter;
        } else {
          std::shared_lock r(lock);
          (void)counter;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
}

TEST(Channel, DeliversInOrderThenEndsAfterClose) {
  Channel<int> ch;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ch.send(i);
    ch.close();
  });
  // receive gives an empty optional once the channel is closed and drained; values sent before
  // close still arrive, so the loop needs no count.
  std::vector<int> got;
  while (auto v = ch.receive()) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_FALSE(ch.send(1));
}

TEST(File, ReplaceAtomicWritesAndReplacesLeavingNoTemporaries) {
  test_support::TempDir dir;
  auto target = dir.path() / "settings.toml";
  ASSERT_TRUE(replace_file_atomic(target, std::string_view("first")));
  ASSERT_TRUE(replace_file_atomic(target, std::string_view("second")));
  EXPECT_EQ(read_file(target).value(), "second");
  // One entry means the target alone is left, with no temporary from either call.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(File, ReplaceIntoMissingFolderFailsAndKeepsNothing) {
  test_support::TempDir dir;
  auto r = replace_file_atomic(dir.path() / "missing" / "x", std::string_view("x"));
  EXPECT_FALSE(r.has_value());
}

TEST(File, UniqueTempPathsDiffer) {
  auto a = unique_temp_path("/tmp/x");
  auto b = unique_temp_path("/tmp/x");
  EXPECT_NE(a, b);
  // The temporary sits beside its target, so renaming it into place stays within one file system.
  EXPECT_EQ(a.parent_path(), std::filesystem::path("/tmp"));
}

TEST(File, OwnTempNamesAreThoseThisProcessMade) {
  const std::string made = unique_temp_path("blob.png").filename().string();
  EXPECT_TRUE(is_own_temp_name(made));
  // Another process's stamp, another counter with this salt, no stamp.
  const size_t dot = made.rfind('.', made.size() - 5);
  const std::string stamp = made.substr(dot + 1, made.size() - dot - 5);
  const std::string pid = stamp.substr(0, stamp.find('-'));
  const std::string rest = stamp.substr(pid.size());
  const std::string counter = rest.substr(1, rest.find('-', 1) - 1);
  // With those numbers the first two names carry process 121 and counter 39, the other fields
  // unchanged. Both have a valid shape, so shape alone must not be enough to claim a file.
  for (const std::string& other :
       {"blob.png." + pid + "1" + rest + ".tmp", "blob.png." + pid + "-" + counter + "9" + rest.substr(1 + counter.size()) + ".tmp",
        std::string("blob.png.tmp"), std::string("blob.png"), made.substr(0, made.size() - 4)}) {
    EXPECT_FALSE(is_own_temp_name(other)) << other;
  }
}

TEST(File, ReadFileRefusesMoreThanTheCap) {
  test_support::TempDir dir;
  auto p = dir.path() / "big";
  ASSERT_TRUE(replace_file_atomic(p, std::string_view("0123456789")));
  // The cap is inclusive, and a longer file is an error instead of a shortened result.
  EXPECT_EQ(read_file(p, 10).value(), "0123456789");
  EXPECT_FALSE(read_file(p, 9).has_value());
}

}  // namespace
}  // namespace base

namespace base {
namespace {

// An owner can hold an empty Thread and fill it later.
struct LateStarter {
  Thread thread;
};

TEST(FileLock, OneHandleHoldsItAndItsNoteStaysReadable) {
  test_support::TempDir dir;
  const std::filesystem::path path = dir.path() / "x.lock";
  // The result has two layers: the outer one fails when the lock file cannot be opened, the inner
  // one is empty when another handle holds the lock. Both must be checked before use.
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(first->has_value());
  ASSERT_TRUE((*first)->write_note("a longer first note"));
  // Written over the 19 characters of the first note without cutting the file, this would read
  // "holderer first note".
  ASSERT_TRUE((*first)->write_note("holder"));
  EXPECT_EQ(read_file(path).value_or("?"), "holder") << "read while locked, the shorter note replacing the longer";

  auto second = FileLock::try_acquire(path);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_FALSE(second->has_value()) << "another handle, even of this process, is refused";

  FileLock moved = std::move(**first);
  // Destroys the moved-from lock, which must not release what `moved` now owns.
  first->reset();
  EXPECT_FALSE(FileLock::try_acquire(path)->has_value()) << "a moved lock is still held";
  { FileLock released = std::move(moved); }
  auto again = FileLock::try_acquire(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value()) << "dropping the lock lets go of it";
  EXPECT_EQ(read_file(path).value_or("?"), "holder") << "taking the lock keeps the note";

  EXPECT_FALSE(FileLock::try_acquire(dir.path() / "missing" / "x.lock").has_value()) << "a folder that is not there";
}

// A data folder's guard cannot be taken away while it is held. On Windows
// the locked file can be neither removed nor renamed, so no second holder
// can make a file of its own in its place; on POSIX, where it can, the
// folder's own lock holds whatever happens to its files and whatever path
// leads to the folder.
TEST(FileLock, AHeldGuardCannotBeRemovedOrMissedByAnotherPath) {
  test_support::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  std::filesystem::create_directories(data);
  const std::filesystem::path path = data / "x.lock";
  auto file = FileLock::try_acquire(path);
  ASSERT_TRUE(file && *file);
#ifdef _WIN32
  std::error_code removed;
  std::filesystem::remove(path, removed);
  EXPECT_TRUE(removed) << "a held lock file was removed";
  std::error_code renamed;
  std::filesystem::rename(path, data / "y.lock", renamed);
  EXPECT_TRUE(renamed) << "a held lock file was renamed";
  EXPECT_FALSE(FileLock::try_acquire(path)->has_value());
  // Folder locks do not exist here; the undeletable file is the guard by itself.
  EXPECT_EQ(FileLock::try_acquire_folder(data).error(), std::errc::operation_not_supported);
  file->reset();
  EXPECT_TRUE(std::filesystem::remove(path)) << "released, it goes";
#else
  // `file` is still held, so the folder's lock and that of a file inside it do not conflict.
  auto folder = FileLock::try_acquire_folder(data);
  ASSERT_TRUE(folder && *folder) << (folder ? "" : folder.error().message());
  // Unlinks the name while `file` keeps the old file open. The next acquire creates a different
  // file and succeeds, giving two holders of one path, which is why the folder lock is needed.
  std::filesystem::remove(path);
  EXPECT_TRUE(FileLock::try_acquire(path)->has_value()) << "a new file at the old name is another file";
  std::filesystem::create_directory_symlink(data, dir.path() / "link");
  // The last spelling follows the link into data, stays there for ".", climbs to the temporary
  // folder for ".." and enters data again. The lock belongs to the directory, not to the text of
  // its path.
  for (const std::filesystem::path& spelling : {data, dir.path() / "link", dir.path() / "link" / "." / ".." / "data"}) {
    auto again = FileLock::try_acquire_folder(spelling);
    ASSERT_TRUE(again.has_value()) << spelling << ": " << again.error().message();
    EXPECT_FALSE(again->has_value()) << spelling;
  }
  folder->reset();
  EXPECT_TRUE(FileLock::try_acquire_folder(dir.path() / "link")->has_value()) << "released, it is free";
  EXPECT_FALSE(FileLock::try_acquire_folder(dir.path() / "missing").has_value());
#endif
}

TEST(Thread, EmptyThreadCanBeHeldAndAssignedLater) {
  LateStarter owner;
  EXPECT_FALSE(owner.thread.joinable());
  std::atomic<bool> ran{false};
  owner.thread = std::move(Thread::spawn("late", 1 << 16, [&] { ran = true; }).value());
  // `ran` is declared after `owner` and so dies first; without this join the body could still
  // write to it.
  owner.thread.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace base

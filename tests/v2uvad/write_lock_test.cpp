// Writers of the store while another connection holds the database's write
// lock, as a backup tool or a database browser reading roziv.db may: every
// write waits for the lock within the busy timeout instead of failing at
// once, and a lock held past the timeout fails the write with its cause.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "v2uvad/db/db.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;

// Leaves every other field of the clip at its default. Both arguments come in by value and are
// moved on, so temporaries are not copied again.
CapturedClip text_clip(std::string text, std::optional<CapturedApp> app = std::nullopt) {
  CapturedClip clip;
  clip.text = std::move(text);
  clip.app = std::move(app);
  return clip;
}

// Adds to the store fixture a lock held from outside the process and a way to read back a stored
// clip's application.
class WriteLock : public StoreFixture {
 protected:
  // Another process takes the write lock and holds it `hold_ms` (0: until it
  // is killed); returns once it holds it.
  ChildProcess hold_in_other_process(int hold_ms) {
    // The helper program gets the database path and the hold time as its arguments, and reports
    // each step as a line of output.
    auto child = ChildProcess::spawn(test_support::beside_this_program(ROZIV_LOCK_HOLDER),
                                     {db_path().string(), std::to_string(hold_ms)});
    std::vector<std::string> lines;
    // value() throws if the helper could not be started, so the dereference below is reached only
    // with a running child. The 30 s deadline turns a helper that never reports into a failure
    // instead of a hang.
    EXPECT_TRUE(child.value().read_lines(lines, Clock::now() + std::chrono::seconds(30), true));
    EXPECT_EQ(lines, std::vector<std::string>{"locked"});
    return std::move(*child);
  }

  // Returns nullopt both for a clip without an application and for a failed load; only the failed
  // load also records a test failure.
  std::optional<std::string> app_of(int64_t id) {
    auto cards = store_->load_cards(std::vector<int64_t>{id});
    EXPECT_TRUE(cards && cards->size() == 1);
    return cards && cards->size() == 1 ? (*cards)[0].app_name : std::nullopt;
  }
};

TEST_F(WriteLock, CopiesMadeWhileAnotherProgramHoldsTheLockAreStoredOnceItGoes) {
  const CapturedApp editor{"C:\\Apps\\editor.exe", "Editor"};
  // Stores the editor beforehand, so that the second case below meets an application the store has
  // already seen.
  ASSERT_TRUE(store_->ingest(text_clip("first from the editor", editor)).value());
  struct Case {
    const char* name;
    std::optional<CapturedApp> app;
  };
  const Case cases[] = {
      {"no application", std::nullopt},
      {"a known application", editor},
      {"a new application", CapturedApp{"C:\\Apps\\mail.exe", "Mail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock is already held when this returns, so the ingest below begins under it and can
    // succeed only by waiting out what is left of the 2.5 s.
    ChildProcess holder = hold_in_other_process(2500);
    auto stored = store_->ingest(text_clip(std::string("copied with ") + c.name, c.app));
    ASSERT_TRUE(stored) << stored.error().text();
    ASSERT_TRUE(*stored);
    // The case name is part of the text, which makes each clip new; a repeated text could not be
    // relied on to give Inserted.
    EXPECT_EQ((*stored)->kind, IngestOutcome::Kind::Inserted);
    EXPECT_EQ(app_of((*stored)->id), c.app ? std::optional<std::string>(c.app->name) : std::nullopt);
    std::vector<std::string> rest;
    // Reads to the end of the helper's output. "released" shows that it gave up the lock itself
    // rather than being stopped early.
    holder.read_lines(rest, std::nullopt);
    EXPECT_EQ(rest, std::vector<std::string>{"released"});
    EXPECT_EQ(holder.wait().exit_code, 0);
  }
  auto stats = store_->stats();
  ASSERT_TRUE(stats);
  // One clip from the editor at the start plus one for each of the three cases.
  EXPECT_EQ(stats->clips, 4);
}

TEST_F(WriteLock, ALockHeldPastTheTimeoutFailsTheCopyAsLockedAndTheNextCopyIsStored) {
  // With 0 the helper never lets go by itself, so the ingest can end only through the timeout.
  ChildProcess holder = hold_in_other_process(0);
  auto refused = store_->ingest(text_clip("copied under a lock that stays"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause(), StoreError::Cause::Locked) << refused.error().text();
  holder.kill();
  // Waits until the process is really gone, so that its lock cannot still be in place when the
  // next copy starts.
  holder.wait();

  auto stored = store_->ingest(text_clip("copied after the lock went"));
  ASSERT_TRUE(stored) << stored.error().text();
  auto stats = store_->stats();
  ASSERT_TRUE(stats);
  // Only the second copy counts: the refused one left no row behind.
  EXPECT_EQ(stats->clips, 1);
}

// Every kind of write, each begun while a second connection holds the lock
// and released a moment later.
TEST_F(WriteLock, EveryWriterWaitsForAnotherConnectionsLock) {
  using Op = std::function<StoreResult<void>(ClipStore&, int64_t clip, int64_t aux)>;
  using Setup = std::function<int64_t(ClipStore&, int64_t clip)>;
  // The store's calls return results of different types, while Op has one signature. This drops
  // the value and keeps the error.
  auto ok = [](auto result) -> StoreResult<void> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  // The board's id is returned so that it reaches the operation as aux.
  auto pinned = [](ClipStore& s, int64_t clip) {
    int64_t board = s.create_pinboard("Work", Color{1, 2, 3}).value();
    EXPECT_TRUE(s.set_pinboard(clip, board));
    return board;
  };
  // Undo needs something in the trash but no id, so aux is just 0 here.
  auto trashed = [](ClipStore& s, int64_t clip) {
    EXPECT_TRUE(s.delete_to_trash(std::vector<int64_t>{clip}));
    return int64_t{0};
  };
  struct Case {
    const char* name;
    Setup setup;
    Op op;
  };
  // "re-copy" sends the text "clip 1", which the first round of the loop has stored. Every round
  // stores a clip of its own before the operation, so cases that delete, expire or clear do not
  // starve the later ones.
  const std::vector<Case> cases = {
      {"new copy", {}, [&](ClipStore& s, int64_t, int64_t) { return ok(s.ingest(text_clip("a new copy"))); }},
      {"re-copy", {}, [&](ClipStore& s, int64_t, int64_t) { return ok(s.ingest(text_clip("clip 1"))); }},
      {"touch", {}, [](ClipStore& s, int64_t c, int64_t) { return s.touch_clip(c); }},
      {"rename", {}, [](ClipStore& s, int64_t c, int64_t) { return s.rename_clip(c, "Title"); }},
      {"pin", pinned, [](ClipStore& s, int64_t c, int64_t) { return s.set_pinboard(c, std::nullopt); }},
      {"new pinboard", {}, [&](ClipStore& s, int64_t, int64_t) { return ok(s.create_pinboard("New", Color{})); }},
      {"edit pinboard", pinned, [](ClipStore& s, int64_t, int64_t b) { return s.update_pinboard(b, "Old", Color{}); }},
      {"delete pinboard", pinned, [](ClipStore& s, int64_t, int64_t b) { return s.delete_pinboard(b); }},
      {"delete", {}, [](ClipStore& s, int64_t c, int64_t) { return s.delete_to_trash(std::vector<int64_t>{c}); }},
      {"undo", trashed, [&](ClipStore& s, int64_t, int64_t) { return ok(s.undo_delete()); }},
      {"retention", {}, [&](ClipStore& s, int64_t, int64_t) { return ok(s.expire_clips(kStartMs + 1)); }},
      {"erase", {}, [&](ClipStore& s, int64_t, int64_t) { return ok(s.clear_history()); }},
      {"app icon", {}, [](ClipStore& s, int64_t, int64_t) { return s.save_app_icon("mail.exe", std::vector<uint8_t>{1}); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = store_->ingest(text_clip("clip " + std::to_string(++n)));
    ASSERT_TRUE(clip && *clip);
    // Setup runs before the lock is taken, so only the operation itself has to wait. An empty
    // Setup tests false and gives 0.
    const int64_t aux = c.setup ? c.setup(*store_, (*clip)->id) : 0;

    std::unique_ptr<db::Connection> other = raw_connection();
    ASSERT_TRUE(other);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would not take it until the first
    // write.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    // The operation blocks this thread, so the commit that frees it has to come from another one.
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(other->exec("COMMIT"));
    });
    auto done = c.op(*store_, (*clip)->id, aux);
    // The thread uses the connection by reference, so it must end before the connection goes at
    // the end of the round. A thread destroyed unjoined would also terminate the program.
    release.join();
    EXPECT_TRUE(done) << done.error().text();
  }
}

}  // namespace
}  // namespace v2uvad

// The maintenance and warm-up threads, driven with jobs of the tests' own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/mapped_file.h"
#include "base/thread.h"
#include "test_support/wait.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using namespace std::chrono_literals;

TEST(CompactionDue, FollowsTheExactBoundaries) {
  constexpr uint64_t cap = 335'544'320;
  constexpr uint64_t limit = 352'321'536;
  struct Case {
    uint64_t live, dead;
    bool due;
  } cases[] = {
      {limit, 0, false},
      {limit + 1, 0, true},
      {0, 16'777'216, false},               // exactly 16 MiB dead: the dead rule does not apply
      {limit, 16'777'216, false},
      {limit + 1, 16'777'216, true},
      {50'331'651, 16'777'217, false},      // 3 x dead == live
      {50'331'650, 16'777'217, true},       // one byte less live
      {0, 16'777'217, true},
      {limit + 1, 100'000'000, true},       // over the limit compacts either way
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compaction_due(c.live, c.dead, cap), c.due) << c.live << " " << c.dead;
  }
}

// A job that records its thread's name and waits until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int runs = 0;
  std::string thread_name;
  bool finished = false;

  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

Gate* g_gate = nullptr;

StoreResult<void> gated_job(const std::shared_ptr<StoreInner>&) {
  std::unique_lock lock(g_gate->mu);
  ++g_gate->runs;
  g_gate->thread_name = std::string(base::current_thread_name());
  g_gate->cv.wait(lock, [] { return g_gate->open; });
  g_gate->finished = true;
  return {};
}

StoreResult<void> failing_job(const std::shared_ptr<StoreInner>&) { return std::unexpected(StoreError::db("boom")); }

void wait_for(const std::function<bool()>& done) { ASSERT_TRUE(test_support::wait_until(done)); }

class MaintTest : public StoreFixture {
 protected:
  void SetUp() override {
    g_gate = &gate;
    StoreFixture::SetUp();
    // A fresh store starts its vocabulary build at open; let it end first.
    join_maintenance(inner());
  }
  void TearDown() override {
    gate.release();
    store_.reset();
    g_gate = nullptr;
  }
  const std::shared_ptr<StoreInner>& shared() { return inner_of(*store_); }
  Gate gate;
};

TEST_F(MaintTest, OneJobAtATimeOnTheMaintenanceThread) {
  spawn_maintenance(shared(), gated_job);
  wait_for([&] { std::lock_guard l(gate.mu); return gate.runs == 1; });
  EXPECT_TRUE(inner().maintenance_running.load());
  spawn_maintenance(shared(), gated_job);  // dropped, not queued
  gate.release();
  wait_for([&] { return !inner().maintenance_running.load(); });
  {
    std::lock_guard l(gate.mu);
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(gate.thread_name, "q2-maintenance");
  }
  // The next request runs again, replacing (and joining) the finished thread.
  spawn_maintenance(shared(), gated_job);
  wait_for([&] { return !inner().maintenance_running.load(); });
  std::lock_guard l(gate.mu);
  EXPECT_EQ(gate.runs, 2);
}

TEST_F(MaintTest, JobFailureIsLoggedAndClearsTheFlag) {
  std::vector<std::string> lines;
  std::mutex mu;
  auto old = base::set_log_sink([&](base::Level l, std::string_view target, std::string_view msg) {
    std::lock_guard lock(mu);
    lines.push_back(fmt::format("{} {} {}", base::level_name(l), target, msg));
  });
  spawn_maintenance(shared(), failing_job);
  join_maintenance(inner());
  base::set_log_sink(std::move(old));
  EXPECT_FALSE(inner().maintenance_running.load());
  EXPECT_EQ(lines, std::vector<std::string>{"WARN v2uvad::store maintenance failed: database: boom"});
}

TEST_F(MaintTest, ClosingTheStoreWaitsForTheRunningJob) {
  spawn_maintenance(shared(), gated_job);
  wait_for([&] { std::lock_guard l(gate.mu); return gate.runs == 1; });
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    gate.release();
  });
  store_.reset();
  releaser.join();
  std::lock_guard l(gate.mu);
  EXPECT_TRUE(gate.finished);
}

TEST_F(MaintTest, CompactionCheckStartsTheJobOnlyWhenDue) {
  close_store();
  options_.index_cap_bytes = 100;  // limit 105
  open_store();
  maybe_compact(shared(), gated_job);
  EXPECT_FALSE(inner().maintenance_running.load());
  ASSERT_TRUE(inner().index.write()->add_item(testing::item(1, 1), std::string(106, 'a')).has_value());
  maybe_compact(shared(), gated_job);
  maybe_compact(shared(), gated_job);  // quick second check: finds the job running
  wait_for([&] { std::lock_guard l(gate.mu); return gate.runs == 1; });
  gate.release();
  join_maintenance(inner());
  std::lock_guard l(gate.mu);
  EXPECT_EQ(gate.runs, 1);
}

TEST_F(MaintTest, WarmUpWithoutMappingTouchesNothingAndClearsItsFlag) {
  EXPECT_TRUE(inner().index.read()->arena_map().empty());
  EXPECT_EQ(warm_arena(inner()), 0u);
  store_->warm_up();
  wait_for([&] { return !inner().warming.load(); });
}

TEST_F(MaintTest, WarmUpReadsOneBytePerPageOfTheMappedTexts) {
  {
    auto index = inner().index.write();
    // 4 MiB + 5 bytes of 0x01: remapped, so all of it is in the mapping.
    ASSERT_TRUE(index->add_item(testing::item(1, 1), std::string(TAIL_REMAP_BYTES + 5, '\x01')).has_value());
    ASSERT_EQ(index->tail_len(), 0u);
    ASSERT_TRUE(index->add_item(testing::item(2, 2), std::string(10, '\x05')).has_value());  // tail: not read
  }
  EXPECT_EQ(warm_arena(inner()), TAIL_REMAP_BYTES / base::kPageBytes + 1);
}

TEST_F(MaintTest, SecondWarmUpWhileOneRunsStartsNoThread) {
  {
    auto index = inner().index.write();
    ASSERT_TRUE(index->add_item(testing::item(1, 1), std::string(TAIL_REMAP_BYTES, 'x')).has_value());
    store_->warm_up();  // its thread waits for the index lock
    EXPECT_TRUE(inner().warming.load());
    store_->warm_up();
    EXPECT_TRUE(inner().warming.load());
  }
  wait_for([&] { return !inner().warming.load(); });
}

TEST_F(MaintTest, ClosingTheStoreStopsAndJoinsTheWarmUp) {
  {
    auto index = inner().index.write();
    ASSERT_TRUE(index->add_item(testing::item(1, 1), std::string(TAIL_REMAP_BYTES, 'x')).has_value());
    store_->warm_up();
  }
  std::weak_ptr<StoreInner> weak = shared();
  store_.reset();
  EXPECT_TRUE(weak.expired());  // the warm-up's reference is gone too
}

}  // namespace
}  // namespace v2uvad

// Crash consistency: a child process ingests clips and is killed (SIGKILL,
// TerminateProcess on Windows) at random points; after every kill the store is opened again and
// must hold every clip whose ingest returned, an index that holds exactly
// the live clips with their current seq, and a search that finds each clip.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "v2uvad/crash_clip.h"
#include "v2uvad/db/db.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CrashConsistency, KilledIngestsLoseNoReturnedClipAndTheIndexAgrees) {
  constexpr int kRounds = 30;
  test_support::TempDir dir;
  const auto data = dir.path() / "data";
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> run_ms(1, 60);

  std::map<long, int64_t> returned;  // clip number -> id, for every ingest that returned
  long next = 1;
  int kills = 0;
  uint64_t lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    auto child = test_support::ChildProcess::spawn(test_support::beside_this_program(ROZIV_CRASH_CHILD),
                                                   {data.string(), std::to_string(next)});
#ifdef _WIN32
    ASSERT_TRUE(child) << "the child did not start: error " << ::GetLastError();
#else
    ASSERT_TRUE(child) << "the child did not start: " << std::strerror(errno);
#endif
    std::vector<std::string> lines;
    ASSERT_TRUE(child->read_lines(lines, Clock::now() + std::chrono::seconds(30), true));
    ASSERT_FALSE(lines.empty()) << "the child did not start";
    ASSERT_EQ(lines[0], "ready");
    lines.erase(lines.begin());
    child->read_lines(lines, Clock::now() + std::chrono::milliseconds(run_ms(rng)));
    child->kill();
    child->read_lines(lines, std::nullopt);  // what was written before the kill
    child->close_output();
    const auto end = child->wait();
    ASSERT_TRUE(end.killed) << "the child ended on its own with " << end.exit_code;
    ++kills;

    std::vector<long> this_round;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      long n = 0;
      char how = 0;
      int64_t id = 0;
      ASSERT_TRUE(in >> n >> how >> id) << line;
      returned[n] = id;
      this_round.push_back(n);
      next = std::max(next, n + 1);
    }
    // A clip whose ingest committed but whose line never left the child is
    // ingested again in the next round (a merge), which is fine.
    next += 1;

    auto store = ClipStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    StoreInner& inner = *inner_of(**store);
    // Whatever blob write the kill interrupted, its temporary file is gone.
    for (const auto& e : std::filesystem::recursive_directory_iterator(data / "blobs")) {
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
    std::map<int64_t, int64_t> rows;  // id -> seq
    {
      auto conn = db::Connection::open(data / "roziv.db", db::Access::ReadOnly);
      ASSERT_TRUE(conn);
      auto stmt = (*conn)->prepare("SELECT id, seq FROM clips");
      ASSERT_TRUE(stmt);
      while (*stmt->step()) rows[*stmt->column<int64_t>(0)] = *stmt->column<int64_t>(1);
      for (const auto& [n, id] : returned) {
        auto found = (*conn)->query_value<int64_t>("SELECT id FROM clips WHERE text = ?1",
                                                   testing::crash_clip_text(n));
        ASSERT_TRUE(found);
        if (!*found || **found != id) {
          ++lost;
          ADD_FAILURE() << "clip " << n << " (id " << id << ") is not in the database";
        }
      }
    }
    {
      auto index = inner.index.read();
      std::map<int64_t, int64_t> live;
      index->slots().for_each([&](uint32_t id, uint32_t slot) { live[id] = index->items()[slot].seq; });
      EXPECT_EQ(live, rows) << "the index does not hold exactly the live clips";
    }
    for (long n : this_round) {
      SearchRequest request;
      request.query = testing::crash_clip_token(n);
      auto page = search_blocking(**store, request);
      ASSERT_TRUE(page) << page.error().text();
      EXPECT_EQ(page->ids, std::vector<int64_t>{returned[n]}) << request.query;
    }
    join_maintenance(inner);
  }
  std::printf("crash consistency: %d kills, %zu clips returned, %llu lost\n", kills, returned.size(),
              static_cast<unsigned long long>(lost));
  ::testing::Test::RecordProperty("kills", kills);
  ::testing::Test::RecordProperty("lost", static_cast<int>(lost));
  EXPECT_EQ(lost, 0u);
  EXPECT_GT(returned.size(), static_cast<size_t>(kRounds));
}

}  // namespace
}  // namespace v2uvad

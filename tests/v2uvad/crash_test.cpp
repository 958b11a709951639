// Crash consistency: a child process ingests clips and is killed with
// SIGKILL at random points; after every kill the store is opened again and
// must hold every clip whose ingest returned, an index that holds exactly
// the live clips with their current seq, and a search that finds each clip.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "v2uvad/crash_clip.h"
#include "v2uvad/db.h"
#include "v2uvad/maint.h"
#include "v2uvad/search_store.h"
#include "v2uvad/store.h"
#include "v2uvad/store_inner.h"

extern char** environ;

namespace v2uvad {
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

Child spawn_child(const std::filesystem::path& data, long first) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = ROZIV_CRASH_CHILD;
  std::string dir = data.string();
  std::string start = std::to_string(first);
  char* argv[] = {program.data(), dir.data(), start.data(), nullptr};
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads whole lines from the child until `until` passes (or EOF when
// `until` is empty), or until the first line when `one`; returns false at EOF.
bool read_lines(int fd, std::string& pending, std::vector<std::string>& lines,
                std::optional<Clock::time_point> until, bool one = false) {
  for (;;) {
    if (one && !lines.empty()) return true;
    int wait_ms = -1;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      if (left <= 0) return true;
      wait_ms = static_cast<int>(left);
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) return true;
    if (ready < 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
}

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
    Child child = spawn_child(data, next);
    ASSERT_GT(child.pid, 0);
    std::string pending;
    std::vector<std::string> lines;
    ASSERT_TRUE(read_lines(child.out, pending, lines, Clock::now() + std::chrono::seconds(30), true));
    ASSERT_FALSE(lines.empty()) << "the child did not start";
    ASSERT_EQ(lines[0], "ready");
    lines.erase(lines.begin());
    read_lines(child.out, pending, lines, Clock::now() + std::chrono::milliseconds(run_ms(rng)));
    ::kill(child.pid, SIGKILL);
    read_lines(child.out, pending, lines, std::nullopt);  // what was written before the kill
    ::close(child.out);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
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
    StoreInner& inner = *(*store)->inner();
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

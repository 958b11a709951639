// A compaction's exchange of index files ended at each of its file
// operations in turn (swap_child, which ends itself there as a kill would),
// from the same history every time; after each, the store opened again
// must find every clip by its own words and by nothing else, its index
// texts must be those of the clips themselves, and nothing may be left in
// the search folder but the index's own files.
//
// The case at 100,000 clips is outside the default run:
//   v2uvad_tests --gtest_also_run_disabled_tests --gtest_filter='SwapKill.*'

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/crash_clip.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/maint/index_check.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct History {
  int clips = 0;
  int long_every = 0;      // every so many clips is long enough to be re-capped
  uint64_t cap = 0;        // the index cap of the compaction, small enough to re-cap
  int searched_every = 1;  // the clips searched for after each restart
};

std::string clip_text(const History& h, long n) {
  std::string text = testing::crash_clip_text(n);
  if (h.long_every > 0 && n % h.long_every == 0) {
    while (text.size() < 20'000) text += fmt::format(" filler{} words", text.size());
  }
  return text;
}

// Clips 1 to h.clips; a quarter deleted, every seventh copied again (so
// its old item is dead), which the compaction moves every text for.
// Returns the ids of the clips kept.
std::map<long, int64_t> make_history(const fs::path& data, const History& h) {
  std::map<long, int64_t> ids;
  auto store = ClipStore::open(data);
  EXPECT_TRUE(store) << store.error().text();
  if (!store) return ids;
  for (long n = 1; n <= h.clips; ++n) {
    CapturedClip clip;
    clip.text = clip_text(h, n);
    auto outcome = (*store)->ingest(std::move(clip));
    EXPECT_TRUE(outcome && *outcome);
    if (outcome && *outcome) ids[n] = (*outcome)->id;
  }
  std::vector<int64_t> gone;
  for (long n = 4; n <= h.clips; n += 4) {
    gone.push_back(ids[n]);
    ids.erase(n);
  }
  EXPECT_TRUE((*store)->delete_to_trash(gone));
  for (long n = 7; n <= h.clips; n += 7) {
    if (!ids.contains(n)) continue;
    CapturedClip clip;
    clip.text = clip_text(h, n);
    EXPECT_TRUE((*store)->ingest(std::move(clip)));
  }
  return ids;
}

// The set identity of the index files in `data`.
IndexSetId set_in(const fs::path& data) {
  const std::string arena = testing::file_bytes(data / "search" / "arena.bin");
  if (arena.size() < HEADER_SIZE) return {};
  return decode_header(std::as_bytes(std::span(arena.data(), arena.size())).first<HEADER_SIZE>()).header.set_id;
}

// What a start finds after the child ended at some step: the old index
// (`before`) or the compacted one (its epoch one higher), never one rebuilt.
void expect_whole_index(const fs::path& data, const History& h, const std::map<long, int64_t>& ids,
                        const IndexSetId& before) {
  {
    auto store = ClipStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    StoreInner& inner = *inner_of(**store);
    join_index_check(inner);
    join_maintenance(inner);
    size_t wrong = 0;
    {
      auto index = inner.index.read();
      EXPECT_TRUE(index->set_id() == before || index->epoch() == 2) << "the index was rebuilt";
      EXPECT_EQ(index->slots().live_count(), ids.size());
      for (const auto& [n, id] : ids) {
        const uint32_t slot = index->live_slot(static_cast<uint64_t>(id));
        // A re-capped text is the start of the clip's own.
        const std::string own = normalize(clip_text(h, n));
        if (slot == NO_SLOT || !own.starts_with(index->text(slot)) ||
            index->text(slot).find(testing::crash_clip_token(n)) == std::string_view::npos) {
          if (++wrong <= 5) ADD_FAILURE() << "clip " << n << " (id " << id << ") has no index text of its own";
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "of " << ids.size() << " clips";
    size_t unfound = 0;
    for (long n = 1; n <= h.clips; n += h.searched_every) {
      SearchRequest request;
      request.query = testing::crash_clip_token(n);
      auto page = search_blocking(**store, request);
      ASSERT_TRUE(page) << page.error().text();
      const auto it = ids.find(n);
      const std::vector<int64_t> want = it == ids.end() ? std::vector<int64_t>{} : std::vector<int64_t>{it->second};
      if (page->ids != want && ++unfound <= 5) ADD_FAILURE() << request.query << " finds the wrong clips";
    }
    EXPECT_EQ(unfound, 0u);
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(data / "search")) left.insert(e.path().filename().string());
  for (const char* ours : {"arena.bin", "items.bin", "tri.bin", "runs.bin", "vocab.fst", "delta", "meta"}) {
    left.erase(ours);
  }
  EXPECT_TRUE(left.empty()) << "left in search/: " << fmt::format("{}", fmt::join(left, ", "));
}

void kill_at_every_step(const History& h) {
  test_support::TempDir dir;
  const fs::path origin = dir.path() / "origin";
  const std::map<long, int64_t> ids = make_history(origin, h);
  ASSERT_EQ(ids.size(), static_cast<size_t>(h.clips - h.clips / 4));
  const IndexSetId before = set_in(origin);
  const fs::path data = dir.path() / "data";
  long steps = 0;
  for (long stop = 1;; ++stop) {
    SCOPED_TRACE(fmt::format("ended at step {}", stop));
    fs::remove_all(data);
    fs::copy(origin, data, fs::copy_options::recursive);
    auto child = test_support::ChildProcess::spawn(test_support::beside_this_program(ROZIV_SWAP_CHILD),
                                                   {data.string(), std::to_string(stop), std::to_string(h.cap)});
    ASSERT_TRUE(child);
    std::vector<std::string> lines;
    child->read_lines(lines, std::nullopt);
    child->close_output();
    const auto end = child->wait();
    ASSERT_FALSE(lines.empty()) << "the child said nothing";
    const std::string& last = lines.back();
    const bool done = last.starts_with("done ");
    if (done) {
      EXPECT_EQ(end.exit_code, 0);
    } else {
      ASSERT_EQ(last, fmt::format("stop {}", stop)) << "the child failed with " << end.exit_code;
    }
    SCOPED_TRACE(lines.size() >= 2 ? lines[lines.size() - 2] : last);
    ASSERT_NO_FATAL_FAILURE(expect_whole_index(data, h, ids, before));
    if (done) {
      steps = std::stol(last.substr(5));
      EXPECT_EQ(steps, stop - 1) << "every step was stopped at once";
      break;
    }
  }
  std::printf("exchange of files ended at each of its %ld steps\n", steps);
  EXPECT_GT(steps, 10);
}

TEST(SwapKill, AStartAfterAnExchangeEndedAtAnyStepFindsEveryClipByItsOwnWordsAndNoLeftovers) {
  // 340 clips, every 40th 20 KB long, re-capped by a cap of 64 KiB.
  kill_at_every_step(History{.clips = 340, .long_every = 40, .cap = 64 * 1024, .searched_every = 1});
}

TEST(SwapKill, DISABLED_AtAHundredThousandClips) {
  kill_at_every_step(History{.clips = 100'000, .long_every = 500, .cap = 8 << 20, .searched_every = 97});
}

}  // namespace
}  // namespace v2uvad

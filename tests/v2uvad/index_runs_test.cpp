// The letter runs of a store's index: complete after the open's maintenance
// job, saved at close, read back by the next open only while the file fits
// the index, and found again from the texts otherwise.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/arena_support.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/reconcile_support.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using namespace v2uvad::testing;
using ::testing::SizeIs;

class IndexRuns : public StoreFixture {
 protected:
  void ingest(std::string text) {
    CapturedClip clip;
    clip.text = std::move(text);
    auto done = store_->ingest(std::move(clip));
    ASSERT_TRUE(done) << done.error().text();
  }
  std::filesystem::path runs_file() const { return data_dir() / "search" / RUNS_FILE; }
  std::string read_runs_file() const {
    std::ifstream in(runs_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void write_runs_file(const std::string& bytes) const {
    std::ofstream out(runs_file(), std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void expect_runs_of_the_texts() {
    auto index = inner().index.read();
    EXPECT_TRUE(index->runs_complete());
    EXPECT_TRUE(index->runs().any_contains("stonew"));
    EXPECT_TRUE(index->runs().any_contains("lake"));
    EXPECT_FALSE(index->runs().any_contains("volcano"));
  }

  LogLines log_;
};

TEST_F(IndexRuns, AreSavedAtCloseAndReadBackByTheNextOpen) {
  ingest("Riverbank stonework");
  ingest("Mountain lake");
  close_store();
  ASSERT_TRUE(std::filesystem::exists(runs_file()));
  log_.clear();
  ASSERT_NO_FATAL_FAILURE(open_store());
  EXPECT_THAT(log_.matching("letter runs of"), SizeIs(0));
  expect_runs_of_the_texts();
  // A close with nothing changed keeps the file as it is.
  const auto written = std::filesystem::last_write_time(runs_file());
  close_store();
  EXPECT_EQ(std::filesystem::last_write_time(runs_file()), written);
}

TEST_F(IndexRuns, AFileThatDoesNotFitTheIndexIsNotUsedAndTheRunsAreFoundAgain) {
  ingest("Riverbank stonework");
  ingest("Mountain lake");
  close_store();
  const std::string saved = read_runs_file();
  ASSERT_GT(saved.size(), RUNS_HEADER_SIZE);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a run's byte changed", [](std::string& b) { b[RUNS_HEADER_SIZE + 1] ^= 1; }},
      {"a run dropped", [](std::string& b) { b.resize(b.size() - 5); }},
      {"another set", [](std::string& b) { b[8] ^= 1; }},
      {"another record count", [](std::string& b) { b[24] ^= 1; }},
      {"another text length", [](std::string& b) { b[32] ^= 1; }},
      {"another digest", [](std::string& b) { b[40] ^= 1; }},
      {"a header only", [](std::string& b) { b.resize(RUNS_HEADER_SIZE); }},
      {"a short file", [](std::string& b) { b.resize(20); }},
      {"another magic", [](std::string& b) { b[0] = 'X'; }},
      {"no file", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = saved;
    if (c.damage) {
      c.damage(bytes);
      write_runs_file(bytes);
    } else {
      std::filesystem::remove(runs_file());
    }
    log_.clear();
    ASSERT_NO_FATAL_FAILURE(open_store());
    EXPECT_THAT(log_.matching("letter runs of 2 texts found"), SizeIs(1));
    expect_runs_of_the_texts();
    close_store();
    // The close saved them again, for the next open to read.
    log_.clear();
    ASSERT_NO_FATAL_FAILURE(open_store());
    EXPECT_THAT(log_.matching("letter runs of"), SizeIs(0));
    expect_runs_of_the_texts();
    close_store();
  }
}

// Another history whose records have the same ids, seqs and lengths: its
// runs would say that words of these texts are in none of them.
TEST_F(IndexRuns, TheFileOfAnotherIndexWithTheSameLayoutIsNeverTaken) {
  ingest("Riverbank stonework");
  ingest("Mountain lake");
  close_store();
  test_support::TempDir other_dir;
  {
    auto other = ClipStore::open(other_dir.path(), options_, clock_);
    ASSERT_TRUE(other) << other.error().text();
    for (const char* text : {"Volcanics fumaroles", "Distance pool"}) {
      CapturedClip clip;
      clip.text = text;
      ASSERT_TRUE((*other)->ingest(std::move(clip)));
    }
  }
  write_runs_file(file_bytes(other_dir.path() / "search" / RUNS_FILE));
  log_.clear();
  ASSERT_NO_FATAL_FAILURE(open_store());
  EXPECT_THAT(log_.matching("letter runs of 2 texts found"), SizeIs(1));
  expect_runs_of_the_texts();
  SearchRequest request;
  request.query = "stonework";
  auto page = search_blocking(*store_, request);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_THAT(page->ids, SizeIs(1));
}

TEST_F(IndexRuns, ASessionThatAddsClipsSavesTheirRunsForTheNextOpen) {
  ingest("Riverbank stonework");
  close_store();
  // The next open reads them back; this session adds a clip, and the next
  // open then finds a file that fits the index as this close leaves it.
  ASSERT_NO_FATAL_FAILURE(open_store());
  ingest("Mountain lake");
  close_store();
  log_.clear();
  ASSERT_NO_FATAL_FAILURE(open_store());
  EXPECT_THAT(log_.matching("letter runs of"), SizeIs(0));
  expect_runs_of_the_texts();
}

}  // namespace
}  // namespace v2uvad

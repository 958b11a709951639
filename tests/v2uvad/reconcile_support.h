#pragma once
// Test helpers for the reconcile, rebuild and compaction of the search
// index: a history database in a temporary folder whose clip rows the tests
// write with plain SQL, and a capture of the log lines.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "test_support/temp_dir.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena.h"

namespace v2uvad::testing {

// Every log line as "LEVEL target message" while it lives.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> all();
  // Lines that contain `part`.
  std::vector<std::string> matching(const std::string& part);
  void clear();

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink old_;
};

// One clip row; only what the index reads is chosen by the tests.
struct ClipRow {
  int64_t id = 0;
  int64_t seq = 0;
  std::optional<std::string> text;
  std::optional<std::string> text_blob;
  std::optional<std::string> files;
  int64_t kind = 0;
  int64_t last_used_at = 1'700'000'000'000;
  std::optional<int64_t> app_id;
  std::optional<int64_t> pinboard_id;
};

// A data folder with `roziv.db` (the store's schema), `search` and `blobs`.
class ClipsDb {
 public:
  ClipsDb();

  db::Connection& conn() { return *conn_; }
  const std::filesystem::path& data_dir() const { return data_; }
  std::filesystem::path search_dir() const { return data_ / "search"; }
  std::filesystem::path blobs_dir() const { return data_ / "blobs"; }

  void insert(const ClipRow& row);
  // Clips id .. id + n - 1 with seq equal to id and text "clip <id>".
  void insert_range(int64_t first_id, int64_t n);
  void exec(const std::string& sql);

 private:
  test_support::TempDir dir_;
  std::filesystem::path data_;
  std::unique_ptr<db::Connection> conn_;
};

// Clip id to seq of every live item of the index.
std::vector<std::pair<uint32_t, uint32_t>> live_items(const SearchIndex& index);
// The live text of a clip, or nullopt when the clip has no live item.
std::optional<std::string> live_text(const SearchIndex& index, uint32_t clip_id);
// Overwrites the clean byte of arena.bin's header, as a crash leaves it.
void mark_unclean(const std::filesystem::path& search_dir);

}  // namespace v2uvad::testing

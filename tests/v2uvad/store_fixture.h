#pragma once
// A clip store opened in a fresh temporary folder with a manual clock, for
// the store's tests. The store is open when a test body starts; tests that
// damage the database close it, change the file through `raw_connection`
// and open it again.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "test_support/temp_dir.h"
#include "v2uvad/db/db.h"
#include "v2uvad/maint/index_check.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {

class StoreFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStartMs = 1'700'000'000'000;  // 2023-11-14

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_store()); }

  // Returns once the open's row count and the maintenance job that follows
  // the open (the sweep, the vocabulary's load and what they find due) have
  // run, so that a test that changes the index or the vocabulary directly
  // meets neither.
  void open_store() {
    auto opened = try_open();
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::move(*opened);
    join_index_check(*inner_of(*store_));
    join_maintenance(*inner_of(*store_));
  }
  StoreResult<std::unique_ptr<ClipStore>> try_open() { return ClipStore::open(data_dir(), options_, clock_); }
  void close_store() { store_.reset(); }
  void reopen_store() {
    close_store();
    ASSERT_NO_FATAL_FAILURE(open_store());
  }

  StoreInner& inner() { return *inner_of(*store_); }
  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path db_path() const { return data_dir() / "roziv.db"; }

  // A connection of the test's own, for rows the store's operations would
  // never write. REQUIRES: dropped before the store is opened again when
  // the test looks at the write-ahead log files.
  std::unique_ptr<db::Connection> raw_connection() {
    auto conn = db::Connection::open(db_path(), db::Access::ReadWrite);
    EXPECT_TRUE(conn) << conn.error().text();
    return conn ? std::move(*conn) : nullptr;
  }
  // Runs SQL on a fresh raw connection, failing the test on an error.
  void raw_exec(const std::string& sql) {
    auto conn = raw_connection();
    ASSERT_TRUE(conn);
    auto done = conn->exec(sql);
    ASSERT_TRUE(done) << done.error().text();
  }

  test_support::TempDir dir_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(kStartMs);
  StoreOptions options_;
  std::unique_ptr<ClipStore> store_;
};

}  // namespace v2uvad

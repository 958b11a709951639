#include "v2uvad/db/db.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace v2uvad::db {
namespace {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "t.db", Access::ReadWrite);
    ASSERT_TRUE(opened) << opened.error().text();
    conn_ = std::move(*opened);
    ASSERT_TRUE(conn_->exec("CREATE TABLE t(a, b);"));
  }

  int64_t count_rows() { return conn_->query_value<int64_t>("SELECT COUNT(*) FROM t").value().value(); }

  test_support::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

// Reads one value of the given SQL literal through the given C++ type.
template <typename T>
StoreResult<T> read_literal(Connection& conn, const std::string& literal) {
  auto stmt = conn.prepare_uncached("SELECT " + literal + " AS v");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return stmt->column<T>(0);
}

TEST_F(DbTest, ColumnReadsAcceptOnlyTheirOwnStorageClass) {
  struct Case {
    const char* literal;
    bool as_int, as_real, as_text, as_blob;
  };
  const Case cases[] = {
      {"42", true, false, false, false},    {"4.5", false, true, false, false},
      {"'42'", false, false, true, false},  {"x'2a'", false, false, false, true},
      {"NULL", false, false, false, false}, {"''", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(read_literal<int64_t>(*conn_, c.literal).has_value(), c.as_int);
    EXPECT_EQ(read_literal<double>(*conn_, c.literal).has_value(), c.as_real);
    EXPECT_EQ(read_literal<std::string>(*conn_, c.literal).has_value(), c.as_text);
    EXPECT_EQ(read_literal<std::vector<uint8_t>>(*conn_, c.literal).has_value(), c.as_blob);
    // An optional read accepts its own class and NULL, nothing else.
    bool is_null = std::string(c.literal) == "NULL";
    EXPECT_EQ(read_literal<std::optional<int64_t>>(*conn_, c.literal).has_value(), c.as_int || is_null);
    EXPECT_EQ(read_literal<std::optional<std::string>>(*conn_, c.literal).has_value(), c.as_text || is_null);
  }
}

TEST_F(DbTest, WrongStorageClassIsADatabaseErrorNamingTheColumn) {
  auto read = read_literal<int64_t>(*conn_, "'7'");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), StoreError::Kind::Db);
  EXPECT_EQ(read.error().message(), "column 0 (v) holds TEXT, expected INTEGER");
  EXPECT_EQ(read_literal<std::optional<std::string>>(*conn_, "NULL").value(), std::nullopt);
}

TEST_F(DbTest, EmptyTextAndEmptyBlobStayValuesNotNull) {
  auto insert = conn_->prepare("INSERT INTO t(a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(insert);
  std::string_view no_text;  // data() is null
  std::vector<uint8_t> no_bytes;
  ASSERT_TRUE(insert->bind_all(no_text, no_bytes));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(conn_->query_value<std::string>("SELECT typeof(a) || ',' || typeof(b) FROM t").value(), "text,blob");
  EXPECT_EQ(conn_->query_value<std::vector<uint8_t>>("SELECT b FROM t").value(), std::vector<uint8_t>{});
}

TEST_F(DbTest, ValuesRoundTripThroughBindsAndReads) {
  std::vector<uint8_t> bytes = {0, 1, 2, 255};
  std::array<uint8_t, 4> same = {0, 1, 2, 255};
  ASSERT_TRUE(conn_->execute("INSERT INTO t(a, b) VALUES (?1, ?2)", int64_t{-5}, bytes));
  EXPECT_EQ(conn_->query_value<int64_t>("SELECT COUNT(*) FROM t WHERE b = ?1", same).value(), 1);
  ASSERT_TRUE(conn_->execute("INSERT INTO t(a, b) VALUES (?1, ?2)", "héllo", std::optional<int64_t>{}));
  ASSERT_TRUE(conn_->execute("INSERT INTO t(a, b) VALUES (?1, ?2)", 2.5, uint32_t{4000000000u}));
  auto stmt = conn_->prepare("SELECT a, b FROM t ORDER BY rowid");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column<int64_t>(0).value(), -5);
  EXPECT_EQ(stmt->column<std::vector<uint8_t>>(1).value(), bytes);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column<std::string_view>(0).value(), "héllo");
  EXPECT_EQ(stmt->column<std::optional<int64_t>>(1).value(), std::nullopt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column<double>(0).value(), 2.5);
  EXPECT_EQ(stmt->column<int64_t>(1).value(), 4000000000);
  EXPECT_FALSE(stmt->step().value());
}

TEST_F(DbTest, BindRefusesWrongParameterCountAndUnsignedOverflow) {
  auto two = conn_->execute("INSERT INTO t(a, b) VALUES (?1, ?2)", int64_t{1});
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().message().find("takes 2 parameters, 1 given"), std::string::npos);
  auto big = conn_->execute("INSERT INTO t(a, b) VALUES (?1, ?2)", uint64_t{1} << 63, int64_t{0});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), StoreError::Kind::Db);
  EXPECT_EQ(count_rows(), 0);
}

TEST_F(DbTest, CachedStatementComesBackResetWithBindingsCleared) {
  const char* sql = "SELECT ?1";
  {
    auto stmt = conn_->prepare(sql);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_all(int64_t{9}));
    ASSERT_TRUE(stmt->step().value());  // left mid-result on purpose
    EXPECT_EQ(conn_->cached_statements(), 0u);
  }
  EXPECT_EQ(conn_->cached_statements(), 1u);
  auto again = conn_->prepare(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(conn_->cached_statements(), 0u) << "the cached statement is the one handed out";
  ASSERT_TRUE(again->step().value());
  EXPECT_EQ(again->column<std::optional<int64_t>>(0).value(), std::nullopt);
}

TEST_F(DbTest, TwoUsersOfOneTextGetTwoStatements) {
  auto first = conn_->prepare("SELECT ?1");
  auto second = conn_->prepare("SELECT ?1");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->handle(), second->handle());
}

TEST_F(DbTest, CacheKeepsAtMostItsLimitOfIdleStatements) {
  for (int i = 0; i < 40; ++i) {
    auto stmt = conn_->prepare(fmt::format("SELECT {}", i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(conn_->cached_statements(), Connection::kStatementCacheSize);
  auto uncached = conn_->prepare_uncached("SELECT 'once'");
  ASSERT_TRUE(uncached);
  uncached = Statement();
  EXPECT_EQ(conn_->cached_statements(), Connection::kStatementCacheSize);
}

TEST_F(DbTest, PrepareRefusesSeveralStatementsAndBadSql) {
  auto two = conn_->prepare("DELETE FROM t; DROP TABLE t");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), StoreError::Kind::Db);
  EXPECT_TRUE(conn_->prepare("SELECT 1;  \n"));
  auto bad = conn_->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("syntax error"), std::string::npos);
  EXPECT_TRUE(conn_->query_value<int64_t>("SELECT COUNT(*) FROM t"));
}

TEST_F(DbTest, ConstraintFailureCarriesSqliteMessage) {
  ASSERT_TRUE(conn_->exec("CREATE TABLE u(k TEXT PRIMARY KEY);"));
  ASSERT_TRUE(conn_->execute("INSERT INTO u VALUES (?1)", "x"));
  auto dup = conn_->execute("INSERT INTO u VALUES (?1)", "x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "database: UNIQUE constraint failed: u.k");
}

TEST_F(DbTest, TransactionCommitsOnSuccessAndRollsBackOnFailure) {
  auto ok = in_transaction(*conn_, [&]() -> StoreResult<int> {
    if (auto r = conn_->execute("INSERT INTO t(a) VALUES (1)"); !r) return std::unexpected(r.error());
    return 7;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(count_rows(), 1);

  auto failed = in_transaction(*conn_, [&]() -> StoreResult<void> {
    if (auto r = conn_->execute("INSERT INTO t(a) VALUES (2)"); !r) return std::unexpected(r.error());
    return std::unexpected(StoreError::db("boom"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "boom");
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(count_rows(), 1);

  {
    auto tx = Transaction::begin(*conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_->execute("INSERT INTO t(a) VALUES (3)"));
  }  // dropped without commit
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(DbTest, FailedCommitRollsBack) {
  ASSERT_TRUE(conn_->exec("PRAGMA foreign_keys = ON;"
                          "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                          "CREATE TABLE c(pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  // The deferred key is checked only at COMMIT, which then fails and leaves the transaction open.
  auto result = in_transaction(*conn_, [&]() -> StoreResult<void> {
    auto r = conn_->execute("INSERT INTO c(pid) VALUES (?1)", 5);
    if (!r) return std::unexpected(r.error());
    return {};
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn_->in_transaction());
  EXPECT_EQ(conn_->query_value<int64_t>("SELECT COUNT(*) FROM c").value(), 0);
}

TEST_F(DbTest, NestedBeginIsAnError) {
  auto outer = Transaction::begin(*conn_);
  ASSERT_TRUE(outer);
  auto inner = Transaction::begin(*conn_);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().kind(), StoreError::Kind::Db);
  EXPECT_TRUE(outer->commit());
}

TEST(DbOpenTest, PathWithNulOrInvalidUtf8IsRefused) {
  test_support::TempDir dir;
  std::string with_nul = (dir.path() / "a").string() + std::string(1, '\0') + "b.db";
  auto nul = Connection::open(std::filesystem::path(with_nul), Access::ReadWrite);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "database path holds a NUL character");
#ifdef _WIN32
  // Narrow names are read in the ANSI code page there; a lone surrogate is the invalid name.
  auto bad = Connection::open(dir.path() / std::wstring{wchar_t(0xD800), L'.', L'd', L'b'}, Access::ReadWrite);
#else
  auto bad = Connection::open(dir.path() / "\xff\xfe.db", Access::ReadWrite);
#endif
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "database path is not valid Unicode");
}

TEST(DbOpenTest, ReadOnlyOpenOfMissingFileFails) {
  test_support::TempDir dir;
  auto opened = Connection::open(dir.path() / "missing.db", Access::ReadOnly);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), StoreError::Kind::Db);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.db"));
}

TEST(DbOpenTest, RelativeNameLookingLikeAUriIsAPlainFile) {
  test_support::TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // As a URI this would be a memory database and nothing would reach the disk.
    auto opened = Connection::open("file:x.db?mode=memory", Access::ReadWrite);
#ifdef _WIN32
    // No file name holds ':' or '?' there, so the open fails instead.
    EXPECT_FALSE(opened);
  }
  std::filesystem::current_path(old);
#else
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE((*opened)->exec("CREATE TABLE k(v);"));
  }
  std::filesystem::current_path(old);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:x.db?mode=memory"));
#endif
}

}  // namespace
}  // namespace v2uvad::db

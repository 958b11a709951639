#pragma once
// db/, what the store keeps on disk beside its search index: the SQLite
// connection layer (here), the schema (store_schema.h), the checkpoints of
// the write-ahead log (checkpoint.h) and the content-addressed blob files
// (blobs.h). Below the index and the search: it knows no clip beyond its row.
//
// The store's thin owning layer over the SQLite C API: connections, prepared
// statements with positional parameters ?1..?N, a cache of prepared
// statements per connection, transactions, and column reads that check the
// value's storage class.
//
// Promises:
//  (1) Every failure is a `StoreError::Db` with SQLite's message; nothing
//      throws.
//  (2) A column read succeeds only when the value's storage class is the one
//      asked for (NULL only through `std::optional`); SQLite's silent
//      conversions never happen. All reads pass through `Statement::expect`.
//  (3) A statement that goes back to its connection's cache is reset and its
//      bindings are cleared, so the next user starts from a clean statement.
//  (4) A `Transaction` that is dropped without a successful commit is rolled
//      back.
//
// Threads: a connection is opened with SQLITE_OPEN_NOMUTEX, so a connection
// and its statements are used by one thread at a time; the store's locks
// decide which. Lifetimes: every `Statement` and `Transaction` must be
// dropped before the `Connection` it came from.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "v2uvad/common/error.h"

namespace v2uvad::db {

class Connection;

enum class Access {
  ReadWrite,  // read-write, creating the file when it is missing
  ReadOnly,
};

// How a column is read: one specialization per C++ type, naming the storage
// class it accepts and reading the value once that class is checked.
template <typename T>
struct ColumnRead;

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Column types that point into the statement's current row.
template <typename T>
inline constexpr bool kIsView = std::is_same_v<T, std::string_view> || std::is_same_v<T, std::span<const uint8_t>>;
template <typename T>
inline constexpr bool kIsView<std::optional<T>> = kIsView<T>;

// One prepared statement, borrowed from its connection. Dropping it resets
// it, clears its bindings and returns it to the cache (or finalizes it when
// it was prepared uncached or the cache is full).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds ?1..?N from the arguments in order; the count must match the
  // statement's parameters.
  template <typename... Args>
  StoreResult<void> bind_all(const Args&... args);

  // Binds one parameter; `index` counts from 1. An empty text or blob binds
  // an empty value, not NULL.
  StoreResult<void> bind(int index, std::nullptr_t);
  StoreResult<void> bind(int index, int64_t value);
  StoreResult<void> bind(int index, double value);
  StoreResult<void> bind(int index, std::string_view text);
  StoreResult<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  StoreResult<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  StoreResult<void> bind(int index, std::span<const uint8_t> blob);
  StoreResult<void> bind(int index, std::span<const std::byte> blob);
  StoreResult<void> bind(int index, const std::vector<uint8_t>& blob) {
    return bind(index, std::span<const uint8_t>(blob));
  }
  template <typename I>
    requires std::is_integral_v<I>
  StoreResult<void> bind(int index, I value);
  template <typename T>
  StoreResult<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Runs the statement to its next row: true for a row, false when done.
  StoreResult<bool> step();
  // Steps until the statement is done, ignoring any rows.
  StoreResult<void> run();

  // Reads column `col` (from 0) of the current row as `T`: int64_t, double,
  // std::string, std::string_view (TEXT), std::vector<uint8_t>,
  // std::span<const uint8_t> (BLOB), or std::optional of any of them, which
  // also accepts NULL. Views stay valid until the next step or reset.
  template <typename T>
  StoreResult<T> column(int col) const;

  // The gate of every column read: succeeds when the value's storage class is
  // `want` (an SQLITE_* type code) and returns true; returns false for NULL
  // when `null_ok`; any other class is an error naming the column.
  StoreResult<bool> expect(int col, int want, bool null_ok) const;

  int column_count() const;
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string cache_key, bool cached);
  StoreResult<void> check(int rc) const;
  void release();

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string cache_key_;
  bool cached_ = false;
};

// One database connection, owning its sqlite3 handle and its statement cache.
// Not movable, so statements can point back at it; held by unique_ptr.
class Connection {
 public:
  // Idle prepared statements kept per connection.
  static constexpr size_t kStatementCacheSize = 16;

  // Opens the database file at `path` with SQLITE_OPEN_URI and
  // SQLITE_OPEN_NOMUTEX. The path must be valid Unicode without NUL
  // characters. It is made absolute first, so that a relative name that
  // starts with "file:" is never read as a URI.
  static StoreResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path, Access access);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  StoreResult<void> set_busy_timeout(int ms);

  // Forces the pages written to the main database file to disk, as a
  // checkpoint does once it has caught up with the log.
  StoreResult<void> sync_database_file();

  // Runs a batch of statements that take no parameters; rows are discarded.
  StoreResult<void> exec(std::string_view sql);

  // Prepares one statement, reusing an idle cached one for the same text.
  // The text must hold exactly one statement.
  StoreResult<Statement> prepare(std::string_view sql);
  // Prepares a statement that is finalized when dropped: for SQL whose text
  // varies from call to call and would only churn the cache.
  StoreResult<Statement> prepare_uncached(std::string_view sql);

  // Prepares (cached), binds ?1..?N, runs to the end; returns the rows changed.
  template <typename... Args>
  StoreResult<int64_t> execute(std::string_view sql, const Args&... args);

  // The first column of the first row as `T`, or nullopt when there is no row.
  template <typename T, typename... Args>
  StoreResult<std::optional<T>> query_value(std::string_view sql, const Args&... args);

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;
  size_t cached_statements() const { return cache_.size(); }
  sqlite3* handle() const { return db_; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : db_(db) {}
  StoreResult<Statement> prepare_impl(std::string_view sql, bool cached);
  void give_back(std::string key, sqlite3_stmt* stmt);

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt;
  };

  sqlite3* db_;
  std::vector<Cached> cache_;  // least recently returned first
  size_t borrowed_ = 0;        // statements handed out and not yet dropped
};

// A write transaction on one connection: "BEGIN IMMEDIATE" at `begin`,
// "COMMIT" at `commit`, "ROLLBACK" when dropped while still open (a failed
// body or a failed commit). The write lock is taken at the start, where the
// busy timeout waits out another connection's writer: a transaction that
// read first would be refused the lock at once, whatever the timeout.
class Transaction {
 public:
  static StoreResult<Transaction> begin(Connection& conn);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // Commits; on failure the transaction is rolled back and the error returned.
  StoreResult<void> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  void rollback();
  Connection* conn_;
};

// Runs `body` (returning StoreResult<T>) inside a transaction: commits when
// it succeeds, rolls back and passes its error on when it fails.
template <typename F>
auto in_transaction(Connection& conn, F&& body) -> decltype(body()) {
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto result = body();
  if (!result) return result;
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  return result;
}

// ---- implementation of the templates ---------------------------------------

template <>
struct ColumnRead<int64_t> {
  static constexpr int kType = SQLITE_INTEGER;
  static int64_t read(sqlite3_stmt* s, int col) { return sqlite3_column_int64(s, col); }
};
template <>
struct ColumnRead<double> {
  static constexpr int kType = SQLITE_FLOAT;
  static double read(sqlite3_stmt* s, int col) { return sqlite3_column_double(s, col); }
};
template <>
struct ColumnRead<std::string_view> {
  static constexpr int kType = SQLITE_TEXT;
  static std::string_view read(sqlite3_stmt* s, int col) {
    const unsigned char* p = sqlite3_column_text(s, col);
    int n = sqlite3_column_bytes(s, col);
    if (p == nullptr || n <= 0) return {};
    return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
  }
};
template <>
struct ColumnRead<std::string> {
  static constexpr int kType = SQLITE_TEXT;
  static std::string read(sqlite3_stmt* s, int col) { return std::string(ColumnRead<std::string_view>::read(s, col)); }
};
template <>
struct ColumnRead<std::span<const uint8_t>> {
  static constexpr int kType = SQLITE_BLOB;
  static std::span<const uint8_t> read(sqlite3_stmt* s, int col) {
    const void* p = sqlite3_column_blob(s, col);
    int n = sqlite3_column_bytes(s, col);
    if (p == nullptr || n <= 0) return {};
    return {static_cast<const uint8_t*>(p), static_cast<size_t>(n)};
  }
};
template <>
struct ColumnRead<std::vector<uint8_t>> {
  static constexpr int kType = SQLITE_BLOB;
  static std::vector<uint8_t> read(sqlite3_stmt* s, int col) {
    auto bytes = ColumnRead<std::span<const uint8_t>>::read(s, col);
    return {bytes.begin(), bytes.end()};
  }
};

template <typename T>
StoreResult<T> Statement::column(int col) const {
  if constexpr (kIsOptional<T>) {
    using Inner = typename T::value_type;
    auto present = expect(col, ColumnRead<Inner>::kType, true);
    if (!present) return std::unexpected(std::move(present.error()));
    if (!*present) return T{};
    return T{ColumnRead<Inner>::read(stmt_, col)};
  } else {
    auto present = expect(col, ColumnRead<T>::kType, false);
    if (!present) return std::unexpected(std::move(present.error()));
    return ColumnRead<T>::read(stmt_, col);
  }
}

template <typename I>
  requires std::is_integral_v<I>
StoreResult<void> Statement::bind(int index, I value) {
  if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(int64_t)) {
    if (value > static_cast<I>(INT64_MAX)) {
      return std::unexpected(StoreError::db(fmt::format("parameter {} out of range: {}", index, value)));
    }
  }
  return bind(index, static_cast<int64_t>(value));
}

template <typename... Args>
StoreResult<void> Statement::bind_all(const Args&... args) {
  int wanted = sqlite3_bind_parameter_count(stmt_);
  if (wanted != static_cast<int>(sizeof...(Args))) {
    return std::unexpected(StoreError::db(
        fmt::format("statement takes {} parameters, {} given: {}", wanted, sizeof...(Args), sqlite3_sql(stmt_))));
  }
  StoreResult<void> result;
  int index = 0;
  // Stops at the first failure: later binds are skipped once `result` holds an error.
  ((result = result ? bind(++index, args) : result), ...);
  return result;
}

template <typename... Args>
StoreResult<int64_t> Connection::execute(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  return changes();
}

template <typename T, typename... Args>
StoreResult<std::optional<T>> Connection::query_value(std::string_view sql, const Args&... args) {
  static_assert(!kIsView<T>, "the statement is gone when query_value returns: read an owning type");
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return std::unexpected(std::move(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<T>{};
  auto value = stmt->column<T>(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>{std::move(*value)};
}

}  // namespace v2uvad::db

/*
 * Implements the SQLite layer the store talks through, and sorts SQLite and file errors into a few
 * causes. A connection compiles SQL or takes an idle statement from its cache and lends it out;
 * dropping the statement sends it back through `release` and `give_back`. The two share the
 * `borrowed_` count, which must be zero again before the connection is destroyed. A transaction is
 * itself built from cached BEGIN, COMMIT and ROLLBACK statements, and it consults SQLite's own
 * autocommit state before rolling back.
 */
#include "v2uvad/db/db.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace v2uvad {

// Prefers the code and message held by the connection over `code`, so it must run before another
// call on that connection replaces them. `conn` may be null, as after an open that ran out of
// memory; then the generic text for `code` is used.
StoreError StoreError::from_db(sqlite3* conn, int code) {
  // The connection's message is more precise ("UNIQUE constraint failed: ..."),
  // but only when it describes a failure at all.
  if (conn != nullptr && sqlite3_errcode(conn) != SQLITE_OK) return db(sqlite3_errmsg(conn), sqlite3_errcode(conn));
  return db(sqlite3_errstr(code), code);
}

// A cause set explicitly wins; otherwise it is derived from the SQLite code or the system error
// code, depending on the kind.
StoreError::Cause StoreError::cause() const {
  if (own_cause_ != Cause::Other) return own_cause_;
  if (kind_ == Kind::Db) {
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, SQLITE_BUSY. Without the mask extended codes would end up as Other.
    switch (sqlite_code_ & 0xFF) {
      case SQLITE_FULL: return Cause::DiskFull;
      case SQLITE_BUSY:
      case SQLITE_LOCKED: return Cause::Locked;
      case SQLITE_READONLY:
      case SQLITE_PERM: return Cause::NoAccess;
      case SQLITE_CORRUPT:
      case SQLITE_NOTADB: return Cause::Damaged;
    }
    return Cause::Other;
  }
  if (kind_ != Kind::Io) return Cause::Other;
#ifdef _WIN32
  // The file layer's Win32 codes: ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL,
  // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT.
  if (code_.category() == std::system_category()) {
    switch (code_.value()) {
      case 112:
      case 39: return Cause::DiskFull;
      case 5:
      case 19: return Cause::NoAccess;
    }
  }
#else
  // `std::errc` has no entry for an exceeded quota, so the raw value is compared within its
  // category.
  if (code_.category() == std::generic_category() && code_.value() == EDQUOT) return Cause::DiskFull;
#endif
  // Comparing with `std::errc` goes through the category's mapping to portable conditions, so
  // system codes match here as well as generic ones.
  if (code_ == std::errc::no_space_on_device) return Cause::DiskFull;
  if (code_ == std::errc::permission_denied || code_ == std::errc::read_only_file_system ||
      code_ == std::errc::operation_not_permitted) {
    return Cause::NoAccess;
  }
  return Cause::Other;
}

namespace db {
namespace {

std::unexpected<StoreError> db_error(std::string text) { return std::unexpected(StoreError::db(std::move(text))); }

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
  }
  return "unknown";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // `i` is below the size here, so the subtraction cannot wrap; a sequence cut off by the end of
    // the text is refused before its bytes are read.
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and then
      // 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that length; entries 0 and 1
    // are just fillers. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Decides whether the text after the first statement is harmless. A trailing SQL comment is not
// skipped, so it counts as further text.
bool only_separators(std::string_view rest) {
  for (char c : rest) {
    if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

// ---- Statement --------------------------------------------------------------

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, std::string cache_key, bool cached)
    : conn_(conn), stmt_(stmt), cache_key_(std::move(cache_key)), cached_(cached) {}

// The loan moves with the pointers, so `borrowed_` stays as it is; the emptied source releases
// nothing when it is destroyed.
Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far goes back first, or it would leak and its connection would count
    // it as borrowed for good.
    release();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    cached_ = other.cached_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  // Default-constructed, moved-from and already released statements end here, which makes a second
  // call harmless.
  if (stmt_ == nullptr) return;
  // Resetting ends the execution, so an unfinished read no longer holds its locks. Its return code
  // only repeats the failure of the last step. Bindings survive a reset and need the separate
  // clear.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  --conn_->borrowed_;
  if (cached_) {
    conn_->give_back(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  conn_ = nullptr;
}

StoreResult<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(StoreError::from_db(conn_->db_, rc));
}

StoreResult<void> Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(stmt_, index)); }

StoreResult<void> Statement::bind(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

StoreResult<void> Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

StoreResult<void> Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay an empty TEXT.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement is stepped.
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

StoreResult<void> Statement::bind(int index, std::span<const uint8_t> blob) {
  // sqlite3_bind_blob with no bytes binds NULL; an empty blob must stay a BLOB.
  if (blob.empty()) return check(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

StoreResult<void> Statement::bind(int index, std::span<const std::byte> blob) {
  return bind(index, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
}

StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(StoreError::from_db(conn_->db_, rc));
}

StoreResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The column type is checked before the value is read, because a read can convert the value and
// blur its type. An integer 3 read as a double is therefore an error, not 3.0.
StoreResult<bool> Statement::expect(int col, int want, bool null_ok) const {
  if (col < 0 || col >= sqlite3_column_count(stmt_)) {
    return db_error(fmt::format("column {} out of range in: {}", col, sqlite3_sql(stmt_)));
  }
  int actual = sqlite3_column_type(stmt_, col);
  if (actual == want) return true;
  if (actual == SQLITE_NULL && null_ok) return false;
  const char* name = sqlite3_column_name(stmt_, col);
  return db_error(fmt::format("column {} ({}) holds {}, expected {}", col, name != nullptr ? name : "?",
                              type_name(actual), type_name(want)));
}

// ---- Connection -------------------------------------------------------------

StoreResult<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, Access access) {
  // The name is passed on as a C string, which would end at the NUL and open a different file.
  if (path.native().find(std::filesystem::path::value_type{0}) != std::filesystem::path::string_type::npos) {
    return db_error("database path holds a NUL character");
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return db_error(fmt::format("cannot resolve database path: {}", ec.message()));
  std::string name;
  try {
    std::u8string utf8 = absolute.u8string();
    name.assign(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return db_error("database path is not valid Unicode");
  }
  // Where native paths are plain bytes, `u8string` passes them through unchecked, so the encoding
  // is verified here.
  if (!valid_utf8(name)) return db_error("database path is not valid Unicode");

  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= access == Access::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error is built first because the message belongs to the handle closed next.
    StoreError error = StoreError::from_db(handle, rc);
    sqlite3_close(handle);  // a failed open still allocates a handle (unless out of memory)
    return std::unexpected(std::move(error));
  }
  return std::unique_ptr<Connection>(new Connection(handle));
}

Connection::~Connection() {
  if (borrowed_ != 0) {
    // A statement still points at this connection; letting it go on would be a use after free.
    std::fprintf(stderr, "db: connection dropped with %zu statements in use\n", borrowed_);
    std::abort();
  }
  // `sqlite3_close` refuses to close a connection that still has unfinalized statements, so the
  // idle ones go first.
  for (Cached& c : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  sqlite3_close(db_);
}

StoreResult<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_db(db_, rc));
  return {};
}

StoreResult<void> Connection::sync_database_file() {
  sqlite3_file* file = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_db(db_, rc));
  // A connection that has not read the database yet has no file open.
  if (file == nullptr || file->pMethods == nullptr) return {};
  rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL | SQLITE_SYNC_DATAONLY);
  // The sync calls the file layer directly and leaves the connection's error state alone, so the
  // error is built from `rc` instead of `from_db`.
  if (rc != SQLITE_OK) return std::unexpected(StoreError::db("cannot force the database file to disk", rc));
  return {};
}

StoreResult<void> Connection::exec(std::string_view sql) {
  // `sqlite3_exec` needs a terminating NUL, which a string view does not promise.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  StoreError error = message != nullptr ? StoreError::db(message, rc) : StoreError::from_db(db_, rc);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

StoreResult<Statement> Connection::prepare(std::string_view sql) { return prepare_impl(sql, true); }

StoreResult<Statement> Connection::prepare_uncached(std::string_view sql) { return prepare_impl(sql, false); }

StoreResult<Statement> Connection::prepare_impl(std::string_view sql, bool cached) {
  if (cached) {
    // Newest first: a statement returned a moment ago is likely the one wanted again.
    for (auto it = cache_.rbegin(); it != cache_.rend(); ++it) {
      if (it->sql == sql) {
        sqlite3_stmt* stmt = it->stmt;
        // `base()` of a reverse iterator points one past its element, hence the `next`: with three
        // entries and a match on the newest, `it.base()` is the end and `next(it).base()` is index
        // 2. Once removed, the statement cannot be lent twice; a second request for the same text
        // meanwhile compiles another.
        cache_.erase(std::next(it).base());
        ++borrowed_;
        return Statement(this, stmt, std::string(sql), true);
      }
    }
  }
  if (sql.size() > static_cast<size_t>(INT_MAX)) return db_error("statement text too long");
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), cached ? SQLITE_PREPARE_PERSISTENT : 0,
                              &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(StoreError::from_db(db_, rc));
  // SQLite reports success with no statement for text that is blank or only a comment.
  if (stmt == nullptr) return db_error("empty statement");
  // `tail` points just past the first statement: for "SELECT 1; SELECT 2" `used` is 9, and the
  // rest is refused rather than silently ignored.
  size_t used = static_cast<size_t>(tail - sql.data());
  if (!only_separators(sql.substr(used))) {
    sqlite3_finalize(stmt);
    return db_error(fmt::format("more than one statement in: {}", sql));
  }
  ++borrowed_;
  return Statement(this, stmt, cached ? std::string(sql) : std::string(), cached);
}

// Takes ownership of `stmt`. The newest sits at the back, so a 17th entry makes the front one,
// idle the longest, be finalized.
void Connection::give_back(std::string key, sqlite3_stmt* stmt) {
  cache_.push_back({std::move(key), stmt});
  if (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Counts the rows of the latest completed INSERT, UPDATE or DELETE; other statements, such as a
// SELECT, leave the earlier number in place.
int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ------------------------------------------------------------

StoreResult<Transaction> Transaction::begin(Connection& conn) {
  auto stmt = conn.prepare("BEGIN IMMEDIATE");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto ran = stmt->run(); !ran) return std::unexpected(std::move(ran.error()));
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_ != nullptr) rollback();
}

StoreResult<void> Transaction::commit() {
  if (conn_ == nullptr) return db_error("transaction already finished");
  StoreResult<void> result;
  {
    // The inner scope drops the COMMIT statement, and so resets it, before any rollback is run on
    // the same connection.
    auto stmt = conn_->prepare("COMMIT");
    result = stmt ? stmt->run() : std::unexpected(std::move(stmt.error()));
  }
  if (!result) {
    rollback();
    return result;
  }
  // Clearing the pointer keeps the destructor from rolling back and makes a second `commit` an
  // error.
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  // SQLite ends the transaction by itself after some errors (a full disk, for one);
  // a ROLLBACK then would only fail.
  if (conn_->in_transaction()) {
    // The result is dropped: the destructor has nobody to report to, and `commit` returns its own
    // error.
    if (auto stmt = conn_->prepare("ROLLBACK")) (void)stmt->run();
  }
  conn_ = nullptr;
}

}  // namespace db
}  // namespace v2uvad

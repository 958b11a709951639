#pragma once
// common/, the ground of the core library: the store's error (here), the
// kinds of clip (kind.h), content hashes (hash.h), the names of a data
// folder's files (data_folder.h) and the stack of the background threads
// (background.h). Values and pure functions; it includes no other module.
//
// The store's error: what every store and search operation returns on
// failure. `Db` carries a database error's text (and a few texts of the
// store's own), `Io` an operating-system error, `Image` the image helpers'
// messages, `NotFound` the id of a clip that has no row.

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

struct sqlite3;

namespace v2uvad {

class StoreError {
 public:
  enum class Kind { Db, Io, Image, NotFound };

  // What stopped a write, as far as the user can do something about it.
  enum class Cause {
    Other,
    DiskFull,  // no space left (or the user's quota is spent)
    Locked,    // another connection held the database past the busy timeout
    NoAccess,  // the database or a file beside it may not be written
    Damaged,   // the database file is corrupt or is no SQLite database
    NewerSchema,  // the database was made by a newer version of the program
  };

  // `sqlite_code` is the result code of the failed SQLite call, 0 for the
  // store's own texts.
  static StoreError db(std::string text, int sqlite_code = 0) {
    return StoreError(Kind::Db, std::move(text), {}, 0, sqlite_code);
  }
  static StoreError io(std::error_code code) { return StoreError(Kind::Io, {}, code, 0, 0); }
  static StoreError image(std::string text) { return StoreError(Kind::Image, std::move(text), {}, 0, 0); }
  static StoreError not_found(int64_t id) { return StoreError(Kind::NotFound, {}, {}, id, 0); }
  // `Db` for a database whose schema a newer build wrote: `NewerSchema`.
  static StoreError newer_schema(std::string text) {
    StoreError e = db(std::move(text));
    e.own_cause_ = Cause::NewerSchema;
    return e;
  }
  // A database error as `Db`: SQLite's message for the last failed call on
  // `conn`, or the generic text of `code` when there is no connection (an
  // open that could not allocate one). Defined with the SQLite layer (db.cpp),
  // as is `cause`.
  static StoreError from_db(sqlite3* conn, int code);

  Cause cause() const;

  Kind kind() const { return kind_; }
  // The payload text of `Db` and `Image`; empty otherwise.
  const std::string& message() const { return text_; }
  // The payload of `Io`.
  std::error_code io_code() const { return code_; }
  // The payload of `NotFound`.
  int64_t clip_id() const { return id_; }

  // "database: {}", "io: {}", "image: {}", "clip {} not found".
  std::string text() const {
    switch (kind_) {
      case Kind::Db: return fmt::format("database: {}", text_);
      case Kind::Io: return fmt::format("io: {}", code_.message());
      case Kind::Image: return fmt::format("image: {}", text_);
      case Kind::NotFound: return fmt::format("clip {} not found", id_);
    }
    return {};
  }

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreError(Kind kind, std::string text, std::error_code code, int64_t id, int sqlite_code)
      : kind_(kind), text_(std::move(text)), code_(code), id_(id), sqlite_code_(sqlite_code) {}

  Kind kind_;
  std::string text_;
  std::error_code code_;
  int64_t id_;
  int sqlite_code_;
  Cause own_cause_ = Cause::Other;  // a cause the store itself found
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

inline std::unexpected<StoreError> io_error(std::error_code code) {
  return std::unexpected(StoreError::io(code));
}

// A failed result's error, passed on as the caller's own. REQUIRES: !result.
template <typename T>
std::unexpected<StoreError> fail(StoreResult<T>& result) {
  return std::unexpected(std::move(result.error()));
}

}  // namespace v2uvad

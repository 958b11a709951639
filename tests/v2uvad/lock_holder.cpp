// Another program that holds roziv.db's write lock, as a backup tool or a
// database browser may: it opens the database, takes the write lock ("BEGIN
// IMMEDIATE", waiting up to 5 s for a writer of the store), writes "locked"
// to standard output, holds the lock for the given milliseconds, ends the
// transaction and writes "released". With 0 it holds until it is killed.
//
// Usage: lock_holder <database> <milliseconds>

#include <sqlite3.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
#ifdef _WIN32
  _setmode(1, _O_BINARY);  // lines end in "\n" alone, as the parent splits them
#endif
  const long hold_ms = std::strtol(argv[2], nullptr, 10);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "begin: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  say("locked");
  if (hold_ms <= 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  say("released");
  sqlite3_close(db);
  return 0;
}

// Exact search on the generated history of bench_history.h against what a user would
// pick instead: (a) a naive memmem scan over the same normalized texts (the
// index's own, read in place), newest first, and (b) an SQLite FTS5 table
// with the trigram tokenizer holding the same texts, with the clip's kind as
// an indexed column.
//
// Every side wants the same number of matches: the 201 newest (what the
// search collects for a first page of 200). For each query class the table
// gives the exact pass alone (search_exact) beside the whole search as the
// window runs it (search_blocking, which adds the typo pass when fewer than
// three clips match), then the two baselines: median wall time and median
// CPU time per query in milliseconds (the search uses its scan pool, the
// baselines one thread), the hits, the ratios naive/exact and fts/exact at
// the median wall time, and the one-minute load average when the row ended.
//
// The prefix classes are what the search sees while a word is typed: its
// first one, two and three letters, for the starts of common words and for
// rare starts ("z" stands in 4 clips, "y" in none). The trigram tokenizer
// matches no row for a string of fewer than three characters, so the FTS5
// side looks such a word up with LIKE, as an application on it would.
//
// Sizes: --clips=10000,100000,300000 (the default), else ROZIV_BENCH_CLIPS;
// --class=TEXT runs only the classes whose name holds TEXT.
// Each store (bench_history.h) and FTS5 database is built once into the
// history cache folder and reused while its stamp matches the builder's.

#include <sqlite3.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_history.h"
#include "v2uvad/search/scan.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/text/normalize.h"

namespace {

namespace fs = std::filesystem;
using namespace v2uvad;
using Clock = std::chrono::steady_clock;

using namespace bench;

constexpr int kFtsStampVersion = 2;
const size_t kWant = scan_want(0, 0);  // 201: what the search collects for a first page
constexpr const char* kNone = "zzqxjvkwy";

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench_search: {}\n", what);
  std::exit(1);
}

void sql(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) die(fmt::format("sqlite: {}", err ? err : "?"));
}

// The kind is a column of its own, a token of at least three letters so the
// trigram tokenizer indexes it: a filter on it is an index lookup.
const char* kind_token(bool link) { return link ? "kindlink" : "kindother"; }

// The history's texts, normalized as the index holds them, made again from the seed.
void build_fts(const fs::path& path, uint32_t clips) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("fts open");
  sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  sql(db, "CREATE VIRTUAL TABLE t USING fts5(body, kind, tokenize='trigram')");
  sql(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body, kind) VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
  HistoryTexts texts(clips);
  std::string normalized;
  for (int64_t id = 1; auto next = texts.next(); ++id) {
    normalized = normalize(next->text);
    sqlite3_bind_int64(ins, 1, id);
    sqlite3_bind_text(ins, 2, normalized.data(), static_cast<int>(normalized.size()), SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, kind_token(next->link), -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sql(db, "COMMIT");
  sql(db, "INSERT INTO t(t) VALUES ('optimize')");
  sqlite3_close(db);
}

struct QueryClass {
  std::string name;
  std::string query;
  bool link_only = false;
};

std::vector<std::string> words_of(const std::string& q) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < q.size()) {
    size_t e = q.find(' ', p);
    if (e == std::string::npos) e = q.size();
    if (e > p) out.push_back(q.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// Newest first, every word somewhere in the text, up to kWant matches.
// REQUIRES: the index read lock is held.
size_t naive(const SearchIndex& index, const std::vector<std::string>& words, bool link_only) {
  size_t found = 0;
  const auto& items = index.items();
  for (size_t i = items.size(); i-- > 0 && found < kWant;) {
    const ItemRecord& r = items[i];
    if (r.dead() || (link_only && r.kind != static_cast<uint8_t>(ClipKind::Link))) continue;
    const std::string_view t = index.text(r);
    bool all = true;
    for (const auto& w : words) {
      if (!memmem(t.data(), t.size(), w.data(), w.size())) {
        all = false;
        break;
      }
    }
    found += all ? 1 : 0;
  }
  return found;
}

// Words shorter than a trigram, which MATCH cannot find.
bool too_short_to_match(const std::string& word) {
  size_t chars = 0;
  for (unsigned char c : word) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  return chars < 3;
}

// One prepared statement per class, as an application would keep it.
class FtsQuery {
 public:
  FtsQuery(sqlite3* db, const std::vector<std::string>& words, bool link_only) {
    std::string match;
    std::vector<std::string> likes;
    for (const auto& w : words) {
      if (too_short_to_match(w)) {
        likes.push_back(fmt::format("%{}%", w));
      } else {
        match += fmt::format("{}body:\"{}\"", match.empty() ? "" : " AND ", w);
      }
    }
    if (link_only) match += fmt::format("{}kind:\"{}\"", match.empty() ? "" : " AND ", kind_token(true));
    std::string where;
    if (!match.empty()) where = "t MATCH ?1";
    for (size_t i = 0; i < likes.size(); ++i) {
      where += fmt::format("{}body LIKE ?{}", where.empty() ? "" : " AND ", i + 2);
    }
    const std::string text = fmt::format("SELECT rowid FROM t {}{} ORDER BY rowid DESC LIMIT {}",
                                         where.empty() ? "" : "WHERE ", where, kWant);
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    if (!match.empty()) sqlite3_bind_text(stmt_, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    for (size_t i = 0; i < likes.size(); ++i) {
      sqlite3_bind_text(stmt_, static_cast<int>(i + 2), likes[i].c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  ~FtsQuery() { sqlite3_finalize(stmt_); }
  FtsQuery(const FtsQuery&) = delete;
  FtsQuery& operator=(const FtsQuery&) = delete;

  size_t run() {
    size_t n = 0;
    while (sqlite3_step(stmt_) == SQLITE_ROW) ++n;
    sqlite3_reset(stmt_);
    return n;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  double wall = 0, wall_p99 = 0, cpu = 0;  // medians, and the wall time's 99th percentile
  size_t hits = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `runs` runs, fewer for a side slow enough that they would take more
// than about ten seconds (at least three).
Timing time_runs(int runs, const std::function<size_t()>& fn) {
  std::vector<double> wall, cpu;
  Timing t;
  const auto w0 = Clock::now();
  t.hits = fn();  // warm
  const double warm_ms = std::chrono::duration<double, std::milli>(Clock::now() - w0).count();
  if (warm_ms > 0) runs = std::clamp(static_cast<int>(10'000 / warm_ms), std::min(runs, 3), runs);
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    t.hits = fn();
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu.push_back(cpu_ms() - c0);
  }
  t.wall = median(wall);
  t.cpu = median(cpu);
  std::sort(wall.begin(), wall.end());
  t.wall_p99 = wall[std::min(wall.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(wall.size() - 1) + 0.5))];
  return t;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a.empty() ? "?" : fmt::format("{} {} {}", a, b, c);
}

std::string load1() {
  std::ifstream in("/proc/loadavg");
  std::string a;
  in >> a;
  return a.empty() ? "?" : a;
}

std::vector<uint32_t> sizes_from(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--clips=")) setenv("ROZIV_BENCH_CLIPS", argv[i] + 8, 1);
  }
  return history_sizes("10000,100000,300000");
}

// --class=TEXT keeps the classes whose name contains TEXT.
std::string class_filter(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--class=")) return argv[i] + 8;
  }
  return {};
}

void run_size(const fs::path& cache_root, uint32_t clips, const std::string& only) {
  auto t0 = Clock::now();
  const fs::path store_dir = history_store(cache_root, clips);
  fmt::print("\nhistory: {} clips, ready in {:.1f} s\n", clips, std::chrono::duration<double>(Clock::now() - t0).count());

  const fs::path fts = store_dir.parent_path() / "fts.db";
  const std::string stamp_text = fmt::format("fts v{} seed {} clips {}", kFtsStampVersion, kHistorySeed, clips);
  std::string stamp;
  if (std::ifstream in(store_dir.parent_path() / "fts.stamp"); in) std::getline(in, stamp);
  if (stamp != stamp_text) {
    fs::remove(fts);
    auto t1 = Clock::now();
    build_fts(fts, clips);
    fmt::print("built: fts5 {:.1f} s\n", std::chrono::duration<double>(Clock::now() - t1).count());
    std::ofstream(store_dir.parent_path() / "fts.stamp") << stamp_text << "\n";
  }

  auto store = ClipStore::open(store_dir, history_store_options());
  if (!store) die("open: " + store.error().text());
  // Searches as they run once the store has settled, not beside the pool
  // making the blocks' piece maps after the first search.
  settle_scan_summaries(**store);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fts.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("fts open");
  sql(db, "PRAGMA cache_size=-1048576");

  std::vector<QueryClass> classes;
  for (bool link : {false, true}) {
    const char* f = link ? " +link" : "";
    classes.push_back({fmt::format("empty{}", f), "", link});
    classes.push_back({fmt::format("common word{}", f), "the", link});
    classes.push_back({fmt::format("rare long word{}", f), kRareWord, link});
    classes.push_back({fmt::format("no match{}", f), kNone, link});
    classes.push_back({fmt::format("two words{}", f), "river stone", link});
    classes.push_back({fmt::format("phrase{}", f), "the market window", link});
  }
  // What the search sees as a word is typed: the starts of common words,
  // then of a rare one and of one that no text holds.
  for (const char* word : {"market", "river", "stone", "window", "kalo", "zat", "yel"}) {
    for (size_t n = 1; n <= 3; ++n) {
      const std::string start = std::string(word).substr(0, n);
      classes.push_back({fmt::format("prefix {}", start), start, false});
    }
  }

  fmt::print("load average at start: {}\n", load_average());
  fmt::print(
      "{:<20} | {:>6} {:>6} {:>5} | {:>6} {:>6} {:>6} {:>4} | {:>6} {:>6} {:>5} | {:>6} {:>6} {:>5} | {:>7} {:>7} | "
      "{:>5}\n",
      "class (ms)", "exact", "cpu", "hits", "search", "p99", "cpu", "hits", "naive", "cpu", "hits", "fts5", "cpu",
      "hits", "naive/x", "fts5/x", "load");
  for (const QueryClass& q : classes) {
    if (!only.empty() && q.name.find(only) == std::string::npos) continue;
    SearchRequest request;
    request.query = q.query;
    if (q.link_only) request.kinds = {ClipKind::Link};
    Timing x = time_runs(60, [&] {
      auto hits = search_exact(**store, request, {});
      if (!hits) die("exact pass cancelled");
      return hits->ids.size();
    });
    Timing s = time_runs(60, [&] {
      auto page = search_blocking(**store, request);
      if (!page) die(page.error().text());
      return page->ids.size();
    });
    const auto words = words_of(normalize(q.query));
    Timing n = time_runs(15, [&] { return naive(*inner_of(**store)->index.read(), words, q.link_only); });
    FtsQuery fq(db, words, q.link_only);
    Timing f = time_runs(30, [&] { return fq.run(); });
    fmt::print(
        "{:<20} | {:>6.3f} {:>6.3f} {:>5} | {:>6.3f} {:>6.3f} {:>6.3f} {:>4} | {:>6.3f} {:>6.3f} {:>5} | {:>6.3f} "
        "{:>6.3f} {:>5} | {:>7.2f} {:>7.2f} | {:>5}\n",
        q.name, x.wall, x.cpu, x.hits, s.wall, s.wall_p99, s.cpu, s.hits, n.wall, n.cpu, n.hits, f.wall, f.cpu, f.hits,
        n.wall / x.wall, f.wall / x.wall, load1());
  }
  fmt::print("load average at end: {}\n", load_average());
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<uint32_t> sizes = sizes_from(argc, argv);
  const fs::path cache = history_cache_root(argv[0]);
  fmt::print("cores (nproc): {}; every side collects the {} newest matches\n", sysconf(_SC_NPROCESSORS_ONLN), kWant);
  const std::string only = class_filter(argc, argv);
  for (uint32_t clips : sizes) run_size(cache, clips, only);
  return 0;
}

// Exact search on a 100,000-clip history of about 300 MiB (prose, code,
// links and some CJK, generated from a fixed seed and stored through
// ClipStore::ingest), against what a user would pick instead: (a) a naive
// memmem scan over the same normalized texts, newest first, and (b) an
// SQLite FTS5 table with the trigram tokenizer holding the same texts.
// Each query class is timed end to end (search_blocking as headless mode
// calls it); the table shows median and 99th percentile in milliseconds and
// the ratios naive/search and fts5/search at the median.
//
// The store and the FTS5 database are built once into a cache folder
// (ROZIV_BENCH_CACHE, default "search-cache" beside the program) and reused
// while its stamp matches the generator's; the texts are regenerated from
// the seed on every run.

#include <sqlite3.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "v2uvad/normalize.h"
#include "v2uvad/search_store.h"
#include "v2uvad/store.h"

namespace {

namespace fs = std::filesystem;
using namespace v2uvad;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kClips = 100'000;
constexpr uint64_t kSeed = 20261216;
constexpr const char* kStamp = "search-bench v2 seed 20261216 clips 100000";
constexpr size_t kWant = 500;  // matches the baselines collect, newest first
constexpr const char* kRare = "quintessentialization";
constexpr const char* kNone = "zzqxjvkwy";

struct Clip {
  std::string text;
  bool link = false;
};

std::string made_up_word(std::mt19937_64& rng) {
  static const char* syll[] = {"ka", "lo", "ri", "men", "tar", "vel", "so", "qua", "din", "por",
                               "el", "un", "bra", "sti", "ne", "mo", "gra", "fi", "the", "an"};
  std::string w;
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) w += syll[rng() % 20];
  return w;
}

struct Corpus {
  std::vector<std::string> words;  // by falling frequency
  std::vector<Clip> clips;         // oldest first
  std::vector<std::string> normalized;
  uint64_t bytes = 0;
};

Corpus generate() {
  Corpus c;
  std::mt19937_64 rng(kSeed);
  c.words = {"the", "and", "of", "to", "in", "is", "that", "for", "with", "river", "stone", "window", "market"};
  while (c.words.size() < 8000) c.words.push_back(made_up_word(rng));
  auto word = [&] {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return c.words[static_cast<size_t>(static_cast<double>(c.words.size()) * u * u * u)];
  };
  auto rare_at = [](uint32_t i) { return i == 1234 || i == 40'000 || i == 77'777 || i == 99'000; };
  c.clips.reserve(kClips);
  for (uint32_t i = 0; i < kClips; ++i) {
    Clip clip;
    const uint64_t roll = rng() % 100;
    std::string& t = clip.text;
    if (roll < 60) {  // prose
      const size_t target = 200 + rng() % 7600;
      while (t.size() < target) {
        std::string w = word();
        if (t.empty() || t.back() == '.') w[0] = static_cast<char>(w[0] - 32);
        t += w;
        t += rng() % 12 == 0 ? ". " : " ";
      }
    } else if (roll < 80) {  // code
      const size_t target = 200 + rng() % 5600;
      while (t.size() < target) {
        std::string a = word(), b = word();
        t += fmt::format("    let {}_{} = {}.get({}) + {};\n", a, b, word(), rng() % 1000, b);
      }
    } else if (roll < 95) {  // link
      clip.link = true;
      t = fmt::format("https://{}.example.test/{}/{}?id={}", word(), word(), word(), i);
    } else {  // CJK
      const size_t target = 300 + rng() % 5700;
      while (t.size() < target) {
        char32_t ch = 0x4E00 + static_cast<char32_t>(rng() % 0x0800);
        t += static_cast<char>(0xE0 | (ch >> 12));
        t += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        t += static_cast<char>(0x80 | (ch & 0x3F));
        if (rng() % 20 == 0) t += "。";
      }
    }
    // Every clip's content is its own; a link stays one token, so it keeps its kind.
    if (!clip.link) {
      if (rare_at(i)) t += fmt::format(" {} ", kRare);
      t += fmt::format(" #{}", i);
    }
    c.bytes += t.size();
    c.normalized.push_back(normalize(t));
    c.clips.push_back(std::move(clip));
  }
  return c;
}

void die(const std::string& what) {
  fmt::print(stderr, "bench_search: {}\n", what);
  std::exit(1);
}

void build_store(const fs::path& dir, const Corpus& c) {
  auto store = ClipStore::open(dir);
  if (!store) die("open: " + store.error().text());
  const int64_t base_ms = 1'760'000'000'000 - int64_t{kClips} * 60'000;
  for (uint32_t i = 0; i < kClips; ++i) {
    CapturedClip clip;
    clip.text = c.clips[i].text;
    clip.captured_at = base_ms + int64_t{i} * 60'000;
    auto done = (*store)->ingest(std::move(clip));
    if (!done) die("ingest: " + done.error().text());
    if (!*done || (*done)->id != int64_t{i} + 1) die(fmt::format("clip {} did not get id {}", i, i + 1));
  }
}

void sql(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) die(fmt::format("sqlite: {}", err ? err : "?"));
}

void build_fts(const fs::path& path, const Corpus& c) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("fts open");
  sql(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  sql(db, "CREATE VIRTUAL TABLE t USING fts5(body, kind UNINDEXED, tokenize='trigram')");
  sql(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body, kind) VALUES (?1, ?2, ?3)", -1, &ins, nullptr);
  for (uint32_t i = 0; i < kClips; ++i) {
    sqlite3_bind_int64(ins, 1, i + 1);
    sqlite3_bind_text(ins, 2, c.normalized[i].data(), static_cast<int>(c.normalized[i].size()), SQLITE_STATIC);
    sqlite3_bind_int(ins, 3, c.clips[i].link ? 4 : 0);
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
size_t naive(const Corpus& c, const QueryClass& q) {
  const auto words = words_of(normalize(q.query));
  size_t found = 0;
  for (size_t i = c.normalized.size(); i-- > 0 && found < kWant;) {
    if (q.link_only && !c.clips[i].link) continue;
    const std::string& t = c.normalized[i];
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

size_t fts(sqlite3* db, const QueryClass& q) {
  const auto words = words_of(normalize(q.query));
  std::string match;
  for (const auto& w : words) match += fmt::format("{}\"{}\"", match.empty() ? "" : " ", w);
  std::string text = words.empty() ? "SELECT rowid FROM t WHERE 1" : "SELECT rowid FROM t WHERE t MATCH ?1";
  if (q.link_only) text += " AND kind = 4";
  text += fmt::format(" ORDER BY rowid DESC LIMIT {}", kWant);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  if (!words.empty()) sqlite3_bind_text(s, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  size_t n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++n;
  sqlite3_finalize(s);
  return n;
}

struct Timing {
  double p50 = 0, p99 = 0;
  size_t hits = 0;
};

Timing time_runs(int runs, const std::function<size_t()>& fn) {
  std::vector<double> ms;
  Timing t;
  t.hits = fn();  // warm
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    t.hits = fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  t.p50 = ms[ms.size() / 2];
  t.p99 = ms[std::min(ms.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(ms.size() - 1) + 0.5))];
  return t;
}

}  // namespace

int main(int, char** argv) {
  const char* env = std::getenv("ROZIV_BENCH_CACHE");
  const fs::path cache = env ? fs::path(env) : fs::absolute(argv[0]).parent_path() / "search-cache";
  auto t0 = Clock::now();
  Corpus corpus = generate();
  fmt::print("history: {} clips, {:.1f} MiB of text, generated in {:.1f} s\n", kClips,
             static_cast<double>(corpus.bytes) / (1 << 20),
             std::chrono::duration<double>(Clock::now() - t0).count());

  std::string stamp;
  if (std::ifstream in(cache / "stamp"); in) std::getline(in, stamp);
  if (stamp != kStamp) {
    fs::remove_all(cache);
    fs::create_directories(cache);
    auto t1 = Clock::now();
    build_store(cache / "store", corpus);
    auto t2 = Clock::now();
    build_fts(cache / "fts.db", corpus);
    auto t3 = Clock::now();
    fmt::print("built: ingest {:.1f} s, fts5 {:.1f} s\n", std::chrono::duration<double>(t2 - t1).count(),
               std::chrono::duration<double>(t3 - t2).count());
    std::ofstream(cache / "stamp") << kStamp << "\n";
  }

  auto store = ClipStore::open(cache / "store");
  if (!store) die("open: " + store.error().text());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((cache / "fts.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("fts open");
  sql(db, "PRAGMA cache_size=-262144");

  std::vector<QueryClass> classes;
  for (bool link : {false, true}) {
    const char* f = link ? " +link" : "";
    classes.push_back({fmt::format("empty{}", f), "", link});
    classes.push_back({fmt::format("common word{}", f), "the", link});
    classes.push_back({fmt::format("rare long word{}", f), kRare, link});
    classes.push_back({fmt::format("no match{}", f), kNone, link});
    classes.push_back({fmt::format("two words{}", f), "river stone", link});
    classes.push_back({fmt::format("phrase{}", f), "the market window", link});
  }

  fmt::print("cores (nproc): {}\n", sysconf(_SC_NPROCESSORS_ONLN));
  fmt::print("{:<22} {:>9} {:>9} {:>6} | {:>9} {:>9} {:>6} | {:>9} {:>9} {:>6} | {:>8} {:>8}\n", "class (ms)",
             "srch p50", "srch p99", "hits", "naive p50", "naive p99", "hits", "fts p50", "fts p99", "hits",
             "naive/s", "fts/s");
  for (const QueryClass& q : classes) {
    SearchRequest request;
    request.query = q.query;
    if (q.link_only) request.kinds = {ClipKind::Link};
    Timing s = time_runs(60, [&] {
      auto page = search_blocking(**store, request);
      if (!page) die(page.error().text());
      return page->ids.size();
    });
    Timing n = time_runs(15, [&] { return naive(corpus, q); });
    Timing f = time_runs(15, [&] { return fts(db, q); });
    fmt::print("{:<22} {:>9.2f} {:>9.2f} {:>6} | {:>9.2f} {:>9.2f} {:>6} | {:>9.2f} {:>9.2f} {:>6} | {:>8.1f} {:>8.1f}\n",
               q.name, s.p50, s.p99, s.hits, n.p50, n.p99, n.hits, f.p50, f.p99, f.hits, n.p50 / s.p50,
               f.p50 / s.p50);
  }
  sqlite3_close(db);
  return 0;
}

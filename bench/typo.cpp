// The typo-tolerant search on a 100,000-clip history: queries with one and
// with two misspelt words, each timed end to end as the search thread runs
// it (the exact pass, the widening against the vocabulary, the rescan and
// ranking with the widened terms), on the in-memory index and vocabulary the
// store would hold, with the store's scan pool. The history is generated
// once per run: texts of 5 to 120 words drawn with a skewed frequency from
// 20,000 made-up words, about 50 MB in all; the vocabulary is built from it.
// Counters: the median and 99th percentile of the whole search, and the
// share of the widening in the total time, per cent.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "v2uvad/arena.h"
#include "v2uvad/arena_writer.h"
#include "v2uvad/normalize.h"
#include "v2uvad/scan.h"
#include "v2uvad/scan_pool.h"
#include "v2uvad/typo.h"
#include "v2uvad/vocab.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace v2uvad;

constexpr uint32_t kClips = 100'000;
constexpr size_t kWords = 20'000;
constexpr int64_t kNowMs = 1'760'000'000'000;

using Scratch = test_support::TempDir;

struct History {
  Scratch scratch;
  std::vector<std::string> words;  // by falling frequency
  std::unique_ptr<SearchIndex> index;
  TypoVocabulary vocab;
  std::unique_ptr<ScanPool> pool;
  std::vector<std::string> one_word;  // queries
  std::vector<std::string> two_words;
};

size_t skewed(std::mt19937_64& rng) {
  double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return std::min(kWords - 1, static_cast<size_t>(static_cast<double>(kWords) * u * u * u));
}

std::optional<SearchHits> exact_pass(const History& h, const std::string& query) {
  auto terms = QueryTerms::parse(query, AppTable{});
  return exact_hits(*h.index, *terms, PreparedQuery{}, 0, 0, h.pool.get(), [] { return kNowMs; }, [] { return false; });
}

// One edit for words under eight letters, two (a substitution and a swap of
// neighbours) for longer ones; kept when the result starts no known word and
// the exact pass finds fewer than three clips, so the typo pass runs.
std::optional<std::string> misspell(const History& h, std::mt19937_64& rng, const std::string& word) {
  std::string w = word;
  size_t p = 1 + rng() % (w.size() - 1);
  w[p] = static_cast<char>(w[p] == 'z' ? 'a' : w[p] + 1);
  if (word.size() >= kTwoEditWordLen) {
    size_t q = (p + 3) % (w.size() - 1);
    std::swap(w[q], w[q + 1]);
  }
  if (is_known_prefix(h.vocab, w)) return std::nullopt;
  auto hits = exact_pass(h, w);
  if (!hits || hits->ids.size() >= 3) return std::nullopt;
  return w;
}

const History& history() {
  static const std::unique_ptr<History> built = [] {
    auto h = std::make_unique<History>();
    std::mt19937_64 rng(42);
    std::set<std::string> seen;
    while (h->words.size() < kWords) {
      size_t len = 4 + rng() % 9;
      std::string w;
      for (size_t i = 0; i < len; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
      if (seen.insert(w).second) h->words.push_back(w);
    }

    auto writer = IndexWriter::create(h->scratch.path(), "", 1);
    if (!writer) std::abort();
    WordCounts counts;
    const uint32_t now_s = static_cast<uint32_t>(kNowMs / 1000 - INDEX_EPOCH_UNIX);
    for (uint32_t i = 0; i < kClips; ++i) {
      std::string text;
      size_t n = 5 + rng() % 116;
      for (size_t k = 0; k < n; ++k) {
        if (k) text.push_back(' ');
        text += h->words[skewed(rng)];
      }
      ItemRecord r;
      r.clip_id = i + 1;
      r.seq = i + 1;
      r.time = now_s - (kClips - i) * 300;  // one clip every five minutes
      if (!writer->append_item(r, text)) std::abort();
      count_words(counts, text);
    }
    if (!writer->finish()) std::abort();
    auto index = SearchIndex::open(h->scratch.path(), NORMALIZE_VERSION);
    if (!index) std::abort();
    h->index = std::make_unique<SearchIndex>(std::move(*index));
    auto vocab = build_vocab_fst(std::move(counts), h->scratch.path() / "vocab.fst", kClips);
    if (!vocab) std::abort();
    h->vocab = std::move(*vocab);
    auto pool = ScanPool::create(default_scan_threads());
    if (!pool) std::abort();
    h->pool = std::move(*pool);

    // Misspellings of words of middling frequency, short and long ones.
    std::vector<std::string> pool_words;
    while (pool_words.size() < 400) {
      const std::string& w = h->words[50 + rng() % 5000];
      if (auto m = misspell(*h, rng, w)) pool_words.push_back(*m);
    }
    for (size_t i = 0; i < 200; ++i) h->one_word.push_back(pool_words[i]);
    for (size_t i = 200; i + 1 < 400; i += 2) {
      std::string q = pool_words[i] + " " + pool_words[i + 1];
      auto hits = exact_pass(*h, q);
      if (hits && hits->ids.size() < 3) h->two_words.push_back(q);
    }
    return h;
  }();
  return *built;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

void run_queries(benchmark::State& state, const std::vector<std::string>& queries) {
  const History& h = history();
  std::vector<double> totals;
  double widening = 0, total = 0;
  size_t i = 0, widened = 0;
  for (auto _ : state) {
    const std::string& query = queries[i++ % queries.size()];
    auto t0 = std::chrono::steady_clock::now();
    auto exact = exact_pass(h, query);
    auto t1 = std::chrono::steady_clock::now();
    QueryTerms terms = *QueryTerms::parse(query, AppTable{});
    bool any = widen_terms(terms, h.vocab, AppTable{});
    auto t2 = std::chrono::steady_clock::now();
    std::optional<SearchHits> hits;
    if (any) {
      hits = typo_rescan(*h.index, terms, PreparedQuery{}, exact->ids, h.pool.get(), [] { return kNowMs; },
                         [] { return false; });
    }
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hits);
    widened += any ? 1 : 0;
    const double secs = std::chrono::duration<double>(t3 - t0).count();
    state.SetIterationTime(secs);
    totals.push_back(secs * 1e3);
    total += secs;
    widening += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["p50_ms"] = percentile(totals, 0.5);
  state.counters["p99_ms"] = percentile(totals, 0.99);
  state.counters["widen_pct"] = total > 0 ? 100.0 * widening / total : 0;
  state.counters["widened_pct"] = totals.empty() ? 0 : 100.0 * static_cast<double>(widened) / totals.size();
}

void BM_TypoOneMisspeltWord(benchmark::State& state) { run_queries(state, history().one_word); }
void BM_TypoTwoMisspeltWords(benchmark::State& state) { run_queries(state, history().two_words); }

}  // namespace

BENCHMARK(BM_TypoOneMisspeltWord)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TypoTwoMisspeltWords)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

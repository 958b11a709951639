// The typo-tolerant search on the generated history of bench_history.h, at
// each size of history_sizes (100,000 clips by default): queries with one
// and with two misspelt words, each timed end to end as search_blocking runs
// it (the exact pass, the widening against the vocabulary, the rescan and
// ranking with the widened terms), with the store's scan pool, once the
// vocabulary is loaded and the scans' summaries of the index are made. Counters: the
// median and 99th percentile of the whole search, the median CPU time of the
// process per search (the calling thread and the scan pool's together), the
// share of the widening in the total time (per cent), the share of queries
// widened, and the one-minute load average when the run ended.
//
// Beside it, the vocabulary build from scratch as the maintenance thread
// runs it: every live text's words counted, the map written, loaded and
// installed (counter: the words).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_history.h"
#include "bench_support.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/typo.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace {

using namespace v2uvad;
using Clock = std::chrono::steady_clock;

const char* g_program = "";

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double load1() {
  std::ifstream in("/proc/loadavg");
  double a = 0;
  in >> a;
  return a;
}

struct History {
  std::unique_ptr<ClipStore> store;
  std::vector<std::string> one_word;  // queries
  std::vector<std::string> two_words;
};

size_t exact_count(const ClipStore& store, const std::string& query) {
  SearchRequest request;
  request.query = query;
  auto hits = search_exact(store, request, {});
  return hits ? hits->ids.size() : 0;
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
  if (is_known_prefix(*inner_of(*h.store)->vocab.read(), w)) return std::nullopt;
  if (exact_count(*h.store, w) >= 3) return std::nullopt;
  return w;
}

History& history(uint32_t clips) {
  static std::map<uint32_t, std::unique_ptr<History>> built;
  auto& slot = built[clips];
  if (slot) return *slot;
  // One store open at a time: each is a cached folder of its own.
  built.clear();
  auto h = std::make_unique<History>();
  auto opened = ClipStore::open(bench::history_store(bench::history_cache_root(g_program), clips),
                                bench::history_store_options());
  if (!opened) {
    fmt::print(stderr, "bench_typo: open: {}\n", opened.error().text());
    std::exit(1);
  }
  h->store = std::move(*opened);
  // The vocabulary is loaded after the open, on the maintenance thread.
  join_maintenance(*inner_of(*h->store));
  bench::settle_scan_summaries(*h->store);
  // Misspellings of words of middling frequency, short and long ones.
  const std::vector<std::string> words = bench::history_words();
  std::mt19937_64 rng(42);
  std::vector<std::string> pool;
  for (int tries = 0; pool.size() < 400 && tries < 100'000; ++tries) {
    const std::string& w = words[50 + rng() % 5000];
    if (w.size() < kMinTypoWordLen) continue;
    if (auto m = misspell(*h, rng, w)) pool.push_back(*m);
  }
  for (size_t i = 0; i < 200 && i < pool.size(); ++i) h->one_word.push_back(pool[i]);
  for (size_t i = 200; i + 1 < pool.size(); i += 2) {
    std::string q = pool[i] + " " + pool[i + 1];
    if (exact_count(*h->store, q) < 3) h->two_words.push_back(q);
  }
  built[clips] = std::move(h);
  return *built[clips];
}

void run_queries(benchmark::State& state, uint32_t clips, bool two) {
  History& h = history(clips);
  const std::vector<std::string>& queries = two ? h.two_words : h.one_word;
  if (queries.empty()) {
    state.SkipWithError("no misspelt queries");
    return;
  }
  StoreInner& inner = *inner_of(*h.store);
  std::vector<double> totals, cpus;
  double widening = 0, total = 0;
  size_t i = 0, widened = 0;
  for (auto _ : state) {
    SearchRequest request;
    request.query = queries[i++ % queries.size()];
    const double c0 = cpu_ms();
    const auto t0 = Clock::now();
    auto page = search_blocking(*h.store, request);
    const auto t1 = Clock::now();
    cpus.push_back(cpu_ms() - c0);
    benchmark::DoNotOptimize(page);
    // The widening again on its own, for its share.
    QueryTerms terms = *QueryTerms::parse(request.query, *inner.apps.read());
    const auto w0 = Clock::now();
    bool any = false;
    {
      auto apps = inner.apps.read();
      auto vocab = inner.vocab.read();
      any = widen_terms(terms, *vocab, *apps);
    }
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    totals.push_back(secs * 1e3);
    total += secs;
    widening += std::chrono::duration<double>(Clock::now() - w0).count();
    widened += any ? 1 : 0;
  }
  state.counters["p50_ms"] = bench::percentile(totals, 0.5);
  state.counters["p99_ms"] = bench::percentile(totals, 0.99);
  state.counters["cpu_ms"] = bench::percentile(cpus, 0.5);
  state.counters["widen_pct"] = total > 0 ? 100.0 * widening / total : 0;
  state.counters["widened_pct"] = totals.empty() ? 0 : 100.0 * static_cast<double>(widened) / totals.size();
  state.counters["load1"] = load1();
}

void vocabulary_build(benchmark::State& state, uint32_t clips) {
  History& h = history(clips);
  const auto& inner = inner_of(*h.store);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto built = build_typo_vocabulary(inner);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!built) state.SkipWithError(built.error().text().c_str());
  }
  state.counters["words"] = static_cast<double>(inner->vocab.read()->word_count());
  state.counters["load1"] = load1();
}

}  // namespace

int main(int argc, char** argv) {
  g_program = argv[0];
  for (uint32_t clips : bench::history_sizes("100000")) {
    benchmark::RegisterBenchmark(fmt::format("TypoOneMisspeltWord/{}", clips).c_str(),
                                 [clips](benchmark::State& s) { run_queries(s, clips, false); })
        ->UseManualTime()
        ->Iterations(400)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("TypoTwoMisspeltWords/{}", clips).c_str(),
                                 [clips](benchmark::State& s) { run_queries(s, clips, true); })
        ->UseManualTime()
        ->Iterations(400)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(fmt::format("VocabularyBuild/{}", clips).c_str(),
                                 [clips](benchmark::State& s) { vocabulary_build(s, clips); })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The typo vocabulary's map and automaton at a realistic size: building
// maps of 200,000 and 2,000,000 words (so the build's growth shows against
// the words' count), loading one of 200,000, lookups, and distance-1 and
// distance-2 prefix streams as the typo pass runs them (cut off after 5,001
// candidates), with the evaluation of the same automaton over every word as
// the baseline.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fst/levenshtein.h"
#include "fst/map.h"

namespace {

constexpr size_t kWords = 200000;

// Distinct words of 4 to 14 letters drawn with English letter frequencies,
// sorted, each with a frequency value.
std::vector<std::string> make_words(size_t count) {
  static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
  static const double weights[] = {12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
                                   2.4,  2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1};
  std::mt19937 rng(42);
  std::discrete_distribution<int> letter(std::begin(weights), std::end(weights));
  std::uniform_int_distribution<int> length(4, 14);
  std::vector<std::string> out;
  out.reserve(count * 11 / 10);
  while (out.size() < count * 11 / 10) {
    std::string w;
    for (int n = length(rng); n > 0; --n) w += letters[letter(rng)];
    out.push_back(std::move(w));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.resize(std::min(out.size(), count));
  return out;
}

const std::vector<std::string>& words(size_t count = kWords) {
  static std::map<size_t, std::vector<std::string>> lists;
  auto& list = lists[count];
  if (list.empty()) list = make_words(count);
  return list;
}

std::string build_bytes(size_t count = kWords) {
  fst::MapBuilder builder;
  uint64_t v = 1;
  for (const auto& w : words(count)) (void)builder.insert(w, v++ % 1000);
  return builder.finish();
}

const fst::Map& map() {
  static const fst::Map m = *fst::Map::load(build_bytes());
  return m;
}

// Query words: vocabulary words with one letter changed, so each has near
// neighbours but is not itself a known prefix in most cases.
std::vector<std::string> queries(size_t min_len, size_t max_len) {
  std::mt19937 rng(7);
  std::vector<std::string> out;
  const auto& list = words();
  while (out.size() < 64) {
    std::string w = list[rng() % list.size()];
    if (w.size() < min_len || w.size() > max_len) continue;
    w[rng() % w.size()] = char('a' + rng() % 26);
    out.push_back(w);
  }
  return out;
}

void BM_Build(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  words(count);
  for (auto _ : state) benchmark::DoNotOptimize(build_bytes(count));
  state.counters["words"] = double(words(count).size());
  state.counters["s_per_word"] =
      benchmark::Counter(double(words(count).size()), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["bytes"] = double(build_bytes(count).size());
}
BENCHMARK(BM_Build)->Arg(200'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  const std::string bytes = build_bytes();
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(fst::Map::load(std::move(copy)));
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Contains(benchmark::State& state) {
  const auto& m = map();
  std::mt19937 rng(3);
  for (auto _ : state) benchmark::DoNotOptimize(m.contains(words()[rng() % words().size()]));
}
BENCHMARK(BM_Contains);

void BM_BuildAutomaton(benchmark::State& state) {
  fst::LevenshteinBuilder builder(2, fst::LevenshteinKind::Prefix);
  const std::string q = "abcdefghijklmnopqrstuvwx";
  for (auto _ : state) benchmark::DoNotOptimize(builder.build(q));
}
BENCHMARK(BM_BuildAutomaton);

// Counts the automaton's steps and rejections: the trie nodes a stream visits.
struct Counting {
  const fst::LevenshteinAutomaton& a;
  size_t& steps;
  size_t& rejected;
  using State = fst::LevenshteinAutomaton::State;
  State start() const { return a.start(); }
  State step(const State& s, uint8_t b) const {
    ++steps;
    return a.step(s, b);
  }
  bool is_match(const State& s) const { return a.is_match(s); }
  bool can_match(const State& s) const {
    bool ok = a.can_match(s);
    rejected += !ok;
    return ok;
  }
};

// The typo pass's stream: prefix automaton, at most 5,001 candidates.
void stream_bench(benchmark::State& state, uint8_t distance, size_t min_len, size_t max_len) {
  const auto& m = map();
  fst::LevenshteinBuilder builder(distance, fst::LevenshteinKind::Prefix);
  const auto qs = queries(min_len, max_len);
  size_t i = 0, found = 0, runs = 0;
  for (auto _ : state) {
    auto a = builder.build(qs[i++ % qs.size()]);
    size_t n = 0;
    m.stream(*a, [&](std::string_view key, uint64_t) {
      benchmark::DoNotOptimize(a->eval(key));
      return ++n <= 5000;
    });
    found += n;
    ++runs;
  }
  state.counters["candidates"] = double(found) / double(runs);
  size_t steps = 0, rejected = 0;
  for (const auto& q : qs) {
    auto a = builder.build(q);
    map().stream(Counting{*a, steps, rejected}, [](std::string_view, uint64_t) { return true; });
  }
  state.counters["steps"] = double(steps) / double(qs.size());
  state.counters["rejected"] = double(rejected) / double(qs.size());
}

void BM_StreamDistance1(benchmark::State& state) { stream_bench(state, 1, 4, 7); }
BENCHMARK(BM_StreamDistance1)->Unit(benchmark::kMicrosecond);

void BM_StreamDistance2(benchmark::State& state) { stream_bench(state, 2, 8, 14); }
BENCHMARK(BM_StreamDistance2)->Unit(benchmark::kMicrosecond);

// Baseline: the same distance-2 automaton run over every word, no pruning.
void BM_EvalEveryWordDistance2(benchmark::State& state) {
  fst::LevenshteinBuilder builder(2, fst::LevenshteinKind::Prefix);
  const auto qs = queries(8, 14);
  size_t i = 0;
  for (auto _ : state) {
    auto a = builder.build(qs[i++ % qs.size()]);
    size_t n = 0;
    for (const auto& w : words()) n += a->eval(w).has_value();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_EvalEveryWordDistance2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

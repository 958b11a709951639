// Throughput of normalize_into on three kinds of text, each beside a memcpy of
// the same bytes measured in the same run. The ratio of the two is the figure
// to watch: it does not depend on the machine the way MB/s does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "v2uvad/text/normalize.h"

namespace {

constexpr size_t kTextBytes = 64 * 1024;

// Adds whole copies only, so a multi-byte character is never cut and the result may end just short
// of kTextBytes: a 150-byte sample gives 436 copies, 65,400 bytes. The sample must not be empty,
// or the loop would not end.
std::string repeat_to_size(const std::string& sample) {
  std::string s;
  while (s.size() + sample.size() <= kTextBytes) s += sample;
  return s;
}

struct Corpus {
  const char* name;
  std::string text;
};

std::vector<Corpus> corpora() {
  return {
      {"ascii",
       repeat_to_size("The Quick Brown Fox jumps over the lazy dog; SELECT id, title FROM clips WHERE "
                      "kind = 1 ORDER BY last_used_at DESC. https://example.org/Path?q=Search+Terms\n")},
      {"latin_accents",
       repeat_to_size("Café crème à la française, garçon! Die Straße in Zürich ist schön. Ærø og Øresund. "
                      "Český Krumlov, Łódź, Kraków. ¿Qué pasó, señor Muñoz? “Quoted” – naïve déjà vu.\n")},
      {"cjk",
       repeat_to_size("剪贴板历史记录管理器在后台运行，保存每一次复制的内容。"
                      "クリップボードの履歴を検索して、以前にコピーしたテキストを貼り付けます。"
                      "중국어 일본어 한국어 텍스트를 모두 지원합니다。\n")},
  };
}

void bench_normalize(benchmark::State& state, const std::string* text) {
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the buffer's capacity, so growing it does not burden later iterations.
    out.clear();
    v2uvad::normalize_into(*text, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts input bytes, as bench_memcpy does, so the two rates can be divided.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void bench_memcpy(benchmark::State& state, const std::string* text) {
  // Allocated ahead of the loop, so only the copy is timed.
  std::string out(text->size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), text->data(), text->size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// Prints the usual table, and then normalize_into's speed as a share of memcpy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Without repetitions the one run counts. With five, the five single runs and the other
      // aggregates are passed over and the median is kept.
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!single && r.aggregate_name != "median") continue;
      auto it = r.counters.find("bytes_per_second");
      // function_name is the registered name without the aggregate's suffix, which print_ratios
      // looks up.
      if (it != r.counters.end()) speed_[r.run_name.function_name] = it->second.value;
    }
  }

  void print_ratios(const std::vector<Corpus>& all) const {
    std::printf("\nnormalize_into against memcpy (median MB/s; ratio = normalize / memcpy)\n");
    for (const auto& c : all) {
      auto n = speed_.find(std::string("normalize_into/") + c.name);
      auto m = speed_.find(std::string("memcpy/") + c.name);
      // A pair is left out when either half has no speed, for instance when a filter excluded it.
      if (n == speed_.end() || m == speed_.end()) continue;
      std::printf("  %-14s normalize_into %9.1f MB/s   memcpy %9.1f MB/s   ratio %.4f (memcpy %.1fx faster)\n",
                  c.name, n->second / 1e6, m->second / 1e6, n->second / m->second, m->second / n->second);
    }
  }

 private:
  std::map<std::string, double> speed_;
};

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks keep pointers to these texts, so the vector must stay alive and unchanged until
  // they have run.
  const auto all = corpora();
  for (const auto& c : all) {
    benchmark::RegisterBenchmark((std::string("normalize_into/") + c.name).c_str(), bench_normalize, &c.text);
    benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), bench_memcpy, &c.text);
  }
  // Takes the library's own flags out of argv; what is left over is an error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ratios need both halves of a pair, so they are printed once all runs are in.
  reporter.print_ratios(all);
  benchmark::Shutdown();
  return 0;
}

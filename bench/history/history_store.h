#pragma once
// The stores of the generated history (history_texts.h) that the
// benchmarks search and open, built once by the bulk builder into a cache
// folder and reused while their stamp names this builder's version, seed
// and size. Clip i + 1 holds text i, each copied a minute after the one
// before, the newest a fixed instant ago; the typo vocabulary is built over
// every text, as in a store that settled.
//
// Threads: any; a lock file keeps two programs from building one size at
// once. A program that opens a cached store must be the only one to open it.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "v2uvad/state/store_options.h"

namespace v2uvad {
class ClipStore;
}

namespace bench {

// Bumped whenever the texts or the way a store is built change.
inline constexpr int kHistoryBuilderVersion = 6;

// The options every history store is built and opened with: the index cap
// raised above every size, so that each holds its whole text.
v2uvad::StoreOptions history_store_options();

// ROZIV_BENCH_CACHE, else "history-cache" beside the program.
std::filesystem::path history_cache_root(const char* argv0);

// The sizes a benchmark runs: the comma-separated ROZIV_BENCH_CLIPS (which
// scripts/bench sets from its --clips), else `defaults`. Exits with a
// message on a size that is not a positive number.
std::vector<uint32_t> history_sizes(std::string_view defaults);

// The capture time of clip `i` (from 0) of a history of `clips` clips.
int64_t history_time_ms(uint32_t clips, uint32_t i);

// The data folder of the store of the first `clips` clips under
// `cache_root`, built when the cache lacks it. Exits with a message when
// the build fails.
std::filesystem::path history_store(const std::filesystem::path& cache_root, uint32_t clips);

// The scans' summaries of the index (the blocks' word-piece maps) are made
// on the scan pool in the background after the first search; figures of a
// settled store start them with a search and wait until they are made.
void settle_scan_summaries(v2uvad::ClipStore& store);

}  // namespace bench

#pragma once
// The generated history the benchmarks search and open, and its cached
// stores: history/history_texts.h makes the texts, history/bulk_store.h
// writes a store of them as ingest would, history/history_store.h keeps one
// store per size in a cache folder. A benchmark takes its sizes from
// history_sizes (ROZIV_BENCH_CLIPS, which scripts/bench sets from --clips)
// and calls history_store for each.

#include "bulk_store.h"
#include "history_store.h"
#include "history_texts.h"

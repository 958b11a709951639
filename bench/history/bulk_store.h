#pragma once
// Writes a whole history into a new store at once, for the benchmarks: the
// same database rows, blob files, search index files and typo vocabulary
// files that ingesting the clips one after another would leave once the
// store settled (its vocabulary built over every text, its delta empty) and
// closed. What ingest derives from a clip (kind, hash, blobs, thumbnail,
// preview, counts, index text) is derived by ingest's own functions, on a
// few threads; rows go in large transactions and the index through the
// rebuild's writer, so a million clips take minutes, not hours.
//
// Checked against ingest by tests/bench/history_test.cpp. The one thing it
// does not do is merge: every clip's content must be its own.
//
// Threads: one call at a time per folder; it starts and joins its own
// worker threads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "v2uvad/clip/captured.h"
#include "v2uvad/state/store_options.h"

namespace bench {

// The clips in ingest order, oldest first; none after the last. Each must
// carry its capture time (captured_at > 0).
using ClipSource = std::function<std::optional<v2uvad::CapturedClip>()>;

struct BulkOptions {
  v2uvad::StoreOptions store;
  unsigned threads = 3;  // deriving the clips' fields
};

// Builds the store in `data_dir`, which must not hold a store with clips.
// Clip i of the source gets id and seq i + 1. Fails with a message on a
// clip with nothing to store, a clip whose content an earlier one had, or
// a database or file error.
std::expected<uint64_t, std::string> build_bulk_store(const std::filesystem::path& data_dir, const ClipSource& source,
                                                      const BulkOptions& options = {});

}  // namespace bench

#pragma once
// `ClipStore`: the one handle through which the program reaches the history
// database `roziv.db`, the blob files and (through the store) the search
// index. The application opens it once at start-up and shares it, behind its
// own reference-counted pointer, with the capture worker, the paste workers,
// the search thread and the history window.
//
// Promises:
//  (1) A handle exists only when every step of the open worked; a failed
//      open releases whatever it had built and returns the first error.
//  (2) Opening changes nothing in a database that already has the schema:
//      tables, indexes and seed rows are created only when missing.
//  (3) A database whose schema version is not this build's is refused.
//  (4) Dropping the handle closes the read connections first and the writer
//      last, so the write-ahead log is checkpointed and its files removed
//      (unless a thread the store started still holds the shared state).
//
// Threads: open and drop on any one thread; store operations from any number
// of threads at once (they serialize on the locks of store_inner.h).

#include <filesystem>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "v2uvad/captured.h"
#include "v2uvad/error.h"
#include "v2uvad/image.h"
#include "v2uvad/ingest.h"
#include "v2uvad/payload.h"
#include "v2uvad/store_options.h"

namespace v2uvad {

class StoreInner;

class ClipStore {
 public:
  // Opens (creating when missing) the store in `data_dir`. The clock gives
  // every time the store records; tests pass a ManualClock.
  static StoreResult<std::unique_ptr<ClipStore>> open(
      const std::filesystem::path& data_dir, const StoreOptions& options = {},
      std::shared_ptr<const base::Clock> clock = base::system_clock());

  // Stores one captured copy (ingest.h): `Inserted` for a new clip, `Merged`
  // when its content was stored already, none when there was nothing to store.
  StoreResult<std::optional<IngestOutcome>> ingest(CapturedClip clip);
  // The clip's whole content, blob files read back (payload.h). `NotFound`
  // for an id without a row; `Io` when a blob file the row names is unreadable.
  StoreResult<ClipPayload> read_payload(int64_t id) const;
  // The clip's card thumbnail; none for a missing clip, thumbnail or format.
  StoreResult<std::optional<RgbaImage>> read_thumbnail(int64_t id) const;
  // Clip counts and the bytes the store occupies.
  StoreResult<StoreStats> stats() const;

  ~ClipStore();
  ClipStore(const ClipStore&) = delete;
  ClipStore& operator=(const ClipStore&) = delete;

  // Starts paging the index texts into memory on a "q2-warmup" thread,
  // unless one runs; returns at once. Called when the history window shows.
  void warm_up();

  // The shared state, for the store's own modules, the threads it starts
  // (which keep their own reference) and tests.
  const std::shared_ptr<StoreInner>& inner() const { return inner_; }

 private:
  explicit ClipStore(std::shared_ptr<StoreInner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<StoreInner> inner_;
};

}  // namespace v2uvad

#pragma once
// store/, the core's face: `ClipStore` (here) and every operation through
// it, from the open to ingest, cards, payloads, pinboards, icons, changes,
// deletion and the searches (search_store.h). The rest of the program
// includes this module, and of the others only what the store's methods
// take and give.
//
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
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/clip/classify.h"
#include "v2uvad/common/error.h"
#include "v2uvad/image/image.h"
#include "v2uvad/state/store_options.h"
#include "v2uvad/store/cards.h"
#include "v2uvad/store/ingest.h"
#include "v2uvad/store/payload.h"

namespace v2uvad {

class StoreInner;
struct SearchRequest;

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

  // Deletion (trash.h). Moves the clips to the trash as one batch, purging
  // the batch before it; ids without a row are skipped. An empty list does
  // nothing at all.
  StoreResult<void> delete_to_trash(std::span<const int64_t> ids);
  // Restores the last batch on top of the history and returns the restored
  // ids in their order before the delete; empty when the trash is. A clip
  // whose id or content was stored again meanwhile is dropped, not restored.
  StoreResult<std::vector<int64_t>> undo_delete();
  // Deletes every unpinned clip for good and empties the trash; returns the
  // number of clips deleted.
  StoreResult<size_t> clear_history();
  // Deletes for good the unpinned clips last used before `cutoff_ms` (Unix
  // ms); a clip used exactly at the cutoff stays. Returns the number deleted.
  StoreResult<size_t> expire_clips(int64_t cutoff_ms);

  // Clip updates (updates.h). Each is seen by a search submitted after it
  // returns; `NotFound` for an id without a row.
  // Moves the clip to the top of the history, used now.
  StoreResult<void> touch_clip(int64_t id);
  // Pins the clip to `pinboard_id`, or unpins it with none; a pinboard that
  // does not exist is a `Db` error.
  StoreResult<void> set_pinboard(int64_t id, std::optional<int64_t> pinboard_id);
  // Sets the clip's title, trimmed of white space; none, or a title that is
  // blank, takes it away.
  StoreResult<void> rename_clip(int64_t id, std::optional<std::string_view> title);

  // Pinboards (pinboards.h). Names are kept exactly as given.
  // Adds a pinboard after the others and returns its id.
  StoreResult<int64_t> create_pinboard(std::string_view name, Color color);
  // Renames and recolours; an unknown id is not an error.
  StoreResult<void> update_pinboard(int64_t id, std::string_view name, Color color);
  // Deletes the pinboard and, for good, its clips; a batch in the trash keeps
  // its clips of that pinboard, unpinned. An unknown id is not an error.
  StoreResult<void> delete_pinboard(int64_t id);

  // App icons (icons.h), one PNG per executable file name in any casing.
  // Whether an icon is stored; no database access, cannot fail.
  bool has_app_icon(std::string_view exe_name) const;
  // Stores (or replaces) the bytes as they are.
  StoreResult<void> save_app_icon(std::string_view exe_name, std::span<const uint8_t> png);
  // The decoded icon; none when no icon is stored, `Image` when it does not decode.
  StoreResult<std::optional<RgbaImage>> load_app_icon(std::string_view exe_name) const;

  // The card of each clip of `ids` that has a row, in the order given
  // (cards.h). With a request, the matches of its query text are marked in
  // each preview; its filters play no part.
  StoreResult<std::vector<CardRecord>> load_cards(std::span<const int64_t> ids,
                                                  const SearchRequest* request = nullptr) const;
  // All pinboards in tab order with their clip counts (cards.h).
  StoreResult<std::vector<PinboardRow>> list_pinboards() const;


 private:
  // The shared state (store_access.h), for the store's own modules, and for
  // tests and benchmarks that look inside it.
  friend const std::shared_ptr<StoreInner>& inner_of(const ClipStore& store);

  explicit ClipStore(std::shared_ptr<StoreInner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<StoreInner> inner_;
};

}  // namespace v2uvad

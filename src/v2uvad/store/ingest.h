#pragma once
// Ingest: one captured clipboard copy becomes a stored clip. The expensive
// work (hash, image decoding, blob files, thumbnail, preview, counts,
// normalization; ingest_prepare.h) runs before the writer mutex is taken; a
// copy with costly payloads (an image, blob files, a long text) is first
// looked up on a read connection, so that a re-copy is spared that work.
// Under the mutex run the hash lookup (and the merge of a re-copy), the apps
// lookup, the row and the search index item, so clips get their seq numbers,
// rows and index items in one order.
//
// Promises:
//  (1) One row per content hash: a copy whose content is stored merges into
//      that clip (new seq and last-used time; HTML, RTF and source address
//      it lacked), and never changes its text, image, files, app or title.
//  (2) Clip ids are never handed out twice while the trash holds a clip:
//      each new id is one more than the largest id in `clips` and `trash`,
//      so undoing a delete never finds its id taken.
//  (3) Every blob file a new row names exists when the row commits: the
//      files are checked under the writer mutex and written again from
//      memory when a blob collection removed them meanwhile.
//  (4) A copy always reaches the history: a clip that vanishes between the
//      lock-free lookup and its merge is inserted as new.
//  (5) A failure after the commit (the search index) returns the error but
//      keeps the row; the index repairs itself at the next open.
//
// Threads: `ClipStore::ingest` from any number of threads at once. The
// helpers below are the store's own; their lock requirements are noted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "v2uvad/clip/captured.h"
#include "v2uvad/clip/ingest_prepare.h"
#include "v2uvad/common/error.h"
#include "v2uvad/common/hash.h"
#include "v2uvad/index/arena_format.h"

namespace v2uvad {

class StoreInner;
struct StoreWriter;
namespace db {
class Connection;
}

// What an ingest that stored something did, with the clip's id.
struct IngestOutcome {
  enum class Kind { Inserted, Merged };
  Kind kind = Kind::Inserted;
  int64_t id = 0;

  static IngestOutcome inserted(int64_t id) { return {Kind::Inserted, id}; }
  static IngestOutcome merged(int64_t id) { return {Kind::Merged, id}; }
  friend bool operator==(const IngestOutcome&, const IngestOutcome&) = default;
};

// The whole ingest of `ClipStore::ingest`. No outcome when there was nothing
// to store.
StoreResult<std::optional<IngestOutcome>> ingest_clip(const std::shared_ptr<StoreInner>& inner, CapturedClip clip);

// The re-copy merge into the stored clip `id`. Takes the writer mutex itself
// (REQUIRES: not held). No outcome when the clip is gone.
StoreResult<std::optional<IngestOutcome>> merge_recopy(const std::shared_ptr<StoreInner>& inner, int64_t id,
                                                       const PreparedClip& clip);

// The app id of `app`, adding its row and its AppTable entry when it is new.
// REQUIRES: the writer mutex is held (`writer` is its state).
StoreResult<int64_t> lookup_app(StoreInner& inner, StoreWriter& writer, const CapturedApp& app);

// The id of the apps row of `app`, inserting it when it is missing.
StoreResult<int64_t> insert_app_row(db::Connection& conn, const CapturedApp& app, std::string_view exe_name);

// Inserts the row of a new clip `id` with `seq` and adds its blob bytes to
// the store's total. REQUIRES: a transaction is open on the writer
// connection `conn`.
StoreResult<void> insert_clip_row(db::Connection& conn, int64_t id, int64_t seq, const PreparedClip& clip,
                                  const NewClipPayloads& payloads, const NewClipFields& fields,
                                  std::optional<int64_t> app_id);

// The search index record of a new clip (offset and length are the index's).
ItemRecord new_clip_record(int64_t id, int64_t seq, const PreparedClip& clip, std::optional<int64_t> app_id);

// The id of the clip whose content hash is `hash`; none when no clip has it.
StoreResult<std::optional<int64_t>> find_by_hash(db::Connection& conn, const Hash32& hash);

// Adds a new clip's item to the search index and its words to the typo
// vocabulary; starts a vocabulary build when the delta grows past its limit.
// REQUIRES: the writer mutex is held.
StoreResult<void> index_new_clip(const std::shared_ptr<StoreInner>& inner, ItemRecord record,
                                 std::string_view index_text);

// The lower-case file name of an executable path: the part after its last
// "\" or "/".
std::string exe_file_name(std::string_view exe_path);

}  // namespace v2uvad

/*
 * Loads a history as a pipeline of two stages: while the calling thread writes one batch of clips,
 * a background task already derives the next. Each batch passes from the source through derive,
 * which fills one Derived slot per clip on several threads, to Loader::write, which stores the
 * rows and then the index items. At most one derive task runs at a time, which keeps the batches
 * in source order and lets tasks reuse the same word counts without a lock. Once the source is
 * empty the index is finished, and the threads' counts are merged into the vocabulary files.
 */
#include "bulk_store.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "v2uvad/clip/ingest_prepare.h"
#include "v2uvad/db/db.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/ingest.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/normalize.h"

namespace bench {
namespace {

using namespace v2uvad;
using Failure = std::unexpected<std::string>;

// Clips derived while the batch before them is written.
constexpr size_t kBatch = 4096;

// One clip's slot, filled by a single worker. Either clip is set and payloads and fields belong to
// it, or clip is empty and error says why.
struct Derived {
  std::optional<PreparedClip> clip;
  NewClipPayloads payloads;
  NewClipFields fields;
  std::string error;  // set when the clip cannot be stored
};

struct Batch {
  uint64_t first = 0;  // source position of the first clip
  std::vector<Derived> clips;
};

// What ingest does before it takes the writer mutex, for every clip of the
// batch, on `threads` threads; each counts the words of the texts it
// derived into counts[its number].
Batch derive(uint64_t first, std::vector<CapturedClip> captured, const StorePaths& paths, const StoreOptions& options,
             std::vector<WordCounts>& counts) {
  // The slots exist before a thread starts, so workers write into different elements and the
  // vector never grows under them.
  Batch batch{first, std::vector<Derived>(captured.size())};
  std::atomic<size_t> next{0};
  auto work = [&](size_t worker) {
    // fetch_add hands each index to one worker, so a slow clip holds up only its own thread.
    for (size_t i; (i = next.fetch_add(1)) < captured.size();) {
      Derived& d = batch.clips[i];
      // Read first, because the next line moves the clip away.
      const int64_t at = captured[i].captured_at;
      auto prepared = prepare_clip(std::move(captured[i]), at);
      if (!prepared || !*prepared) {
        d.error = prepared ? "nothing to store" : prepared.error().text();
        // A failed clip leaves its message in the slot and the rest go on; Loader::write reports
        // the earliest one in source order.
        continue;
      }
      auto payloads = write_new_clip_payloads(**prepared, paths.blobs_dir, options.thumb_max_width,
                                              options.thumb_max_height);
      if (!payloads) {
        d.error = payloads.error().text();
        continue;
      }
      d.fields = derive_new_clip_fields(**prepared, options.max_index_bytes);
      d.payloads = std::move(*payloads);
      // Moved last, since the payloads and the fields above are derived from it.
      d.clip = std::move(*prepared);
      count_words(counts[worker], d.fields.index_text);
    }
  };
  std::vector<std::jthread> helpers;
  // The calling thread is worker 0, so three counts entries mean two helpers.
  for (size_t w = 1; w < counts.size(); ++w) helpers.emplace_back(work, w);
  work(0);
  return batch;
}

// Returns none only for a clip without a capture time. An empty batch means the source has run
// out: 5,000 clips come as 4,096, 904 and 0, so the source is asked again after its end and must
// keep answering none.
std::optional<std::vector<CapturedClip>> take_batch(const ClipSource& source, uint64_t first, std::string& error) {
  std::vector<CapturedClip> clips;
  while (clips.size() < kBatch) {
    std::optional<CapturedClip> clip = source();
    if (!clip) break;
    if (clip->captured_at <= 0) {
      error = fmt::format("clip {}: no capture time", first + clips.size() + 1);
      return std::nullopt;
    }
    clips.push_back(std::move(*clip));
  }
  return clips;
}

// Numbers the clips from 1 and writes them. A failed write leaves next_id_ and apps_of_batch_ as
// they were at the failure, so a Loader is not used again after one.
class Loader {
 public:
  Loader(db::Connection& conn, IndexWriter& index) : conn_(conn), index_(index) {}

  // The batch's rows in one transaction, then its index items, in order.
  std::expected<void, std::string> write(const Batch& batch) {
    // The whole batch is checked before its transaction starts, so a clip that failed in derive
    // keeps every row of its batch out.
    for (size_t i = 0; i < batch.clips.size(); ++i) {
      if (!batch.clips[i].clip) return Failure(fmt::format("clip {}: {}", batch.first + i + 1, batch.clips[i].error));
    }
    // Kept because the transaction advances next_id_. In the second batch it is 4097, so the clip
    // at i = 2 gets id 4099 in both loops.
    const int64_t first_id = next_id_;
    auto stored = db::in_transaction(conn_, [&]() -> StoreResult<void> {
      for (const Derived& d : batch.clips) {
        std::optional<int64_t> app;
        if (d.clip->app) {
          auto id = app_id(*d.clip->app);
          if (!id) return std::unexpected(id.error());
          app = *id;
        }
        apps_of_batch_.push_back(app);
        if (auto r = insert_clip_row(conn_, next_id_, next_id_, *d.clip, d.payloads, d.fields, app); !r) {
          return std::unexpected(StoreError::db(fmt::format("clip {}: {}", next_id_, r.error().text())));
        }
        ++next_id_;
      }
      return {};
    });
    if (!stored) return Failure(stored.error().text());
    // Index items follow only once the transaction has succeeded, with the ids and apps the rows
    // were given.
    for (size_t i = 0; i < batch.clips.size(); ++i) {
      const Derived& d = batch.clips[i];
      const int64_t id = first_id + static_cast<int64_t>(i);
      if (auto r = index_.append_item(new_clip_record(id, id, *d.clip, apps_of_batch_[i]), d.fields.index_text); !r) {
        return Failure("index: " + r.error().message());
      }
    }
    apps_of_batch_.clear();
    return {};
  }

  uint64_t clips() const { return static_cast<uint64_t>(next_id_ - 1); }

 private:
  // Gives one row per exe_path: later clips with the same path reuse the id, and a failed insert
  // is not remembered.
  StoreResult<int64_t> app_id(const CapturedApp& app) {
    if (auto it = apps_.find(app.exe_path); it != apps_.end()) return it->second;
    auto id = insert_app_row(conn_, app, exe_file_name(app.exe_path));
    if (id) apps_.emplace(app.exe_path, *id);
    return id;
  }

  db::Connection& conn_;
  IndexWriter& index_;
  int64_t next_id_ = 1;
  std::unordered_map<std::string, int64_t> apps_;
  std::vector<std::optional<int64_t>> apps_of_batch_;
};

}  // namespace

std::expected<uint64_t, std::string> build_bulk_store(const std::filesystem::path& data_dir, const ClipSource& source,
                                                      const BulkOptions& options) {
  // The store's own open lays out the folders, the schema and an empty
  // index; closing it leaves them as a first start would.
  {
    auto store = ClipStore::open(data_dir, options.store);
    if (!store) return Failure("open: " + store.error().text());
    auto stats = (*store)->stats();
    if (!stats) return Failure("open: " + stats.error().text());
    if (stats->clips != 0) return Failure(fmt::format("{} holds {} clips already", data_dir.string(), stats->clips));
  }
  const StorePaths paths = StorePaths::in(data_dir);
  auto conn = db::Connection::open(paths.db_path, db::Access::ReadWrite);
  if (!conn) return Failure("database: " + conn.error().text());
  // A load that fails is thrown away whole, so nothing needs to reach the disk early.
  if (auto r = (*conn)->exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -262144"); !r) {
    return Failure("database: " + r.error().text());
  }
  auto index = IndexWriter::create(paths.search_dir, "", 1);
  if (!index) return Failure("index: " + index.error().message());

  // One entry per deriving thread; its size is also what tells derive how many threads to use, so
  // 0 is raised to 1.
  std::vector<WordCounts> counts(std::max(1u, options.threads));
  Loader loader(**conn, *index);
  std::string error;
  uint64_t taken = 0;
  auto take = [&]() -> std::optional<std::vector<CapturedClip>> {
    auto clips = take_batch(source, taken, error);
    if (clips) taken += clips->size();
    return clips;
  };
  auto first = take();
  if (!first) return Failure(error);
  std::future<Batch> pending =
      std::async(std::launch::async, derive, uint64_t{0}, std::move(*first), std::cref(paths), std::cref(options.store),
                 std::ref(counts));
  for (;;) {
    // Waits for the running task before another starts, since both would write to counts.
    Batch batch = pending.get();
    if (batch.clips.empty()) break;
    auto more = take();
    if (!more) return Failure(error);
    // The position is where this batch began: with 5,000 taken and 904 in the batch, it is 4,096.
    pending = std::async(std::launch::async, derive, taken - more->size(), std::move(*more), std::cref(paths),
                         std::cref(options.store), std::ref(counts));
    if (auto r = loader.write(batch); !r) {
      // The next batch is still being derived and refers to paths and counts, so it must end
      // before they go.
      pending.wait();
      return Failure(r.error());
    }
  }
  if (auto r = index->finish(); !r) return Failure("index: " + r.error().message());

  // No derive task is left at this point, so the counts can be moved and merged without a lock.
  WordCounts all = std::move(counts[0]);
  for (size_t w = 1; w < counts.size(); ++w) all.merge(counts[w]);
  const uint64_t records = index->record_count();
  const auto vocab_path = vocab_fst_path(paths.search_dir);
  auto vocab = build_vocab_fst(std::move(all), vocab_path, records);
  if (!vocab) return Failure("vocabulary: " + vocab.error().message());
  // The empty delta and the meta that a settled store leaves at its close.
  if (auto r = vocab->save_delta(vocab_path, records); !r) return Failure("vocabulary: " + r.error().message());
  return loader.clips();
}

}  // namespace bench

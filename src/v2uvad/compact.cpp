// Compaction of the search index, the exchange of its files, and the
// re-indexing of single clips.

#include "v2uvad/compact.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "v2uvad/arena_writer.h"
#include "v2uvad/ingest_prepare.h"
#include "v2uvad/normalize.h"
#include "v2uvad/reconcile.h"
#include "v2uvad/store_inner.h"
#include "v2uvad/vocab.h"
#include "v2uvad/vocab_store.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::maint";
constexpr const char* kSwapFile = "swap.tmp";
constexpr const char* kNewSuffix = ".new";

std::filesystem::path with_new(const std::filesystem::path& dir, const char* name) {
  return dir / (std::string(name) + kNewSuffix);
}

std::error_code reason_error() { return std::make_error_code(std::errc::io_error); }

}  // namespace

RecapPlan plan_recap(std::span<const ItemRecord> live, uint64_t live_bytes, uint64_t cap) {
  RecapPlan plan;
  plan.caps.reserve(live.size());
  for (const ItemRecord& r : live) plan.caps.push_back(r.length);
  plan.live = live_bytes;
  if (live_bytes <= cap || live.size() < 2) return plan;
  const uint64_t target = cap - cap / 10;
  std::vector<bool> lowered(live.size(), false);
  for (uint32_t limit : {kRecapFirst, kRecapSecond}) {
    for (size_t i = 0; i + 1 < live.size() && plan.live > target; ++i) {
      if (plan.caps[i] <= limit) continue;
      plan.live -= plan.caps[i] - limit;
      plan.caps[i] = limit;
      lowered[i] = true;
    }
  }
  for (bool b : lowered) plan.recapped += b ? 1 : 0;
  return plan;
}

// ---- swap

// The exchange of an open index's files; a friend of SearchIndex.
struct IndexSwap {
  static base::IoResult swap(SearchIndex& index);
  static void disable(SearchIndex& index);
  static void install(SearchIndex& index, SearchIndex fresh);
  static base::IoResult recover(SearchIndex& index, std::error_code failure);
};

// Leaves the index holding nothing, so searches find nothing and every
// change fails; its files are removed so that the next open rebuilds.
void IndexSwap::disable(SearchIndex& index) {
  index.disabled_ = true;
  index.arena_map_ = {};
  index.tail_.clear();
  index.items_.clear();
  index.slots_ = {};
  index.block_starts_ = {0};
  index.bitmaps_.clear();
  index.mapped_len_ = 0;
  index.live_bytes_ = 0;
  index.dead_bytes_ = 0;
  index.dirty_ = false;
  index.arena_file_.reset();
  index.items_file_.reset();
  std::error_code ignored;
  for (const char* name : {ARENA_FILE, ITEMS_FILE, TRIGRAM_FILE, kSwapFile}) {
    std::filesystem::remove(index.dir_ / name, ignored);
  }
  base::log_error(kLog, "search index disabled after a failed exchange of its files; it is rebuilt at the next start");
}

// Replaces `index` by `fresh`, carrying the titles over (they live only in
// memory).
void IndexSwap::install(SearchIndex& index, SearchIndex fresh) {
  fresh.titles_ = std::move(index.titles_);
  index = std::move(fresh);  // the old index has nothing to flush
  std::error_code ignored;
  std::filesystem::remove(index.dir_ / kSwapFile, ignored);
}

// After a failed rename or reopen: whatever is on disk, or nothing.
base::IoResult IndexSwap::recover(SearchIndex& index, std::error_code failure) {
  auto again = SearchIndex::open(index.dir_, index.normalize_version_, index.fs_);
  if (again) {
    install(index, std::move(*again));
  } else {
    disable(index);
  }
  return std::unexpected(failure);
}

base::IoResult swap_compacted(SearchIndex& index) { return IndexSwap::swap(index); }

base::IoResult IndexSwap::swap(SearchIndex& index) {
  if (index.disabled_) return std::unexpected(reason_error());
  const std::filesystem::path& dir = index.dir_;
  // Both stand-in handles first: until they are open nothing is released,
  // and a failure leaves the index as it was.
  auto stand_in_w = index.fs_->open(dir / kSwapFile, IndexFs::Mode::Create);
  if (!stand_in_w) return std::unexpected(stand_in_w.error());
  auto stand_in_r = index.fs_->open(dir / kSwapFile, IndexFs::Mode::ReadWrite);
  if (!stand_in_r) return std::unexpected(stand_in_r.error());

  // The old files are never flushed again; no handle stays on them, so the
  // renames below work where open files cannot be replaced.
  index.arena_map_ = {};
  index.dirty_ = false;
  index.arena_file_ = std::move(*stand_in_w);
  index.items_file_ = std::move(*stand_in_r);

  // Until the new tri.bin is in place, none: old bitmaps must never meet the new texts.
  std::error_code ec;
  std::filesystem::remove(dir / TRIGRAM_FILE, ec);
  for (const char* name : {ARENA_FILE, ITEMS_FILE, TRIGRAM_FILE}) {
    std::filesystem::rename(with_new(dir, name), dir / name, ec);
    if (ec) return recover(index, ec);
  }
  auto fresh = SearchIndex::open(dir, index.normalize_version_, index.fs_);
  if (!fresh) {
    const IndexOpenError& e = fresh.error();
    if (e.is_reason()) base::log_warn(kLog, "compacted index unreadable: {}", e.reason_text());
    return recover(index, e.is_reason() ? reason_error() : e.io_code());
  }
  install(index, std::move(*fresh));
  return {};
}

// ---- compaction

StoreResult<void> compact_index(const std::shared_ptr<StoreInner>& inner) {
  const auto started = std::chrono::steady_clock::now();
  auto writer = inner->writer.lock();

  std::vector<ItemRecord> live;
  uint64_t live_bytes = 0;
  uint64_t dead_bytes = 0;
  uint64_t epoch = 0;
  {
    auto index = inner->index.read();
    if (index->disabled()) return io_error(reason_error());
    live.reserve(index->slots().live_count());
    for (const ItemRecord& r : index->items()) {
      if (!r.dead()) live.push_back(r);
    }
    live_bytes = index->live_bytes();
    dead_bytes = index->dead_bytes();
    epoch = index->epoch();
  }

  const uint64_t cap = inner->options.index_cap_bytes;
  const RecapPlan plan = plan_recap(live, live_bytes, cap);

  auto out = IndexWriter::create(inner->search_dir, kNewSuffix, epoch + 1);
  if (!out) return io_error(out.error());
  WordCounts counts;
  for (size_t start = 0; start < live.size(); start += kCompactChunk) {
    const size_t end = std::min(live.size(), start + kCompactChunk);
    auto index = inner->index.read();
    for (size_t i = start; i < end; ++i) {
      std::string_view text = index->text(live[i]);
      if (!is_valid_utf8(text)) text = {};
      text = cut_at_char_boundary(text, plan.caps[i]);
      count_words(counts, text);
      if (auto r = out->append_item(live[i], text); !r) return io_error(r.error());
    }
  }
  if (auto r = out->finish(); !r) return io_error(r.error());
  auto vocab = build_vocab_fst(std::move(counts), inner->search_dir / kVocabFileName, live.size());
  if (!vocab) return io_error(vocab.error());

  uint64_t live_after = 0;
  {
    auto index = inner->index.write();
    if (auto r = swap_compacted(*index); !r) return io_error(r.error());
    live_after = index->live_bytes();
  }
  install_vocabulary(*inner, std::move(*vocab));

  // When even the re-cap could not bring live text under the limit, the
  // live-text trigger waits for a further twentieth of the cap.
  const uint64_t limit = cap + cap / 20;
  inner->compact_live_floor.store(live_after > limit ? live_after + cap / 20 : 0, std::memory_order_release);

  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  base::log_info(kLog, "search index compacted in {:.0f} ms: {} MB live, {} MB reclaimed, {} clips re-capped",
                 took.count(), plan.live / 1'048'576, dead_bytes / 1'048'576, plan.recapped);
  return {};
}

// ---- re-indexing

StoreResult<void> reindex_clips(StoreInner& inner, db::Connection& conn, int64_t clip_id, int64_t seq) {
  std::optional<IndexRow> row;
  {
    auto stmt = conn.prepare(
        "SELECT id, seq, last_used_at, kind, app_id, pinboard_id, text, text_blob, files FROM clips WHERE id = ?1");
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_all(clip_id); !b) return std::unexpected(std::move(b.error()));
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto read = read_index_row(*stmt);
    if (!read) return std::unexpected(std::move(read.error()));
    row = std::move(*read);
  }
  row->seq = seq;
  const std::string text = index_text(*row, inner.blobs_dir, inner.options.max_index_bytes);
  auto title = conn.query_value<std::optional<std::string>>("SELECT title FROM clips WHERE id = ?1", clip_id);
  if (!title) return std::unexpected(std::move(title.error()));
  std::optional<std::string> normalized_title;
  if (*title && **title) normalized_title = normalize(***title);

  {
    auto index = inner.index.write();
    if (auto r = index->add_item(index_record(*row), text); !r) return io_error(r.error());
    index->set_title(clip_id, normalized_title);
  }
  inner.vocab.write()->note_words(text);
  return {};
}

}  // namespace v2uvad

// Compaction of the search index, the exchange of its files, and the
// re-indexing of single clips.

#include "v2uvad/maint/compact.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/utf8.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::maint";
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

// ---- compaction

namespace {

// An item of the old index that went into the new files, and as what.
struct Copied {
  uint32_t old_slot;
  ItemRecord written;  // as in the new files: offset, length, dead bit
};

// The fields a change rewrites in place (pinning, a new kind).
bool same_in_place(const ItemRecord& a, const ItemRecord& b) {
  return a.kind == b.kind && a.pinboard_id == b.pinboard_id && a.app_id == b.app_id;
}

// What changed in the old index since the copy: items appended after
// `seen`, copied items now dead, and copied items rewritten in place.
struct Changes {
  std::vector<ItemRecord> appended;  // with their old slot in `offset`
  std::vector<std::string> texts;
  std::vector<size_t> killed;     // indexes into the copied list
  std::vector<size_t> rewritten;  // indexes into the copied list, with the new fields in `records`
  std::vector<ItemRecord> records;
  uint32_t seen = 0;
  size_t size() const { return appended.size() + killed.size() + rewritten.size(); }
};

// Adds the copied items now dead or rewritten in place to `c`.
// REQUIRES: the index read lock (or the write lock) is held.
void changed_in_place(const SearchIndex& index, const std::vector<Copied>& copied, Changes& c) {
  const auto& items = index.items();
  for (size_t i = 0; i < copied.size(); ++i) {
    if (copied[i].written.dead()) continue;
    const ItemRecord& now = items[copied[i].old_slot];
    if (now.dead()) {
      c.killed.push_back(i);
    } else if (!same_in_place(now, copied[i].written)) {
      c.rewritten.push_back(i);
      c.records.push_back(now);
    }
  }
}

// Adds the live items appended from slot `c.seen` on to `c`, with their
// texts, until `max_items` or `max_bytes` of text are taken, and moves
// `c.seen` past them. True once it reached the last item.
// REQUIRES: the index read lock (or the write lock) is held.
bool appended_since(const SearchIndex& index, Changes& c, size_t max_items, uint64_t max_bytes) {
  const auto& items = index.items();
  size_t taken = 0;
  uint64_t bytes = 0;
  for (; c.seen < items.size(); ++c.seen) {
    if (taken >= max_items || bytes >= max_bytes) return false;
    const ItemRecord& item = items[c.seen];
    if (item.dead()) continue;
    ItemRecord r = item;
    r.offset = c.seen;
    c.appended.push_back(r);
    std::string_view text = index.text(item);
    c.texts.emplace_back(is_valid_utf8(text) ? text : std::string_view{});
    ++taken;
    bytes += text.size();
  }
  return true;
}

// What changed since `seen`, in one hold of the lock.
// REQUIRES: the index read lock (or the write lock) is held.
Changes changes_since(const SearchIndex& index, const std::vector<Copied>& copied, uint32_t seen) {
  Changes c;
  c.seen = seen;
  changed_in_place(index, copied, c);
  appended_since(index, c, SIZE_MAX, UINT64_MAX);
  return c;
}

void take_fields(ItemRecord& to, const ItemRecord& from) {
  to.kind = from.kind;
  to.pinboard_id = from.pinboard_id;
  to.app_id = from.app_id;
}

// Applies changes to the new files while they are still being written.
base::IoResult apply_to_writer(IndexWriter& out, std::vector<Copied>& copied, const Changes& c) {
  for (size_t k : c.killed) {
    if (auto r = out.kill_item(k, copied[k].written); !r) return r;
    copied[k].written.flags |= FLAG_DEAD;
  }
  for (size_t j = 0; j < c.rewritten.size(); ++j) {
    Copied& item = copied[c.rewritten[j]];
    take_fields(item.written, c.records[j]);
    if (auto r = out.rewrite_item(c.rewritten[j], item.written); !r) return r;
  }
  for (size_t j = 0; j < c.appended.size(); ++j) {
    ItemRecord written = c.appended[j];
    const auto old_slot = static_cast<uint32_t>(written.offset);
    written.offset = out.data_len();
    written.length = static_cast<uint32_t>(c.texts[j].size());
    written.flags = 0;
    if (auto r = out.append_item(written, c.texts[j]); !r) return r;
    copied.push_back({old_slot, written});
  }
  return {};
}

// Applies changes to the new index once it is open; the slots of the new
// files are the positions in the copied list.
base::IoResult apply_to_index(SearchIndex& fresh, std::vector<Copied>& copied, const Changes& c) {
  for (size_t k : c.killed) {
    if (auto r = fresh.remove(copied[k].written.clip_id); !r) return std::unexpected(r.error());
    copied[k].written.flags |= FLAG_DEAD;
  }
  for (size_t j = 0; j < c.rewritten.size(); ++j) {
    const auto slot = static_cast<uint32_t>(c.rewritten[j]);
    take_fields(fresh.record(slot), c.records[j]);
    take_fields(copied[slot].written, c.records[j]);
    if (auto r = fresh.rewrite_record(slot); !r) return r;
  }
  for (size_t j = 0; j < c.appended.size(); ++j) {
    if (auto r = fresh.add_item(c.appended[j], c.texts[j]); !r) return r;
    copied.push_back({static_cast<uint32_t>(c.appended[j].offset), fresh.items().back()});
  }
  return {};
}

// Text copied at a time, besides the item count: per read of the texts,
// and per hold of the index read lock in a catch-up.
constexpr uint64_t kCompactChunkBytes = 1 << 20;

// Catch-up rounds while the index goes on changing: each is shorter than
// the one before, and few changes are left for the round under the mutex.
constexpr int kCatchUpRounds = 8;
constexpr size_t kFewChanges = 64;
// Catch-up rounds, each applied by `apply` (to the new files or to the new
// index) from the changes after `seen`, which moves on. A round takes the
// items appended meanwhile (a long compaction's first round finds hundreds
// of thousands) a chunk per hold of the lock, as the copy does: what a
// later hold misses, the next round or the last one under the writer
// mutex finds.
template <typename Apply>
base::IoResult catch_up(StoreInner& inner, std::vector<Copied>& copied, uint32_t& seen, Apply apply) {
  for (int round = 0; round < kCatchUpRounds; ++round) {
    Changes changes;
    changes.seen = seen;
    for (bool first = true, all = false; !all; first = false) {
      auto index = inner.index.read();
      if (index->disabled()) return std::unexpected(reason_error());
      if (first) changed_in_place(*index, copied, changes);
      all = appended_since(*index, changes, kCompactChunk, kCompactChunkBytes);
    }
    seen = changes.seen;
    if (auto r = apply(changes); !r) return r;
    if (changes.size() <= kFewChanges) break;
  }
  return {};
}

// Text written between two syncs of the new files.
constexpr uint64_t kCompactSyncBytes = 64 << 20;

// Reads the texts of `items` [start, end) from `file`, the file of their
// index's texts, and gives each to `take(i, text)`, a view into `raw`;
// texts with less than a gap between them are read in one call of at most
// a chunk's bytes (or one text), so that dead texts between them cannot
// make the buffer large.
template <typename Take>
base::IoResult read_texts(IndexFile& file, const std::vector<ItemRecord>& items, size_t start, size_t end,
                          std::string& raw, Take take) {
  constexpr uint64_t kGap = 64 << 10;
  for (size_t i = start; i < end;) {
    const uint64_t first = items[i].offset;
    uint64_t last = first + items[i].length;
    size_t j = i + 1;
    for (; j < end && items[j].offset >= last && items[j].offset - last <= kGap &&
           items[j].offset + items[j].length - first <= kCompactChunkBytes;
         ++j) {
      last = items[j].offset + items[j].length;
    }
    raw.resize(last - first);
    auto got = file.read_at(HEADER_SIZE + first, std::as_writable_bytes(std::span(raw)));
    if (!got) return std::unexpected(got.error());
    // Shorter than its records say: not the index they were taken from.
    if (*got != raw.size()) return std::unexpected(reason_error());
    for (; i < j; ++i) take(i, std::string_view(raw).substr(items[i].offset - first, items[i].length));
  }
  return {};
}

// Runs `flush`, which forces the new files to disk, in the checkpointer's
// disk turn.
template <typename Flush>
base::IoResult sync_in_turn(StoreInner& inner, Flush flush) {
  auto turn = inner.checkpointer.disk_turn();
  return flush();
}

// When live text stays over the limit after a compaction (or one that would
// not be useful), the live-text trigger waits for a further twentieth of
// the cap; otherwise it is off.
void set_live_floor(StoreInner& inner, uint64_t live, uint64_t cap) {
  const uint64_t limit = cap + cap / 20;
  inner.compact_live_floor.store(live > limit ? live + cap / 20 : 0, std::memory_order_release);
}

}  // namespace

StoreResult<void> compact_index(const std::shared_ptr<StoreInner>& inner) { return compact_index_with(inner, {}); }

bool compaction_useful(const SearchIndex& index, uint64_t cap) {
  if (index.dead_bytes() > kDeadBytesFloor) return true;
  if (index.live_bytes() <= cap) return false;
  // plan_recap lowers some item exactly when a live item other than the
  // newest is longer than the last cut.
  const auto& items = index.items();
  bool newest = true;
  for (size_t s = items.size(); s-- > 0;) {
    const ItemRecord& r = items[s];
    if (r.dead()) continue;
    if (!newest && r.length > kRecapSecond) return true;
    newest = false;
  }
  return false;
}

StoreResult<bool> compact_index_if_useful(const std::shared_ptr<StoreInner>& inner) {
  const uint64_t cap = inner->options.index_cap_bytes;
  bool useful = false;
  uint64_t live = 0;
  {
    auto index = inner->index.read();
    // A disabled index goes on to the compaction, which reports it.
    useful = index->disabled() || compaction_useful(*index, cap);
    live = index->live_bytes();
  }
  if (useful) {
    if (auto r = compact_index(inner); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  // Every item is already as short as a re-cap makes it: compacting again
  // would rewrite the whole index to the same bytes, at every start.
  set_live_floor(*inner, live, cap);
  base::log_info(kLog, "search index not compacted: {} MB live, nothing to reclaim or re-cap", live / 1'048'576);
  return false;
}

StoreResult<void> compact_index_when_useful(const std::shared_ptr<StoreInner>& inner) {
  auto compacted = compact_index_if_useful(inner);
  if (!compacted) return std::unexpected(std::move(compacted.error()));
  return {};
}

StoreResult<void> compact_index_with(const std::shared_ptr<StoreInner>& inner, const CompactHooks& hooks) {
  const auto started = std::chrono::steady_clock::now();

  // Counting and copying work from a snapshot of the live items, without
  // the writer mutex: ingest, touches and deletions go on, and what they
  // change meanwhile is caught up before the swap.
  std::vector<ItemRecord> live;
  std::vector<uint32_t> old_slots;
  uint64_t live_bytes = 0;
  uint64_t dead_bytes = 0;
  uint64_t epoch = 0;
  uint32_t seen = 0;
  std::unique_ptr<IndexFile> texts;
  {
    // The snapshot's memory (36 MB at a million clips) is taken and touched
    // before the hold: a first touch may wait for the kernel to free memory.
    const size_t expected = inner->index.read()->slots().live_count();
    live.resize(expected + kCompactChunk);
    old_slots.resize(live.size());
    auto index = inner->index.read();
    if (index->disabled()) return io_error(reason_error());
    const auto& items = index->items();
    size_t n = 0;
    for (uint32_t slot = 0; slot < items.size(); ++slot) {
      if (items[slot].dead()) continue;
      if (n == live.size()) {
        live.push_back(items[slot]);
        old_slots.push_back(slot);
      } else {
        live[n] = items[slot];
        old_slots[n] = slot;
      }
      ++n;
    }
    live.resize(n);
    old_slots.resize(n);
    live_bytes = index->live_bytes();
    dead_bytes = index->dead_bytes();
    epoch = index->epoch();
    seen = static_cast<uint32_t>(items.size());
    auto opened = index->open_texts();
    if (!opened) return io_error(opened.error());
    texts = std::move(*opened);
  }

  const uint64_t cap = inner->options.index_cap_bytes;
  const RecapPlan plan = plan_recap(live, live_bytes, cap);

  if (auto r = make_new_folder(inner->search_dir); !r) return io_error(r.error());
  std::vector<Copied> copied;
  copied.reserve(live.size());
  std::optional<TypoVocabulary> vocab;
  {
    WordCounts counts;
    auto out = IndexWriter::create(inner->search_dir / kNewFolder, "", epoch + 1);
    if (!out) return io_error(out.error());
    std::string chunk;
    std::vector<size_t> ends;  // end of each text in `chunk`
    std::string raw;           // the texts as read, with the dead ones between them
    uint64_t synced = 0;
    for (size_t start = 0; start < live.size();) {
      if (maintenance_stopped(*inner)) return io_error(std::make_error_code(std::errc::operation_canceled));
      // The texts are read without the lock, so that no change waits while
      // the disk reads them: a text never changes once written.
      chunk.clear();
      ends.clear();
      size_t end = start;
      for (uint64_t bytes = 0; end < live.size() && end - start < kCompactChunk && bytes < kCompactChunkBytes; ++end) {
        bytes += live[end].length;
      }
      auto read = read_texts(*texts, live, start, end, raw, [&](size_t i, std::string_view text) {
        if (!is_valid_utf8(text)) text = {};
        chunk.append(cut_at_char_boundary(text, plan.caps[i]));
        ends.push_back(chunk.size());
      });
      if (!read) return io_error(read.error());
      size_t from = 0;
      for (size_t i = start; i < end; ++i) {
        const std::string_view text(chunk.data() + from, ends[i - start] - from);
        from = ends[i - start];
        count_words(counts, text);
        ItemRecord written = live[i];
        written.offset = out->data_len();
        written.length = static_cast<uint32_t>(text.size());
        written.flags = 0;
        if (auto r = out->append_item(live[i], text); !r) return io_error(r.error());
        copied.push_back({old_slots[i], written});
      }
      start = end;
      // Forced to disk as it goes: gigabytes of dirty pages would make the
      // kernel hold up every write of the process, the ingest's log included.
      // Each flush takes the disk turn, so that the checkpoint which holds
      // the writer off never waits behind one.
      if (out->data_len() - synced >= kCompactSyncBytes) {
        if (auto r = sync_in_turn(*inner, [&] { return out->sync_data(); }); !r) return io_error(r.error());
        synced = out->data_len();
      }
    }
    live = {};
    old_slots = {};
    texts.reset();
    // What is appended from here on is in the vocabulary's delta already.
    auto built = build_vocab_fst(std::move(counts), inner->search_dir / kVocabFileName, copied.size());
    if (!built) return io_error(built.error());
    vocab.emplace(std::move(*built));
    if (auto r = sync_in_turn(*inner, [&] { return out->sync_data(); }); !r) return io_error(r.error());
    if (hooks.copied) hooks.copied();
    auto into_files = [&](const Changes& c) { return apply_to_writer(*out, copied, c); };
    if (auto r = catch_up(*inner, copied, seen, into_files); !r) return io_error(r.error());
    if (auto r = sync_in_turn(*inner, [&] { return out->finish(); }); !r) return io_error(r.error());
  }

  // Opened, and its pages read, before any lock: only renames are left for
  // the exchange. What changed meanwhile goes into it the same way.
  auto fresh = open_compacted(inner->search_dir);
  if (!fresh) return io_error(fresh.error());
  if (hooks.opened) hooks.opened();
  auto into_index = [&](const Changes& c) { return apply_to_index(*fresh, copied, c); };
  if (auto r = catch_up(*inner, copied, seen, into_index); !r) return io_error(r.error());
  if (hooks.finished) hooks.finished();

  // The writer mutex only for the last catch-up and the exchange.
  uint64_t live_after = 0;
  base::IoResult caught_up;
  // Declared before the locks, so that even a failed swap's leftovers are
  // released after them.
  RetiredIndex retired;
  std::chrono::steady_clock::time_point hold_started;
  {
    auto writer = inner->writer.lock();
    hold_started = std::chrono::steady_clock::now();
    Changes last;
    {
      auto index = inner->index.read();
      if (index->disabled()) return io_error(reason_error());
      last = changes_since(*index, copied, seen);
    }
    caught_up = apply_to_index(*fresh, copied, last);
    auto index = inner->index.write();
    // Only a failure to apply changes that the old index holds stops the
    // exchange; the old index stays in use then.
    if (caught_up) {
      auto swapped = swap_compacted(*index, std::move(*fresh), retired, /*same_texts=*/true);
      if (!swapped) return io_error(swapped.error());
    }
    live_after = index->live_bytes();
  }
  const std::chrono::duration<double, std::milli> held = std::chrono::steady_clock::now() - hold_started;
  retired.release();
  if (!caught_up) {
    base::log_warn(kLog, "compacted index missed changes made during the compaction: {}", caught_up.error().message());
    return io_error(caught_up.error());
  }
  install_vocabulary(*inner, std::move(*vocab));

  set_live_floor(*inner, live_after, cap);

  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  base::log_info(kLog,
                 "search index compacted in {:.0f} ms, writes held {:.1f} ms: {} MB live, {} MB reclaimed, {} clips "
                 "re-capped",
                 took.count(), held.count(), plan.live / 1'048'576, dead_bytes / 1'048'576, plan.recapped);
  warm_scan_filters(*inner);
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

// Compaction of the search index, the exchange of its files, and the
// re-indexing of single clips.

#include "v2uvad/compact.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "v2uvad/arena_writer.h"
#include "v2uvad/ingest_prepare.h"
#include "v2uvad/maint.h"
#include "v2uvad/normalize.h"
#include "v2uvad/reconcile.h"
#include "v2uvad/store_inner.h"
#include "v2uvad/vocab.h"
#include "v2uvad/vocab_store.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::maint";
constexpr const char* kSwapFile = "swap.tmp";
std::error_code reason_error() { return std::make_error_code(std::errc::io_error); }

std::atomic<SwapStepHook> swap_step_hook{nullptr};

// Runs one file operation of an exchange between the test hook's calls.
template <typename Op>
void swap_step(std::string_view what, Op&& op) {
  const SwapStepHook hook = swap_step_hook.load(std::memory_order_acquire);
  if (hook) hook(fmt::format("before {}", what));
  op();
  if (hook) hook(fmt::format("after {}", what));
}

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
  // `same_texts`: every text of `fresh` is one of the index's own or a cut
  // of one, as a compaction writes them, so the index's letter runs serve
  // `fresh` too (a cut text's runs lie inside the runs of the whole).
  static base::IoResult swap(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts);
  static void disable(SearchIndex& index);
  static void install(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts);
  static base::IoResult recover(SearchIndex& index, std::error_code failure, RetiredIndex& retired,
                                bool same_texts);
  static void touch(const SearchIndex& index);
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
  index.runs_ = RunSet();
  index.runs_gap_ = 0;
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
  // Nor is the exchange finished from the new files at the next start.
  remove_new_folder(index.dir_);
  base::log_error(kLog, "search index disabled after a failed exchange of its files; it is rebuilt at the next start");
}

// Replaces `index` by `fresh`, carrying the titles over (they live only in
// memory), and the letter runs where they serve; the old state goes to
// `retired`.
void IndexSwap::install(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts) {
  fresh.titles_ = std::move(index.titles_);
  if (same_texts) {
    fresh.runs_ = std::move(index.runs_);
    fresh.runs_gap_ = index.runs_gap_ == 0 ? 0 : static_cast<uint32_t>(fresh.items_.size());
    // What is left of them is no set of the old files' runs to save.
    index.runs_gap_ = static_cast<uint32_t>(index.items_.size());
  }
  retired.old_.emplace(std::move(index));  // nothing to flush: not dirty
  index = std::move(fresh);
}

// After a failed rename: whatever is on disk, or nothing.
base::IoResult IndexSwap::recover(SearchIndex& index, std::error_code failure, RetiredIndex& retired,
                                  bool same_texts) {
  auto again = SearchIndex::open(index.dir_, index.normalize_version_, index.fs_);
  if (again) {
    install(index, std::move(*again), retired, same_texts);
  } else {
    disable(index);
  }
  return std::unexpected(failure);
}

// One read of every page of the mapped texts, so that the first searches
// after the exchange find them in memory.
void IndexSwap::touch(const SearchIndex& index) {
  static std::atomic<uint64_t> observed{0};
  observed.fetch_add(touch_pages(index.arena_map_.bytes()), std::memory_order_relaxed);
}

// The old data files are moved to these names through the swap, so that
// replacing them frees no disk space under the lock, and a file still
// mapped is never replaced (Windows refuses that); they are removed once
// the old mapping is released, or by the sweep of the next start.
constexpr const char* kOldSuffix = ".old";
constexpr const char* kKeptOld[] = {ARENA_FILE, ITEMS_FILE};

std::string old_name(const char* name) { return std::string(name) + kOldSuffix; }

void remove_old_files(const std::filesystem::path& dir) {
  for (const char* name : kKeptOld) {
    const std::string old = old_name(name);
    std::error_code ignored;
    swap_step("remove " + old, [&] { std::filesystem::remove(dir / old, ignored); });
  }
}

void set_swap_step_hook(SwapStepHook hook) { swap_step_hook.store(hook, std::memory_order_release); }

std::vector<std::string> exchange_temporary_names() {
  std::vector<std::string> names{kSwapFile};
  for (const char* name : kKeptOld) names.push_back(old_name(name));
  return names;
}

namespace {

// The identity of the set that the index file `name` in `folder` belongs
// to, read without following a link; none for a file of no set (missing,
// cut short, of another format).
std::optional<IndexSetId> set_of(const base::Folder& folder, std::string_view name) {
  auto info = folder.info(name);
  if (!info || info->kind != base::EntryKind::File) return std::nullopt;
  const bool arena = name == ARENA_FILE;
  auto bytes = folder.read(name, arena ? HEADER_SIZE : TAG_SIZE);
  if (!bytes) return std::nullopt;
  const auto head = std::as_bytes(std::span(bytes->data(), bytes->size()));
  if (!arena) return decode_tag(name == ITEMS_FILE ? ITEMS_MAGIC : TRIGRAM_MAGIC, head);
  if (head.size() < HEADER_SIZE) return std::nullopt;
  const DecodedHeader decoded = decode_header(head.first<HEADER_SIZE>());
  if (!decoded.magic_ok || decoded.header.format_version != FORMAT_VERSION) return std::nullopt;
  return decoded.header.set_id;
}

}  // namespace

bool finish_exchange(const std::filesystem::path& search_dir) {
  auto root = base::Folder::open(search_dir);
  if (!root) return false;
  auto from = root->sub(kNewFolder, /*create=*/false);  // a link there is no folder of ours
  if (!from) return false;
  const std::optional<IndexSetId> arena = set_of(*root, ARENA_FILE);
  const std::optional<IndexSetId> items = set_of(*root, ITEMS_FILE);
  const bool whole = arena && arena == items;
  std::optional<IndexSetId> target = whole ? arena : std::nullopt;
  if (!whole) {
    // The set the new files' folder holds must make the index whole, and
    // be one set itself.
    const std::optional<IndexSetId> new_arena = set_of(*from, ARENA_FILE);
    const std::optional<IndexSetId> new_items = set_of(*from, ITEMS_FILE);
    target = new_arena ? new_arena : new_items;
    if (!target || (new_arena && new_arena != target) || (new_items && new_items != target)) return false;
    if ((arena != target && new_arena != target) || (items != target && new_items != target)) return false;
  }
  size_t moved = 0;
  for (const char* name : {ARENA_FILE, ITEMS_FILE, TRIGRAM_FILE}) {
    if (set_of(*root, name) == target || set_of(*from, name) != target) continue;
    std::error_code ec;
    std::filesystem::rename(search_dir / kNewFolder / name, search_dir / name, ec);
    if (ec) {
      // What is in place then is no whole set, which the open rebuilds.
      base::log_warn(kLog, "could not finish the exchange of the search index's files: {}", ec.message());
      return false;
    }
    ++moved;
  }
  if (moved > 0) {
    base::log_info(kLog, "search index: finished an exchange of its files that an earlier run left part-way "
                   "({} files moved)", moved);
  }
  return moved > 0;
}

size_t remove_new_folder(const std::filesystem::path& search_dir) {
  auto root = base::Folder::open(search_dir);
  if (!root) return 0;
  auto info = root->info(kNewFolder);
  if (!info || info->kind == base::EntryKind::Missing) return 0;
  // A link or a file in the folder's place goes itself, never what it names.
  if (info->kind != base::EntryKind::Folder) return root->remove(kNewFolder) ? 1 : 0;
  size_t removed = 0;
  if (auto folder = root->sub(kNewFolder, /*create=*/false)) {
    if (auto entries = folder->entries()) {
      for (const base::FolderEntry& e : *entries) {
        const bool ours = e.name == ARENA_FILE || e.name == ITEMS_FILE || e.name == TRIGRAM_FILE;
        if (ours && e.kind != base::EntryKind::Folder && folder->remove(e.name)) ++removed;
      }
    }
  }
  // Only an empty folder goes: anything else in it is not ours.
  std::error_code ignored;
  std::filesystem::remove(search_dir / kNewFolder, ignored);
  return removed;
}

base::IoResult make_new_folder(const std::filesystem::path& search_dir) {
  remove_new_folder(search_dir);
  auto root = base::Folder::open(search_dir);
  if (!root) return std::unexpected(root.error());
  if (auto folder = root->sub(kNewFolder, /*create=*/true); !folder) return std::unexpected(folder.error());
  return {};
}

std::expected<SearchIndex, std::error_code> open_compacted(const std::filesystem::path& search_dir) {
  auto fresh = SearchIndex::open(search_dir / kNewFolder, NORMALIZE_VERSION);
  if (!fresh) {
    const IndexOpenError& e = fresh.error();
    if (!e.is_reason()) return std::unexpected(e.io_code());
    base::log_warn(kLog, "compacted index unreadable: {}", e.reason_text());
    return std::unexpected(reason_error());
  }
  IndexSwap::touch(*fresh);
  return std::move(*fresh);
}

void RetiredIndex::release() {
  old_.reset();  // closes the stand-in handles too
  if (dir_.empty()) return;
  remove_old_files(dir_);
  std::error_code ignored;
  swap_step("remove swap.tmp", [&] { std::filesystem::remove(dir_ / kSwapFile, ignored); });
  // Empty once its files moved.
  swap_step("remove new/", [&] { std::filesystem::remove(dir_ / kNewFolder, ignored); });
  dir_.clear();
}

base::IoResult swap_compacted(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired) {
  return IndexSwap::swap(index, std::move(fresh), retired, false);
}

base::IoResult IndexSwap::swap(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts) {
  if (index.disabled_) return std::unexpected(reason_error());
  const std::filesystem::path dir = index.dir_;
  const std::filesystem::path from = fresh.dir_;
  // Both stand-in handles first: until they are open nothing is released,
  // and a failure leaves the index as it was.
  std::expected<std::unique_ptr<IndexFile>, std::error_code> stand_in_w = std::unexpected(std::error_code());
  std::expected<std::unique_ptr<IndexFile>, std::error_code> stand_in_r = std::unexpected(std::error_code());
  swap_step("create swap.tmp", [&] { stand_in_w = index.fs_->open(dir / kSwapFile, IndexFs::Mode::Create); });
  if (!stand_in_w) return std::unexpected(stand_in_w.error());
  swap_step("open swap.tmp", [&] { stand_in_r = index.fs_->open(dir / kSwapFile, IndexFs::Mode::ReadWrite); });
  if (!stand_in_r) return std::unexpected(stand_in_r.error());
  retired.dir_ = dir;

  // The old files are never flushed again and no handle stays on them; the
  // mapping stays until `retired` is released.
  index.dirty_ = false;
  index.arena_file_ = std::move(*stand_in_w);
  index.items_file_ = std::move(*stand_in_r);

  // The new set is whole in `from`, every file carrying its identity: from
  // the first rename on, a start that meets the files of two sets in place
  // finishes the exchange from there (finish_exchange), and an old tri.bin
  // is never taken with the new texts.
  remove_old_files(dir);
  constexpr const char* kMoved[] = {ARENA_FILE, ITEMS_FILE, TRIGRAM_FILE};
  for (size_t i = 0; i < std::size(kMoved); ++i) {
    const char* name = kMoved[i];
    std::error_code ec;
    std::error_code ignored;
    // Where a file cannot be moved away, the rename below replaces it.
    if (name != TRIGRAM_FILE) {
      swap_step(fmt::format("rename {} to {}", name, old_name(name)),
                [&] { std::filesystem::rename(dir / name, dir / old_name(name), ignored); });
    }
    swap_step(fmt::format("rename {}/{} to {}", kNewFolder, name, name),
              [&] { std::filesystem::rename(from / name, dir / name, ec); });
    if (!ec) continue;
    // Every file goes back where it was, so the reopen finds the old set
    // whole.
    for (size_t j = i + 1; j-- > 0;) {
      if (j < i) std::filesystem::rename(dir / kMoved[j], from / kMoved[j], ignored);
      if (kMoved[j] != TRIGRAM_FILE) std::filesystem::rename(dir / old_name(kMoved[j]), dir / kMoved[j], ignored);
    }
    { SearchIndex dropped = std::move(fresh); }  // its handles closed, its files whole in `from` again
    return recover(index, ec, retired, same_texts);
  }
  // The new files' handles and mapping followed them; later remaps and the
  // bitmaps' file go by the folder's name.
  fresh.dir_ = dir;
  install(index, std::move(fresh), retired, same_texts);
  return {};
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

// REQUIRES: the index read lock (or the write lock) is held.
Changes changes_since(const SearchIndex& index, const std::vector<Copied>& copied, uint32_t seen) {
  Changes c;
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
  for (uint32_t slot = seen; slot < items.size(); ++slot) {
    if (items[slot].dead()) continue;
    ItemRecord r = items[slot];
    r.offset = slot;
    c.appended.push_back(r);
    std::string_view text = index.text(items[slot]);
    c.texts.emplace_back(is_valid_utf8(text) ? text : std::string_view{});
  }
  c.seen = static_cast<uint32_t>(items.size());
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

// Catch-up rounds while the index goes on changing: each is shorter than
// the one before, and few changes are left for the round under the mutex.
constexpr int kCatchUpRounds = 8;
constexpr size_t kFewChanges = 64;
// Catch-up rounds, each applied by `apply` (to the new files or to the new
// index) from the changes after `seen`, which moves on.
template <typename Apply>
base::IoResult catch_up(StoreInner& inner, std::vector<Copied>& copied, uint32_t& seen, Apply apply) {
  for (int round = 0; round < kCatchUpRounds; ++round) {
    Changes changes;
    {
      auto index = inner.index.read();
      if (index->disabled()) return std::unexpected(reason_error());
      changes = changes_since(*index, copied, seen);
    }
    seen = changes.seen;
    if (auto r = apply(changes); !r) return r;
    if (changes.size() <= kFewChanges) break;
  }
  return {};
}

// Text copied per hold of the index read lock, besides the item count.
constexpr uint64_t kCompactChunkBytes = 1 << 20;
// Text written between two syncs of the new files.
constexpr uint64_t kCompactSyncBytes = 64 << 20;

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
  {
    auto index = inner->index.read();
    if (index->disabled()) return io_error(reason_error());
    live.reserve(index->slots().live_count());
    old_slots.reserve(index->slots().live_count());
    const auto& items = index->items();
    for (uint32_t slot = 0; slot < items.size(); ++slot) {
      if (items[slot].dead()) continue;
      live.push_back(items[slot]);
      old_slots.push_back(slot);
    }
    live_bytes = index->live_bytes();
    dead_bytes = index->dead_bytes();
    epoch = index->epoch();
    seen = static_cast<uint32_t>(items.size());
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
    uint64_t synced = 0;
    for (size_t start = 0; start < live.size();) {
      if (maintenance_stopped(*inner)) return io_error(std::make_error_code(std::errc::operation_canceled));
      // Texts are copied out under the lock and counted and written after it,
      // so a change waits for a copy of a megabyte at most.
      chunk.clear();
      ends.clear();
      size_t end = start;
      {
        auto index = inner->index.read();
        for (; end < live.size() && end - start < kCompactChunk && chunk.size() < kCompactChunkBytes; ++end) {
          std::string_view text = index->text(index->items()[old_slots[end]]);
          if (!is_valid_utf8(text)) text = {};
          chunk.append(cut_at_char_boundary(text, plan.caps[end]));
          ends.push_back(chunk.size());
        }
      }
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
      if (out->data_len() - synced >= kCompactSyncBytes) {
        if (auto r = out->sync_data(); !r) return io_error(r.error());
        synced = out->data_len();
      }
    }
    live = {};
    old_slots = {};
    // What is appended from here on is in the vocabulary's delta already.
    auto built = build_vocab_fst(std::move(counts), inner->search_dir / kVocabFileName, copied.size());
    if (!built) return io_error(built.error());
    vocab.emplace(std::move(*built));
    if (auto r = out->sync_data(); !r) return io_error(r.error());
    if (hooks.copied) hooks.copied();
    auto into_files = [&](const Changes& c) { return apply_to_writer(*out, copied, c); };
    if (auto r = catch_up(*inner, copied, seen, into_files); !r) return io_error(r.error());
    if (auto r = out->finish(); !r) return io_error(r.error());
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
      if (auto r = IndexSwap::swap(*index, std::move(*fresh), retired, true); !r) return io_error(r.error());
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

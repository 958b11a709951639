// The exchange of an open index's files for a new set, and what finishes or
// sweeps an exchange that ended part-way.

#include "v2uvad/index/index_swap.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "base/mapped_file.h"
#include "v2uvad/index/arena_file.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/text/normalize.h"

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
  observed.fetch_add(base::touch_pages(index.arena_map_.bytes()), std::memory_order_relaxed);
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

base::IoResult swap_compacted(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts) {
  return IndexSwap::swap(index, std::move(fresh), retired, same_texts);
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

}  // namespace v2uvad

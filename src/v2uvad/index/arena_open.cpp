// Opening the search index: the checks of the header, the valid-prefix cut,
// the clean test, and the in-memory tables built from the files.

#include <fmt/format.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "base/mapped_file.h"
#include "base/thread.h"
#include "v2uvad/index/arena.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::arena";

std::unexpected<IndexOpenError> io_fail(std::error_code ec) { return std::unexpected(IndexOpenError::io(ec)); }

// Whether an ItemRecord in memory has the bytes of a record in items.bin
// (the reserved bytes falling into its padding), so the file can be read
// into the records as they are.
constexpr bool kRecordsAsStored =
    std::endian::native == std::endian::little && sizeof(ItemRecord) == RECORD_SIZE &&
    std::is_trivially_copyable_v<ItemRecord> && offsetof(ItemRecord, offset) == 0 &&
    offsetof(ItemRecord, clip_id) == 8 && offsetof(ItemRecord, seq) == 12 && offsetof(ItemRecord, time) == 16 &&
    offsetof(ItemRecord, length) == 20 && offsetof(ItemRecord, app_id) == 24 &&
    offsetof(ItemRecord, pinboard_id) == 26 && offsetof(ItemRecord, kind) == 28 && offsetof(ItemRecord, flags) == 29;

// How values of type T are stored in the index files.
template <typename T>
struct Stored;
template <>
struct Stored<ItemRecord> {
  static constexpr size_t kSize = RECORD_SIZE;
  static constexpr bool kAsIs = kRecordsAsStored;
  static ItemRecord decode(const std::byte* p) {
    return decode_record(std::span<const std::byte, RECORD_SIZE>(p, RECORD_SIZE));
  }
};
template <>
struct Stored<uint64_t> {
  static constexpr size_t kSize = 8;
  static constexpr bool kAsIs = std::endian::native == std::endian::little;
  static uint64_t decode(const std::byte* p) { return get_u64(p); }
};

// Asks for the reserved storage of a large table in huge pages where the
// system offers them (Linux, for the 2 MiB-aligned part of it): at a million
// clips the open spends most of its time taking fresh pages, one fault and
// one page cleared per 4 KiB, where it needs a fault per 2 MiB. Only advice:
// nothing changes where it is not followed.
template <typename Table>
void prefer_huge_pages(const Table& table) {
#ifdef __linux__
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(table.data());
  const uintptr_t end = begin + table.capacity() * sizeof(typename Table::value_type);
  const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = end & ~(kHuge - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)table;
#endif
}

// Appends up to `count` values stored at `offset` of `file` to `out` (fewer
// when the file ends first), a chunk at a time through a buffer that stays
// in the cache, so that the pages of `out` are written once. `tally` gets
// the position in `out` of each chunk's first value while the chunk is in
// the cache; when it returns false, reading stops.
template <typename Table, typename Tally>
base::IoResult append_stored(IndexFile& file, uint64_t offset, size_t count, Table& out, Tally&& tally) {
  using T = typename Table::value_type;
  constexpr size_t kChunkBytes = 256 * 1024;
  constexpr size_t kChunk = kChunkBytes / Stored<T>::kSize;
  std::vector<T> chunk(std::min(kChunk, count));
  std::vector<std::byte> raw;
  if constexpr (!Stored<T>::kAsIs) raw.resize(chunk.size() * Stored<T>::kSize);
  for (size_t done = 0; done < count;) {
    const size_t want = std::min(chunk.size(), count - done);
    const uint64_t at = offset + uint64_t{done} * Stored<T>::kSize;
    size_t got = 0;
    if constexpr (Stored<T>::kAsIs) {
      auto read = file.read_at(at, std::as_writable_bytes(std::span(chunk.data(), want)));
      if (!read) return std::unexpected(read.error());
      got = *read / Stored<T>::kSize;
    } else {
      auto read = file.read_at(at, std::span(raw.data(), want * Stored<T>::kSize));
      if (!read) return std::unexpected(read.error());
      got = *read / Stored<T>::kSize;
      for (size_t i = 0; i < got; ++i) chunk[i] = Stored<T>::decode(&raw[i * Stored<T>::kSize]);
    }
    const size_t first = out.size();
    out.insert(out.end(), chunk.data(), chunk.data() + got);
    if (!tally(first)) break;
    done += got;
    if (got < want) break;
  }
  return {};
}

// Above this many bitmap bytes tri.bin is read on a thread of its own while
// items.bin is read: at a million clips each takes a good part of the open.
constexpr uint64_t kTrigramThreadBytes = 4u << 20;
constexpr size_t kTrigramThreadStack = 256 * 1024;

}  // namespace

SearchIndex::TrigramCache SearchIndex::read_trigram_cache(IndexFs& fs, const std::filesystem::path& path,
                                                          const IndexSetId& set_id, uint64_t max_blocks) {
  TrigramCache cache;
  auto file = fs.open(path, IndexFs::Mode::ReadWrite);
  if (!file) return cache;
  auto size = (*file)->size();
  if (!size || *size < TAG_SIZE + 8) return cache;
  std::array<std::byte, TAG_SIZE + 4> head{};
  auto got = (*file)->read_at(0, head);
  if (!got || *got != head.size() || decode_tag(TRIGRAM_MAGIC, head) != set_id) return cache;
  const uint64_t blocks = get_u32(&head[TAG_SIZE]);
  if (*size != TAG_SIZE + 8 + TRIGRAM_BLOCK_BYTES * blocks) return cache;

  // Only the blocks that can match are read, so the reads are bounded by the
  // index (each block holds a record at least), not by what the file claims.
  const uint64_t n = std::min(blocks, max_blocks);
  if (n == 0) return cache;
  std::vector<std::byte> starts(4 * (n + 1));
  got = (*file)->read_at(TAG_SIZE + 4, starts);
  if (!got || *got != starts.size()) return cache;
  // Room for the blocks the session closes, so that they do not reallocate
  // the bitmaps under the index write lock.
  std::vector<uint64_t> bitmaps;
  bitmaps.reserve(static_cast<size_t>(n + n / 4 + 16) * BITMAP_WORDS);
  prefer_huge_pages(bitmaps);
  auto read = append_stored(**file, TAG_SIZE + 8 + 4 * blocks, static_cast<size_t>(n * BITMAP_WORDS), bitmaps,
                            [](size_t) { return true; });
  if (!read || bitmaps.size() != n * BITMAP_WORDS) return cache;
  cache.starts.resize(n + 1);
  for (uint64_t i = 0; i <= n; ++i) cache.starts[i] = get_u32(&starts[4 * i]);
  cache.bitmaps = std::move(bitmaps);
  return cache;
}

std::expected<SearchIndex, IndexOpenError> SearchIndex::open(const std::filesystem::path& dir,
                                                             uint32_t expected_normalize_version,
                                                             std::shared_ptr<IndexFs> fs) {
  const auto arena_path = dir / ARENA_FILE;
  const auto items_path = dir / ITEMS_FILE;
  // A link in an index file's place is no index: it counts as missing, so
  // the rebuild removes it, and nothing reads or writes through it.
  auto present = [](const std::filesystem::path& p) {
    auto info = base::entry_info(p);
    return info && info->kind != base::EntryKind::Missing && info->kind != base::EntryKind::Link;
  };
  if (!present(arena_path) || !present(items_path)) return std::unexpected(IndexOpenError::reason("missing"));

  auto arena = fs->open(arena_path, IndexFs::Mode::ReadWrite);
  if (!arena) return io_fail(arena.error());

  std::array<std::byte, HEADER_SIZE> head{};
  auto got = (*arena)->read_at(0, head);
  if (!got || *got < HEADER_SIZE) return std::unexpected(IndexOpenError::reason("short header"));
  DecodedHeader decoded = decode_header(head);
  if (!decoded.magic_ok || decoded.header.format_version != FORMAT_VERSION) {
    return std::unexpected(IndexOpenError::reason("bad header"));
  }
  const IndexHeader& header = decoded.header;
  if (header.normalize_version != expected_normalize_version) {
    return std::unexpected(IndexOpenError::reason(
        fmt::format("normalize version {} != {}", header.normalize_version, expected_normalize_version)));
  }

  auto arena_size = (*arena)->size();
  if (!arena_size) return io_fail(arena_size.error());
  const uint64_t available = *arena_size > HEADER_SIZE ? *arena_size - HEADER_SIZE : 0;

  auto items_file = fs->open(items_path, IndexFs::Mode::ReadWrite);
  if (!items_file) return io_fail(items_file.error());
  auto items_size = (*items_file)->size();
  if (!items_size) return io_fail(items_size.error());
  // items.bin must be of the arena's set: records of another set would
  // point into texts that are not theirs.
  std::array<std::byte, TAG_SIZE> tag{};
  got = (*items_file)->read_at(0, tag);
  if (!got) return io_fail(got.error());
  const std::optional<IndexSetId> items_set = decode_tag(ITEMS_MAGIC, std::span(tag).first(*got));
  if (!items_set) return std::unexpected(IndexOpenError::reason("bad items header"));
  if (*items_set != header.set_id) return std::unexpected(IndexOpenError::reason("items.bin of another set"));

  SearchIndex index;
  index.fs_ = std::move(fs);
  index.dir_ = dir;
  index.block_starts_ = {0};
  index.epoch_ = header.epoch;
  index.set_id_ = header.set_id;
  index.normalize_version_ = expected_normalize_version;
  // Blocks hold a record each at least: the file's records bound the blocks read.
  const uint64_t max_blocks = (*items_size - TAG_SIZE) / RECORD_SIZE;
  const auto tri_path = dir / TRIGRAM_FILE;
  TrigramCache trigrams;
  std::optional<base::Thread> trigram_reader;  // after `trigrams`: joined before it goes
  if (auto tri_size = base::entry_info(tri_path);
      tri_size && tri_size->size > kTrigramThreadBytes && max_blocks * BITMAP_BYTES > kTrigramThreadBytes) {
    auto spawned = base::Thread::spawn("q2-index-open", kTrigramThreadStack,
                                       [&trigrams, fs = index.fs_, tri_path, set_id = header.set_id, max_blocks] {
                                         trigrams = read_trigram_cache(*fs, tri_path, set_id, max_blocks);
                                       });
    if (spawned) trigram_reader = std::move(*spawned);
  }
  auto loaded = index.load_records(**items_file, *items_size, available);
  if (!loaded) return io_fail(loaded.error());
  const uint64_t total = loaded->text_len;
  const bool dropped = loaded->dropped;
  const uint64_t valid = index.items_.size();

  const uint64_t last_seq = index.items_.empty() ? 0 : index.items_.back().seq;
  const bool clean = header.clean && !dropped && valid == header.item_count && last_seq == header.last_seq;
  if (!header.clean || dropped) {
    base::log_info(kLog, "search index was not closed cleanly; checking it against the database");
  }

  if (*items_size != record_position(valid)) {
    if (auto r = (*items_file)->set_len(record_position(valid)); !r) return io_fail(r.error());
  }
  if (available != total) {
    if (auto r = (*arena)->set_len(HEADER_SIZE + total); !r) return io_fail(r.error());
  }

  index.tail_.reserve(TAIL_REMAP_BYTES);
  if (auto r = index.map_arena(total); !r) return io_fail(r.error());
  // The blocks were closed over every valid record; those whose texts are
  // not mapped (empty texts at the very end) belong to the open block.
  const uint64_t mapped_records = static_cast<uint64_t>(
      std::partition_point(index.items_.begin(), index.items_.end(),
                           [&](const ItemRecord& r) { return r.offset < index.mapped_len_; }) -
      index.items_.begin());
  while (index.block_starts_.back() > mapped_records) index.block_starts_.pop_back();
  if (trigram_reader) {
    trigram_reader->join();
  } else {
    trigrams = read_trigram_cache(*index.fs_, tri_path, index.set_id_, index.block_starts_.size() - 1);
  }
  index.load_trigrams(std::move(trigrams));
  index.build_bitmaps();
  index.clean_at_open_ = clean;
  index.runs_gap_ = static_cast<uint32_t>(index.items_.size());
  index.open_text_len_ = total;
  index.header_clean_ = clean;
  index.arena_file_ = std::move(*arena);
  index.items_file_ = std::move(*items_file);
  return index;
}

std::expected<SearchIndex::LoadedRecords, std::error_code> SearchIndex::load_records(IndexFile& file,
                                                                                     uint64_t file_size,
                                                                                     uint64_t available) {
  // items.bin is read whole; its size is what the file system reports, so
  // the allocation is bounded by real bytes on disk. REQUIRES: the file
  // holds its tag.
  const uint64_t whole = (file_size - TAG_SIZE) / RECORD_SIZE;
  if (whole > static_cast<uint64_t>(PTRDIFF_MAX) / RECORD_SIZE) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  const auto n = static_cast<size_t>(whole);
  items_.reserve(n + index_headroom(n));
  prefer_huge_pages(items_);
  // Ids run from 1 upwards, about one per record; a larger id grows the
  // table within its headroom.
  if (n > 0) {
    slots_.reserve_dense(static_cast<uint32_t>(std::min<uint64_t>(n, NO_SLOT - 1)), static_cast<uint32_t>(n - 1));
  }

  // Each chunk is checked and tallied while it is in the cache: the valid
  // prefix (each text starts where the last ended and lies within the
  // file), the live slots (of several live-looking records of one id the
  // last wins), the live and dead bytes, and the closed blocks.
  LoadedRecords out;
  uint64_t block_sum = 0;
  auto tally = [&](size_t first) {
    // The sums are kept in locals while a chunk is walked, so that they stay
    // in registers beside the stores into the records and the slots.
    uint64_t text_len = out.text_len;
    uint64_t live = live_bytes_;
    uint64_t dead = dead_bytes_;
    bool whole = true;
    ItemRecord* records = items_.data();
    const size_t end = items_.size();
    for (size_t s = first; s < end; ++s) {
      const ItemRecord& r = records[s];
      if (r.offset != text_len || text_len + r.length > available) {
        items_.resize(s);
        out.dropped = true;
        whole = false;
        break;
      }
      text_len += r.length;
      if (r.dead()) {
        dead += r.length;
      } else {
        live += r.length;
        if (uint32_t old = slots_.set(r.clip_id, static_cast<uint32_t>(s)); old != NO_SLOT) {
          records[old].flags |= FLAG_DEAD;
          live -= records[old].length;
          dead += records[old].length;
        }
      }
      if (fills_block(block_sum, r.length)) block_starts_.push_back(uint64_t{s} + 1);
    }
    out.text_len = text_len;
    live_bytes_ = live;
    dead_bytes_ = dead;
    return whole;
  };
  if constexpr (kRecordsAsStored) {
    // Through a read-only mapping where the file can be mapped: the records
    // are copied once, from the page cache into the table, where a read
    // copies them into a buffer first. The mapping is taken by the file's
    // name, so it is used only when it holds the tag that was checked.
    if (n > 0) {
      auto mapped = fs_->map(dir_ / ITEMS_FILE, TAG_SIZE + uint64_t{n} * RECORD_SIZE);
      if (mapped && decode_tag(ITEMS_MAGIC, std::span(mapped->data(), TAG_SIZE)) == set_id_) {
        const auto* stored = reinterpret_cast<const ItemRecord*>(mapped->data() + TAG_SIZE);
        constexpr size_t kChunk = 8192;
        for (size_t done = 0; done < n; done += kChunk) {
          const size_t first = items_.size();
          items_.insert(items_.end(), stored + done, stored + std::min(n, done + kChunk));
          if (!tally(first)) break;
        }
        return out;
      }
    }
  }
  if (auto r = append_stored(file, TAG_SIZE, n, items_, tally); !r) return std::unexpected(r.error());
  return out;
}

base::IoResult SearchIndex::map_arena(uint64_t len) {
  // The new mapping is built before the old one is given up, so a failure
  // leaves the index readable as it was; the tail stays and the next append
  // tries again. `len` is where the last record's text ends, which can be
  // short of the file's end after a failed append.
  if (len > static_cast<uint64_t>(PTRDIFF_MAX) - HEADER_SIZE) return std::unexpected(map_length_overflow());
  base::MappedFile fresh;
  if (len > 0) {
    auto m = fs_->map(dir_ / ARENA_FILE, HEADER_SIZE + len);
    if (!m) return std::unexpected(m.error());
    fresh = std::move(*m);
  }
  // The old mapping is reached by no reader: they all hold the read lock
  // while they use views of it, and the write lock is held here.
  base::MappedFile old = std::exchange(arena_map_, std::move(fresh));
  if (!old.empty()) fs_->release_map(std::move(old));
  mapped_len_ = len;
  tail_.clear();
  return {};
}

void SearchIndex::close_blocks() {
  // Offsets rise with the slot: count the records whose text is mapped.
  auto end = std::partition_point(items_.begin(), items_.end(),
                                  [&](const ItemRecord& r) { return r.offset < mapped_len_; });
  const uint64_t e = static_cast<uint64_t>(end - items_.begin());
  uint64_t sum = 0;
  for (uint64_t s = block_starts_.back(); s < e; ++s) {
    if (fills_block(sum, items_[s].length)) block_starts_.push_back(s + 1);
  }
}

void SearchIndex::load_trigrams(TrigramCache cache) {
  bitmaps_.clear();
  const uint64_t closed = block_starts_.size() - 1;
  const uint64_t n = std::min<uint64_t>(closed, cache.starts.empty() ? 0 : cache.starts.size() - 1);
  uint64_t same = 0;
  while (same < n && cache.starts[same] == block_starts_[same] && cache.starts[same + 1] == block_starts_[same + 1]) {
    ++same;
  }
  if (same == 0) return;
  bitmaps_ = std::move(cache.bitmaps);
  bitmaps_.resize(static_cast<size_t>(same * BITMAP_WORDS));
}

void SearchIndex::build_bitmaps() {
  const uint64_t closed = block_starts_.size() - 1;
  for (uint64_t b = bitmaps_.size() / BITMAP_WORDS; b < closed; ++b) {
    std::array<uint64_t, BITMAP_WORDS> map{};
    for (uint64_t s = block_starts_[b]; s < block_starts_[b + 1]; ++s) add_trigrams(text(items_[s]), map);
    bitmaps_.insert(bitmaps_.end(), map.begin(), map.end());
  }
}

base::IoResult SearchIndex::remap() {
  if (auto r = map_arena(mapped_len_ + tail_.size()); !r) return r;
  close_blocks();
  build_bitmaps();
  return {};
}

}  // namespace v2uvad

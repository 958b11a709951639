// Opening the search index: the checks of the header, the valid-prefix cut,
// the clean test, and the in-memory tables built from the files.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <span>
#include <type_traits>

#include "base/file_nofollow.h"
#include "base/log.h"
#include "v2uvad/arena.h"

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

}  // namespace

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
  // items.bin is read whole; its size is what the file system reports, so
  // the allocation is bounded by real bytes on disk.
  const uint64_t whole = *items_size / RECORD_SIZE * RECORD_SIZE;
  if (whole > static_cast<uint64_t>(PTRDIFF_MAX)) return io_fail(std::make_error_code(std::errc::value_too_large));
  std::vector<ItemRecord> records;
  if constexpr (kRecordsAsStored) {
    // Straight into the records: no second buffer to fill and decode.
    records.reserve(static_cast<size_t>(whole / RECORD_SIZE) + index_headroom(whole / RECORD_SIZE));
    records.resize(static_cast<size_t>(whole / RECORD_SIZE));
    auto read = (*items_file)->read_at(0, std::as_writable_bytes(std::span(records)));
    if (!read) return io_fail(read.error());
    records.resize(*read / RECORD_SIZE);
  } else {
    std::vector<std::byte> raw(static_cast<size_t>(whole));
    auto read = (*items_file)->read_at(0, raw);
    if (!read) return io_fail(read.error());
    raw.resize(*read / RECORD_SIZE * RECORD_SIZE);
    records = parse_items(raw);
    records.reserve(records.size() + index_headroom(records.size()));
  }

  uint64_t total = 0;
  size_t valid = 0;
  for (; valid < records.size(); ++valid) {
    const ItemRecord& r = records[valid];
    if (r.offset != total || total + r.length > available) break;
    total += r.length;
  }
  const bool dropped = valid < records.size();
  records.resize(valid);

  const uint64_t last_seq = records.empty() ? 0 : records.back().seq;
  const bool clean = header.clean && !dropped && records.size() == header.item_count && last_seq == header.last_seq;
  if (!header.clean || dropped) {
    base::log_info(kLog, "search index was not closed cleanly; checking it against the database");
  }

  if (*items_size != valid * RECORD_SIZE) {
    if (auto r = (*items_file)->set_len(valid * RECORD_SIZE); !r) return io_fail(r.error());
  }
  if (available != total) {
    if (auto r = (*arena)->set_len(HEADER_SIZE + total); !r) return io_fail(r.error());
  }

  SearchIndex index;
  index.fs_ = std::move(fs);
  index.dir_ = dir;
  index.items_ = std::move(records);
  index.tail_.reserve(TAIL_REMAP_BYTES);
  index.block_starts_ = {0};
  index.arena_file_ = std::move(*arena);
  index.items_file_ = std::move(*items_file);
  index.epoch_ = header.epoch;
  index.normalize_version_ = expected_normalize_version;
  index.load_slots();
  index.runs_gap_ = static_cast<uint32_t>(index.items_.size());
  index.open_text_len_ = total;
  index.header_clean_ = clean;
  if (auto r = index.map_arena(total); !r) return io_fail(r.error());
  index.close_blocks();
  index.load_trigrams();
  index.build_bitmaps();
  index.clean_at_open_ = clean;
  return index;
}

void SearchIndex::load_slots() {
  // The table at its final size at once, instead of growing a step at a time.
  uint32_t top = 0;
  for (const ItemRecord& r : items_) top = std::max(top, r.clip_id);
  if (!items_.empty()) slots_.reserve_dense(top, static_cast<uint32_t>(items_.size() - 1));
  std::vector<uint32_t> superseded;
  for (size_t s = 0; s < items_.size(); ++s) {
    const ItemRecord& r = items_[s];
    if (r.dead()) continue;
    uint32_t old = slots_.set(r.clip_id, static_cast<uint32_t>(s));
    if (old != NO_SLOT) superseded.push_back(old);
  }
  // Of several live-looking records of one id, the last one wins.
  for (uint32_t s : superseded) items_[s].flags |= FLAG_DEAD;
  live_bytes_ = dead_bytes_ = 0;
  for (const ItemRecord& r : items_) (r.dead() ? dead_bytes_ : live_bytes_) += r.length;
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
  arena_map_ = std::move(fresh);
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
    sum += uint64_t{items_[s].length} + 1;
    if (sum > BLOCK_TEXT_LIMIT) {
      block_starts_.push_back(s + 1);
      sum = 0;
    }
  }
}

void SearchIndex::load_trigrams() {
  bitmaps_.clear();
  const uint64_t closed = block_starts_.size() - 1;
  if (closed == 0) return;
  auto file = fs_->open(dir_ / TRIGRAM_FILE, IndexFs::Mode::ReadWrite);
  if (!file) return;
  auto size = (*file)->size();
  if (!size || *size < 8) return;
  std::array<std::byte, 4> count_bytes{};
  auto got = (*file)->read_at(0, count_bytes);
  if (!got || *got != 4) return;
  const uint64_t blocks = get_u32(count_bytes.data());
  if (*size != 8 + TRIGRAM_BLOCK_BYTES * blocks) return;

  // Only the blocks that can match are read, so the reads are bounded by the
  // index in memory, not by what the file claims.
  const uint64_t n = std::min(blocks, closed);
  std::vector<std::byte> starts(4 * (n + 1));
  got = (*file)->read_at(4, starts);
  if (!got || *got != starts.size()) return;
  uint64_t same = 0;
  while (same < n && get_u32(&starts[4 * same]) == block_starts_[same] &&
         get_u32(&starts[4 * (same + 1)]) == block_starts_[same + 1]) {
    ++same;
  }
  if (same == 0) return;
  bitmaps_.resize(same * BITMAP_WORDS);
  if constexpr (std::endian::native == std::endian::little) {
    got = (*file)->read_at(8 + 4 * blocks, std::as_writable_bytes(std::span(bitmaps_)));
    if (!got || *got != same * BITMAP_BYTES) bitmaps_.clear();
  } else {
    std::vector<std::byte> maps(same * BITMAP_BYTES);
    got = (*file)->read_at(8 + 4 * blocks, maps);
    if (!got || *got != maps.size()) {
      bitmaps_.clear();
      return;
    }
    for (size_t i = 0; i < bitmaps_.size(); ++i) bitmaps_[i] = get_u64(&maps[8 * i]);
  }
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

// Changes to the search index, written through to its files.

#include "v2uvad/index/arena.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/log.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::arena";
// Ids below this always live in the dense table, whatever the record count.
constexpr uint64_t kDenseFloor = uint64_t{1} << 20;

std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

base::IoResult write_zeros(IndexFile& file, uint64_t offset, uint64_t length) {
  static const std::array<std::byte, 65536> zeros{};
  while (length > 0) {
    uint64_t n = std::min<uint64_t>(length, zeros.size());
    if (auto r = file.write_at(offset, std::span(zeros.data(), n)); !r) return r;
    offset += n;
    length -= n;
  }
  return {};
}

}  // namespace

// ---- SlotTable

uint32_t SlotTable::get(uint64_t clip_id) const {
  if (clip_id < dense_.size()) return dense_[clip_id];
  if (clip_id > 0xFFFFFFFFu || sparse_.empty()) return NO_SLOT;
  auto it = sparse_.find(static_cast<uint32_t>(clip_id));
  return it == sparse_.end() ? NO_SLOT : it->second;
}

void SlotTable::reserve_dense(uint32_t top_id, uint32_t last_slot) {
  const uint64_t cap = std::max<uint64_t>(kDenseFloor, 4 * (uint64_t{last_slot} + 1));
  if (top_id < cap && top_id >= dense_.size()) {
    // Room for the ids the session adds: growing a large table under the
    // index write lock would stall an ingest. Untouched room costs no memory.
    dense_.reserve(size_t{top_id} + 1 + index_headroom(top_id));
    dense_.resize(size_t{top_id} + 1, NO_SLOT);
  }
}

uint32_t SlotTable::set_outside(uint32_t clip_id, uint32_t slot) {
  // The dense table may grow to a few entries per record; an id beyond
  // that is kept aside.
  uint64_t cap = std::max<uint64_t>(kDenseFloor, 4 * (uint64_t{slot} + 1));
  if (clip_id < cap) {
    uint64_t grown = std::max<uint64_t>(uint64_t{clip_id} + 1, dense_.size() + dense_.size() / 4);
    dense_.resize(static_cast<size_t>(grown), NO_SLOT);
    // Keep every side entry above the dense range, so for_each stays in id order.
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (it->first < dense_.size()) {
        dense_[it->first] = it->second;
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
    return set(clip_id, slot);
  }
  uint32_t old = NO_SLOT;
  auto [it, inserted] = sparse_.try_emplace(clip_id, slot);
  if (!inserted) old = std::exchange(it->second, slot);
  if (old == NO_SLOT) ++live_;
  return old;
}

uint32_t SlotTable::take(uint64_t clip_id) {
  uint32_t old = NO_SLOT;
  if (clip_id < dense_.size()) {
    old = std::exchange(dense_[clip_id], NO_SLOT);
  } else if (clip_id <= 0xFFFFFFFFu) {
    auto it = sparse_.find(static_cast<uint32_t>(clip_id));
    if (it != sparse_.end()) {
      old = it->second;
      sparse_.erase(it);
    }
  }
  if (old != NO_SLOT) --live_;
  return old;
}

// ---- lifetime

SearchIndex::SearchIndex(SearchIndex&& o) noexcept { *this = std::move(o); }

SearchIndex& SearchIndex::operator=(SearchIndex&& o) noexcept {
  if (this == &o) return *this;
  release();
  fs_ = std::move(o.fs_);
  arena_map_ = std::move(o.arena_map_);
  dir_ = std::move(o.dir_);
  tail_ = std::move(o.tail_);
  items_ = std::move(o.items_);
  slots_ = std::move(o.slots_);
  block_starts_ = std::move(o.block_starts_);
  bitmaps_ = std::move(o.bitmaps_);
  runs_ = std::move(o.runs_);
  runs_gap_ = std::exchange(o.runs_gap_, 0);
  runs_saved_ = std::exchange(o.runs_saved_, false);
  open_text_len_ = o.open_text_len_;
  header_clean_ = std::exchange(o.header_clean_, false);
  titles_ = std::move(o.titles_);
  mapped_len_ = std::exchange(o.mapped_len_, 0);
  live_bytes_ = std::exchange(o.live_bytes_, 0);
  dead_bytes_ = std::exchange(o.dead_bytes_, 0);
  arena_file_ = std::move(o.arena_file_);
  items_file_ = std::move(o.items_file_);
  epoch_ = o.epoch_;
  set_id_ = o.set_id_;
  normalize_version_ = o.normalize_version_;
  dirty_ = std::exchange(o.dirty_, false);
  clean_at_open_ = o.clean_at_open_;
  disabled_ = o.disabled_;
  return *this;
}

SearchIndex::~SearchIndex() { release(); }

void SearchIndex::release() {
  if (!arena_file_) return;  // moved from
  if (auto r = flush(); !r) {
    base::log_warn(kLog, "search index close: {}", r.error().message());
  } else if (header_clean_ && runs_complete() && !runs_saved_) {
    // Derived data: a failure only costs the next start the search for them.
    if (auto s = save_runs(); !s) base::log_warn(kLog, "letter runs save: {}", s.error().message());
  }
  arena_map_ = {};
  // The files may be removed or replaced once closed: no mapping of them
  // from an earlier remap may outlive the close.
  fs_->wait_released_maps();
  tail_ = {};
  items_ = {};
  slots_ = {};
  block_starts_ = {};
  bitmaps_ = {};
  runs_ = RunSet();
  runs_gap_ = 0;
  titles_ = {};
  arena_file_.reset();
  items_file_.reset();
}

// ---- reading

std::string_view SearchIndex::text(const ItemRecord& r) const {
  if (r.offset < mapped_len_) return arena_map_.chars().substr(HEADER_SIZE + r.offset, r.length);
  return std::string_view(tail_).substr(r.offset - mapped_len_, r.length);
}

std::expected<std::unique_ptr<IndexFile>, std::error_code> SearchIndex::open_texts() const {
  return fs_->open(dir_ / ARENA_FILE, IndexFs::Mode::ReadWrite);
}

// ---- changes

base::IoResult SearchIndex::write_trigrams() const {
  // The texts appended since the last mapping close blocks too, by the same
  // rule: the file gets their bitmaps, so the next open, which maps those
  // texts, finds every block it closes in the file instead of computing it.
  std::vector<uint64_t> starts = block_starts_;
  uint64_t sum = 0;
  for (uint64_t s = starts.back(); s < items_.size(); ++s) {
    if (fills_block(sum, items_[s].length)) starts.push_back(s + 1);
  }
  if (starts.size() == block_starts_.size()) return write_trigram_file(*fs_, dir_ / TRIGRAM_FILE, set_id_, starts, bitmaps_);
  std::vector<uint64_t> maps(bitmaps_.begin(), bitmaps_.begin() + static_cast<ptrdiff_t>((block_starts_.size() - 1) * BITMAP_WORDS));
  for (size_t b = block_starts_.size() - 1; b + 1 < starts.size(); ++b) {
    const size_t at = maps.size();
    maps.resize(at + BITMAP_WORDS, 0);
    std::span<uint64_t, BITMAP_WORDS> map(maps.data() + at, BITMAP_WORDS);
    for (uint64_t s = starts[b]; s < starts[b + 1]; ++s) add_trigrams(text(items_[s]), map);
  }
  return write_trigram_file(*fs_, dir_ / TRIGRAM_FILE, set_id_, starts, maps);
}

IndexHeader SearchIndex::current_header(bool clean) const {
  IndexHeader h;
  h.normalize_version = normalize_version_;
  h.clean = clean;
  h.data_len = text_len();
  h.item_count = items_.size();
  h.epoch = epoch_;
  h.last_seq = items_.empty() ? 0 : items_.back().seq;
  h.set_id = set_id_;
  return h;
}

base::IoResult SearchIndex::mark_dirty() {
  if (disabled_) return std::unexpected(std::make_error_code(std::errc::io_error));
  if (dirty_) return {};
  // Dirty only once the header says so on disk: after a failed header write
  // the next change tries again, so no change lands under a clean header.
  if (auto r = write_index_header(*arena_file_, current_header(false)); !r) return r;
  dirty_ = true;
  header_clean_ = false;
  runs_saved_ = false;
  return {};
}

base::IoResult SearchIndex::add_item(ItemRecord record, std::string_view text) {
  if (text.size() > 0xFFFFFFFFu) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  if (auto r = mark_dirty(); !r) return r;
  if (slots_.get(record.clip_id) != NO_SLOT) {
    if (auto r = remove(record.clip_id); !r) return std::unexpected(r.error());
  }
  const uint64_t offset = text_len();
  record.offset = offset;
  record.length = static_cast<uint32_t>(text.size());
  record.flags &= static_cast<uint8_t>(~FLAG_DEAD);
  if (!text.empty()) {
    if (auto r = arena_file_->write_at(HEADER_SIZE + offset, as_bytes(text)); !r) return r;
  }
  const uint64_t slot = items_.size();
  if (auto r = items_file_->write_at(record_position(slot), encode_record(record)); !r) return r;

  tail_.append(text);
  runs_.add_text(text);
  slots_.set(record.clip_id, static_cast<uint32_t>(slot));
  items_.push_back(record);
  live_bytes_ += record.length;

  // A failed remap is not the append's failure: the item is written and
  // readable from the tail, and the next append tries the remap again.
  if (tail_.size() >= TAIL_REMAP_BYTES) (void)remap();
  return {};
}

std::expected<bool, std::error_code> SearchIndex::remove(uint64_t clip_id) {
  const uint32_t slot = slots_.get(clip_id);
  if (slot == NO_SLOT) return false;
  // Memory changes only once the dead bit is on disk, so memory never says
  // dead (or slotless) while the file still says live.
  if (auto r = mark_dirty(); !r) return std::unexpected(r.error());
  ItemRecord& rec = items_[slot];
  const std::byte flags{static_cast<uint8_t>(rec.flags | FLAG_DEAD)};
  if (auto r = items_file_->write_at(record_position(slot) + 29, std::span(&flags, 1)); !r) {
    return std::unexpected(r.error());
  }
  slots_.take(clip_id);
  rec.flags |= FLAG_DEAD;
  live_bytes_ -= rec.length;
  dead_bytes_ += rec.length;
  if (rec.offset >= mapped_len_) std::fill_n(tail_.begin() + (rec.offset - mapped_len_), rec.length, '\0');
  if (auto r = write_zeros(*arena_file_, HEADER_SIZE + rec.offset, rec.length); !r) {
    return std::unexpected(r.error());
  }
  return true;
}

std::expected<bool, std::error_code> SearchIndex::restamp(uint64_t clip_id, uint32_t seq, int64_t unix_ms) {
  const uint32_t slot = slots_.get(clip_id);
  if (slot == NO_SLOT) return false;
  const ItemRecord& old = items_[slot];
  std::string copy(text(old));
  ItemRecord rec;
  rec.clip_id = old.clip_id;
  rec.app_id = old.app_id;
  rec.pinboard_id = old.pinboard_id;
  rec.kind = old.kind;
  rec.seq = seq;
  rec.time = index_time(unix_ms);
  if (auto r = add_item(rec, copy); !r) return std::unexpected(r.error());
  return true;
}

base::IoResult SearchIndex::rewrite_record(uint32_t slot) {
  if (slot >= items_.size()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (auto r = mark_dirty(); !r) return r;
  return items_file_->write_at(record_position(slot), encode_record(items_[slot]));
}

base::IoResult SearchIndex::set_kind(uint64_t clip_id, uint8_t kind) {
  const uint32_t slot = slots_.get(clip_id);
  if (slot == NO_SLOT) return {};
  const uint8_t old = items_[slot].kind;
  items_[slot].kind = kind;
  auto r = rewrite_record(slot);
  if (!r) items_[slot].kind = old;  // the file still holds the old kind
  return r;
}

void SearchIndex::set_title(int64_t clip_id, std::optional<std::string_view> title) {
  if (!title || title->empty()) {
    titles_.erase(clip_id);
  } else {
    titles_.insert_or_assign(clip_id, std::string(*title));
  }
}

base::IoResult SearchIndex::flush() {
  if (!dirty_) return {};
  if (auto r = write_trigrams(); !r) return r;
  // The clean header vouches for the texts and records: they reach the disk first.
  if (auto r = arena_file_->sync(); !r) return r;
  if (auto r = items_file_->sync(); !r) return r;
  if (auto r = write_index_header(*arena_file_, current_header(true)); !r) return r;
  dirty_ = false;
  header_clean_ = true;
  return {};
}

}  // namespace v2uvad

/*
 * Builds a new index set in one pass: each text goes to the arena sink, its record to the items
 * sink, and its trigrams into the bitmap of the open block. The running data_len_ and
 * record_count_ give every text its offset and every record its slot, and finish() copies both
 * into the header. Until then the header's place holds zeros. Items appended earlier can be
 * patched at any time before finish(), whether their bytes are still buffered or already in the
 * file.
 */
#include "v2uvad/index/arena_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <span>

#include "v2uvad/common/hash.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {
namespace {

constexpr size_t kArenaBuffer = 1 << 20;
constexpr size_t kItemsBuffer = 1 << 16;

std::filesystem::path with_suffix(const std::filesystem::path& dir, const char* name, const std::string& suffix) {
  return dir / (std::string(name) + suffix);
}

}  // namespace

IndexSetId new_index_set_id() {
  static std::atomic<uint64_t> drawn{0};
  std::array<uint64_t, 6> seed{};
  try {
    std::random_device device;
    for (size_t i = 0; i < 4; ++i) seed[i] = uint64_t{device()} << 32 | device();
  } catch (...) {
    // No random source: the clock, the process and the count still differ.
  }
  // If the device throws, the words drawn so far stay and the others are zero. The count in
  // seed[5] then tells apart two sets drawn by one process within a clock tick.
  seed[4] = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 17;
  seed[5] = static_cast<uint64_t>(::getpid()) << 32 | drawn.fetch_add(1, std::memory_order_relaxed);
  const Hash32 digest = blake3(std::as_bytes(std::span(seed)));
  IndexSetId id;
  std::memcpy(id.data(), digest.data(), id.size());
  return id;
}

// A failed write leaves `buffer` and `written` as they were, so a retry puts the same bytes at the
// same place.
base::IoResult IndexWriter::Sink::drain() {
  if (buffer.empty()) return {};
  if (auto r = file->write_at(written, buffer); !r) return r;
  written += buffer.size();
  buffer.clear();
  return {};
}

// Keeps the buffer within `capacity`. With 1,000,000 bytes held of 1,048,576, a text of 100,000
// drains the buffer first and is then buffered; one of 2,000,000 goes straight to the file after
// the drain, which keeps the bytes in order.
base::IoResult IndexWriter::Sink::put(std::span<const std::byte> bytes) {
  if (buffer.size() + bytes.size() > capacity) {
    if (auto r = drain(); !r) return r;
    if (bytes.size() >= capacity) {
      if (auto r = file->write_at(written, bytes); !r) return r;
      written += bytes.size();
      return {};
    }
  }
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  return {};
}

base::IoResult IndexWriter::Sink::patch(uint64_t at, std::span<const std::byte> bytes) {
  // The part before `written` is in the file, the rest in the buffer.
  if (at < written) {
    // With `written` at 100, 20 bytes at 90 split into 10 for the file and 10 for the start of the
    // buffer.
    const auto in_file = static_cast<size_t>(std::min<uint64_t>(bytes.size(), written - at));
    if (auto r = file->write_at(at, bytes.first(in_file)); !r) return r;
    bytes = bytes.subspan(in_file);
    at += in_file;
  }
  if (bytes.empty()) return {};
  const uint64_t in_buffer = at - written;
  if (in_buffer + bytes.size() > buffer.size()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<ptrdiff_t>(in_buffer));
  return {};
}

std::expected<IndexWriter, std::error_code> IndexWriter::create(const std::filesystem::path& dir,
                                                                std::string suffix, uint64_t epoch,
                                                                std::shared_ptr<IndexFs> fs) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);

  IndexWriter w;
  auto arena = fs->open(with_suffix(dir, ARENA_FILE, suffix), IndexFs::Mode::Create);
  if (!arena) return std::unexpected(arena.error());
  w.arena_.file = std::move(*arena);
  w.arena_.capacity = kArenaBuffer;
  w.arena_.buffer.reserve(kArenaBuffer);
  w.arena_.buffer.resize(HEADER_SIZE);  // zeros in the header's place until finish()

  auto items = fs->open(with_suffix(dir, ITEMS_FILE, suffix), IndexFs::Mode::Create);
  if (!items) {
    (void)w.arena_.drain();
    return std::unexpected(items.error());
  }
  w.items_.file = std::move(*items);
  w.items_.capacity = kItemsBuffer;
  w.items_.buffer.reserve(kItemsBuffer);
  // Drawn before the tag that carries it. finish() puts the same id into the header and tri.bin,
  // and SearchIndex::open refuses items.bin when its id differs from the arena's.
  w.set_id_ = new_index_set_id();
  const auto tag = encode_tag(ITEMS_MAGIC, w.set_id_);
  w.items_.buffer.assign(tag.begin(), tag.end());

  w.fs_ = std::move(fs);
  w.dir_ = dir;
  w.open_bitmap_.assign(BITMAP_WORDS, 0);
  w.block_starts_ = {0};
  w.suffix_ = std::move(suffix);
  w.epoch_ = epoch;
  w.normalize_version_ = NORMALIZE_VERSION;
  return w;
}

base::IoResult IndexWriter::append_item(const ItemRecord& record, std::string_view text) {
  if (text.size() > 0xFFFFFFFFu) return std::unexpected(std::make_error_code(std::errc::value_too_large));
  // The clean test in SearchIndex::open compares this with the seq of the last record, so the item
  // with the highest seq has to come last.
  max_seq_ = std::max<uint64_t>(max_seq_, record.seq);
  if (auto r = arena_.put(std::as_bytes(std::span(text.data(), text.size()))); !r) return r;
  ItemRecord rec = record;
  rec.offset = data_len_;
  rec.length = static_cast<uint32_t>(text.size());
  rec.flags &= static_cast<uint8_t>(~FLAG_DEAD);
  if (auto r = items_.put(encode_record(rec)); !r) return r;
  // Counted only after both puts. A failure between them leaves text in the arena that data_len_
  // does not cover, so no item may be appended after a failed call.
  data_len_ += text.size();
  ++record_count_;
  add_trigrams(text, std::span<uint64_t, BITMAP_WORDS>(open_bitmap_.data(), BITMAP_WORDS));
  // The same block rule as in SearchIndex::load_records, so the starts saved here match those
  // found at open; load_trigrams() drops bitmaps from the first mismatch on.
  if (fills_block(open_block_bytes_, text.size())) {
    block_starts_.push_back(record_count_);
    bitmaps_.insert(bitmaps_.end(), open_bitmap_.begin(), open_bitmap_.end());
    std::fill(open_bitmap_.begin(), open_bitmap_.end(), 0);
  }
  return {};
}

base::IoResult IndexWriter::kill_item(uint64_t slot, const ItemRecord& written) {
  if (slot >= record_count_ || written.offset + written.length > data_len_) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // The flags byte first, as SearchIndex::remove does: a text of zeros never
  // stands under a live record.
  const std::byte flags{static_cast<uint8_t>(written.flags | FLAG_DEAD)};
  // 29 is the place of the flags byte within a stored record; the other fields stay untouched.
  if (auto r = items_.patch(record_position(slot) + 29, std::span(&flags, 1)); !r) return r;
  static const std::array<std::byte, 65536> zeros{};
  // A text of 150,000 bytes is zeroed in steps of 65,536, 65,536 and 18,928. Its trigrams stay in
  // the block's bitmap.
  for (uint64_t done = 0; done < written.length;) {
    const uint64_t n = std::min<uint64_t>(written.length - done, zeros.size());
    if (auto r = arena_.patch(HEADER_SIZE + written.offset + done, std::span(zeros.data(), n)); !r) return r;
    done += n;
  }
  return {};
}

// Replaces the whole record, so `written` must carry the offset and length it was stored with: the
// open cuts the index at the first record whose offset does not follow on.
base::IoResult IndexWriter::rewrite_item(uint64_t slot, const ItemRecord& written) {
  if (slot >= record_count_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return items_.patch(record_position(slot), encode_record(written));
}

base::IoResult IndexWriter::sync_data() {
  if (auto r = arena_.drain(); !r) return r;
  if (auto r = items_.drain(); !r) return r;
  if (auto r = arena_.file->sync(); !r) return r;
  return items_.file->sync();
}

base::IoResult IndexWriter::finish() {
  if (auto r = arena_.drain(); !r) return r;
  if (auto r = items_.drain(); !r) return r;
  IndexHeader h;
  h.normalize_version = normalize_version_;
  h.clean = true;
  h.data_len = data_len_;
  h.item_count = record_count_;
  h.epoch = epoch_;
  h.last_seq = max_seq_;
  h.set_id = set_id_;
  // Must follow the drain: in a small index the placeholder zeros are still buffered until then
  // and would overwrite the header.
  if (auto r = write_index_header(*arena_.file, h); !r) return r;
  if (auto r = arena_.file->sync(); !r) return r;
  if (auto r = items_.file->sync(); !r) return r;
  // The open can do without this file, since build_bitmaps() makes the bitmaps it lacks from the
  // texts.
  if (auto r = write_trigram_file(*fs_, with_suffix(dir_, TRIGRAM_FILE, suffix_), set_id_, block_starts_, bitmaps_); !r) {
    return r;
  }
  arena_.file.reset();
  items_.file.reset();
  return {};
}

}  // namespace v2uvad

/*
 * Converts headers, tags and item records between structs and fixed little-endian byte layouts,
 * and derives the compact values and trigram bits the index stores. Each encoder starts from a
 * zeroed array and has a decoder that reads the same byte positions, so the two must change
 * together. Nothing here keeps state or touches a file.
 */
#include "v2uvad/index/arena_format.h"

#include <cstring>

namespace v2uvad {

std::array<std::byte, HEADER_SIZE> encode_header(const IndexHeader& h) {
  std::array<std::byte, HEADER_SIZE> b{};
  put_u64(&b[0], ARENA_MAGIC);
  put_u32(&b[8], h.format_version);
  put_u32(&b[12], h.normalize_version);
  // Bytes 17 to 23 stay zero, which puts the next u64 at byte 24.
  b[16] = h.clean ? std::byte{1} : std::byte{0};
  put_u64(&b[24], h.data_len);
  put_u64(&b[32], h.item_count);
  put_u64(&b[40], h.epoch);
  put_u64(&b[48], h.last_seq);
  std::memcpy(&b[56], h.set_id.data(), SET_ID_SIZE);
  return b;
}

DecodedHeader decode_header(std::span<const std::byte, HEADER_SIZE> b) {
  DecodedHeader out;
  out.magic_ok = get_u64(&b[0]) == ARENA_MAGIC;
  out.header.format_version = get_u32(&b[8]);
  out.header.normalize_version = get_u32(&b[12]);
  // Exactly 1 means clean; any other value, damaged ones included, reads as not clean.
  out.header.clean = b[16] == std::byte{1};
  out.header.data_len = get_u64(&b[24]);
  out.header.item_count = get_u64(&b[32]);
  out.header.epoch = get_u64(&b[40]);
  out.header.last_seq = get_u64(&b[48]);
  std::memcpy(out.header.set_id.data(), &b[56], SET_ID_SIZE);
  return out;
}

std::array<std::byte, TAG_SIZE> encode_tag(uint64_t magic, const IndexSetId& set_id) {
  std::array<std::byte, TAG_SIZE> b{};
  put_u64(&b[0], magic);
  std::memcpy(&b[8], set_id.data(), SET_ID_SIZE);
  return b;
}

std::optional<IndexSetId> decode_tag(uint64_t magic, std::span<const std::byte> bytes) {
  // The size test must come first, as get_u64 reads eight bytes unchecked. The last eight bytes of
  // the tag are not examined.
  if (bytes.size() < TAG_SIZE || get_u64(bytes.data()) != magic) return std::nullopt;
  IndexSetId id;
  std::memcpy(id.data(), &bytes[8], SET_ID_SIZE);
  return id;
}

std::array<std::byte, RECORD_SIZE> encode_record(const ItemRecord& r) {
  std::array<std::byte, RECORD_SIZE> b{};
  put_u64(&b[0], r.offset);
  put_u32(&b[8], r.clip_id);
  put_u32(&b[12], r.seq);
  put_u32(&b[16], r.time);
  put_u32(&b[20], r.length);
  put_u16(&b[24], r.app_id);
  put_u16(&b[26], r.pinboard_id);
  b[28] = static_cast<std::byte>(r.kind);
  b[29] = static_cast<std::byte>(r.flags);
  return b;
}

ItemRecord decode_record(std::span<const std::byte, RECORD_SIZE> b) {
  ItemRecord r;
  r.offset = get_u64(&b[0]);
  r.clip_id = get_u32(&b[8]);
  r.seq = get_u32(&b[12]);
  r.time = get_u32(&b[16]);
  r.length = get_u32(&b[20]);
  r.app_id = get_u16(&b[24]);
  r.pinboard_id = get_u16(&b[26]);
  r.kind = std::to_integer<uint8_t>(b[28]);
  r.flags = std::to_integer<uint8_t>(b[29]);
  return r;
}

// `bytes` must start at the first record, after the file's tag. For 70 bytes the division gives
// two records and leaves six bytes unread.
std::vector<ItemRecord> parse_items(std::span<const std::byte> bytes) {
  std::vector<ItemRecord> out;
  size_t n = bytes.size() / RECORD_SIZE;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(decode_record(bytes.subspan(i * RECORD_SIZE).first<RECORD_SIZE>()));
  }
  return out;
}

uint32_t index_time(int64_t unix_ms) {
  int64_t secs = unix_ms / 1000;
  // Division truncates towards zero: -1500 ms gives -1 with remainder -500, and the step down
  // makes it -2.
  if (unix_ms % 1000 < 0) --secs;  // round towards minus infinity
  int64_t t = secs - INDEX_EPOCH_UNIX;
  if (t < 0) return 0;
  if (t > 0xFFFFFFFFll) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(t);
}

uint16_t index_small_id(int64_t id) {
  if (id <= 0) return 0;
  // Larger ids all become 65,535 and can no longer be told apart.
  if (id >= 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(id);
}

void add_trigrams(std::string_view text, std::span<uint64_t, BITMAP_WORDS> bitmap) {
  if (text.size() < 3) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // Windows overlap, so five bytes give three of them. Writing i + 2 avoids an unsigned
  // subtraction that would wrap for short texts.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    uint32_t bit = trigram_bit(p[i], p[i + 1], p[i + 2]);
    // The upper ten bits of the number pick the word and the lower six the bit inside it: 1000 is
    // word 15, bit 40. OR keeps bits already set, so repeated calls gather several texts in one
    // bitmap.
    bitmap[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
}

}  // namespace v2uvad

#pragma once
// The on-disk layout of the search index, written down once and shared by
// the reader (`SearchIndex`) and the writer (`IndexWriter`):
//
//   arena.bin  4096-byte header (`IndexHeader`), then the texts of all
//              records back to back, in record order, no gaps.
//   items.bin  a 32-byte tag (ITEMS_MAGIC, the set's identity, 8 zero
//              bytes), then one 32-byte `ItemRecord` per text; slot s is
//              at byte 32 + s * 32.
//   tri.bin    a 32-byte tag (TRIGRAM_MAGIC, the set's identity), then u32
//              B, (B + 1) u32 block starts, B bitmaps of 1024 u64 words:
//              one 65,536-bit trigram Bloom bitmap per closed block.
//   runs.bin   the letter runs of every text (run_set.h) as a close left
//              them: the 8 bytes of RUNS_MAGIC, the set's identity, u64
//              record count, u64 text length, a 32-byte BLAKE3 digest, u64
//              R, then R bytes of runs, each followed by a 0 byte. The
//              digest covers the offset, length, clip id and seq of every
//              record (u64, u32, u32, u32), then the R bytes. Derived data,
//              and optional: used only when every field fits the index an
//              open found.
//
// The files of one index are a set: every one carries the identity of the
// set (`IndexSetId`, 16 random bytes drawn when the set is written: a
// rebuild, a compaction, a new index), the arena's in its header. An open
// takes arena.bin and items.bin only when they carry one identity, and
// tri.bin and runs.bin only when they carry it too, so no file of one set
// is ever read with those of another.
//
// All integers are little-endian. Pure functions and constants only; safe
// from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace v2uvad {

inline constexpr const char* ARENA_FILE = "arena.bin";
inline constexpr const char* ITEMS_FILE = "items.bin";
inline constexpr const char* TRIGRAM_FILE = "tri.bin";
inline constexpr const char* RUNS_FILE = "runs.bin";
inline constexpr char RUNS_MAGIC[8] = {'Q', '2', 'R', 'U', 'N', 'S', 2, 0};

// The identity of one set of index files.
using IndexSetId = std::array<uint8_t, 16>;
inline constexpr size_t SET_ID_SIZE = 16;

inline constexpr uint64_t RUNS_HEADER_SIZE = 8 + SET_ID_SIZE + 2 * 8 + 32 + 8;

inline constexpr uint64_t HEADER_SIZE = 4096;
// "Q2ARENA" followed by 0x02, read as one little-endian u64.
inline constexpr uint64_t ARENA_MAGIC = 0x02414E4552413251ull;
// 4: the set's identity in every file, and the tags of items.bin and tri.bin.
inline constexpr uint32_t FORMAT_VERSION = 4;

// The tag at the start of items.bin and tri.bin: the magic as one u64, the
// set's identity, zeros.
inline constexpr uint64_t TAG_SIZE = 32;
// "Q2ITEMS" and "Q2TRIGR" followed by 0x01.
inline constexpr uint64_t ITEMS_MAGIC = 0x01534D4554493251ull;
inline constexpr uint64_t TRIGRAM_MAGIC = 0x0152474952543251ull;

inline constexpr uint64_t RECORD_SIZE = 32;
inline constexpr uint8_t FLAG_DEAD = 1;
// Where the record of a slot starts in items.bin.
inline constexpr uint64_t record_position(uint64_t slot) { return TAG_SIZE + slot * RECORD_SIZE; }

// A block closes after the item that carries the sum of (length + 1) past this.
inline constexpr uint64_t BLOCK_TEXT_LIMIT = 0xFFFFF;
// Adds an item of `length` text bytes to a block whose sum is `sum`: whether
// the block closes after it, its sum then starting again from 0.
inline bool fills_block(uint64_t& sum, uint64_t length) {
  sum += length + 1;
  if (sum <= BLOCK_TEXT_LIMIT) return false;
  sum = 0;
  return true;
}
inline constexpr size_t BITMAP_WORDS = 1024;
inline constexpr uint64_t BITMAP_BYTES = BITMAP_WORDS * 8;
// Bytes per block in tri.bin: its u32 start plus its bitmap.
inline constexpr uint64_t TRIGRAM_BLOCK_BYTES = 4 + BITMAP_BYTES;

// The texts appended since the last mapping are mapped again at this size.
inline constexpr uint64_t TAIL_REMAP_BYTES = 4u << 20;

inline constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;

// Index times count seconds from 2020-01-01 00:00:00 UTC.
inline constexpr int64_t INDEX_EPOCH_UNIX = 1'577'836'800;

struct ItemRecord {
  uint64_t offset = 0;  // start of the text in the data area
  uint32_t clip_id = 0;
  uint32_t seq = 0;
  uint32_t time = 0;  // index time, see `index_time`
  uint32_t length = 0;
  uint16_t app_id = 0;       // 0: none
  uint16_t pinboard_id = 0;  // 0: none
  uint8_t kind = 0;          // ClipKind code
  uint8_t flags = 0;         // FLAG_DEAD

  bool dead() const { return (flags & FLAG_DEAD) != 0; }
  friend bool operator==(const ItemRecord&, const ItemRecord&) = default;
};

struct IndexHeader {
  uint32_t format_version = FORMAT_VERSION;
  uint32_t normalize_version = 0;
  bool clean = false;
  uint64_t data_len = 0;
  uint64_t item_count = 0;
  uint64_t epoch = 0;
  uint64_t last_seq = 0;
  IndexSetId set_id{};  // at byte 56
};

// The 4096 bytes of a header; reserved bytes zero.
std::array<std::byte, HEADER_SIZE> encode_header(const IndexHeader& header);
// Reads the fields of a 4096-byte header, whatever their values; the caller
// checks `magic_ok` and the versions.
struct DecodedHeader {
  bool magic_ok = false;
  IndexHeader header;
};
DecodedHeader decode_header(std::span<const std::byte, HEADER_SIZE> bytes);

// The tag of items.bin or tri.bin; the identity a tag of `magic` carries,
// none for any other bytes.
std::array<std::byte, TAG_SIZE> encode_tag(uint64_t magic, const IndexSetId& set_id);
std::optional<IndexSetId> decode_tag(uint64_t magic, std::span<const std::byte> bytes);

std::array<std::byte, RECORD_SIZE> encode_record(const ItemRecord& record);
ItemRecord decode_record(std::span<const std::byte, RECORD_SIZE> bytes);
// One record per whole 32 bytes; a shorter remainder is ignored.
std::vector<ItemRecord> parse_items(std::span<const std::byte> bytes);

// floor(ms / 1000) - 1,577,836,800, clamped to 0 .. 4,294,967,295.
uint32_t index_time(int64_t unix_ms);
// App and pinboard ids: 0 when absent or not positive, 65,535 at most.
uint16_t index_small_id(int64_t id);

// The bit of a kind in an 8-bit kind mask; 0 for codes that do not fit, so a
// damaged record never shifts past the mask.
inline constexpr uint8_t kind_bit(uint8_t kind) { return kind < 8 ? static_cast<uint8_t>(1u << kind) : 0; }

// Bit number (0 .. 65,535) of the 3-byte window b0 | b1 << 8 | b2 << 16.
inline constexpr uint32_t trigram_window_bit(uint32_t window) { return (window * 0x9E3779B1u) >> 16; }
// Bit number (0 .. 65,535) of the 3-byte window starting at p.
inline constexpr uint32_t trigram_bit(uint8_t b0, uint8_t b1, uint8_t b2) {
  return trigram_window_bit(static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 |
                            static_cast<uint32_t>(b2) << 16);
}
// Sets the bits of every 3-byte window of `text` in a 1024-word bitmap.
void add_trigrams(std::string_view text, std::span<uint64_t, BITMAP_WORDS> bitmap);

// Little-endian helpers.
inline void put_u16(std::byte* p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}
inline void put_u32(std::byte* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}
inline void put_u64(std::byte* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>(v >> (8 * i));
}
inline uint16_t get_u16(const std::byte* p) {
  return static_cast<uint16_t>(std::to_integer<uint16_t>(p[0]) | std::to_integer<uint16_t>(p[1]) << 8);
}
inline uint32_t get_u32(const std::byte* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | std::to_integer<uint32_t>(p[i]);
  return v;
}
inline uint64_t get_u64(const std::byte* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | std::to_integer<uint64_t>(p[i]);
  return v;
}

}  // namespace v2uvad

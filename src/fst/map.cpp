#include "fst/map.h"

#include <cstring>

#include "fst/map_format.h"

namespace fst {

using namespace format;

namespace {

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

size_t common_prefix(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::unexpected<std::error_code> fail(Errc e) { return std::unexpected(make_error_code(e)); }

}  // namespace

// ---- builder

MapBuilder::MapBuilder() = default;

std::expected<void, std::error_code> MapBuilder::insert(std::string_view key, uint64_t value) {
  if (count_ > 0) {
    int order = std::string_view(last_).compare(key);
    if (order == 0) return fail(Errc::DuplicateKey);
    if (order > 0) return fail(Errc::KeyOutOfOrder);
  }
  bool restart = count_ % kRestartInterval == 0;
  size_t shared = restart ? 0 : common_prefix(last_, key);
  uint64_t grown = entries_.size() + 3 * kMaxVarint + (key.size() - shared);
  if (grown > UINT32_MAX) return fail(Errc::TooLarge);
  if (restart) restarts_.push_back(static_cast<uint32_t>(entries_.size()));
  put_varint(entries_, shared);
  put_varint(entries_, key.size() - shared);
  entries_.append(key.substr(shared));
  put_varint(entries_, value);
  last_.assign(key);
  ++count_;
  return {};
}

std::string MapBuilder::finish() const {
  std::string out;
  out.reserve(kHeaderSize + entries_.size() + 4 * restarts_.size() + kChecksumSize);
  out.resize(kHeaderSize);
  auto* h = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(h, kMagic, 8);
  store_u32(h + 8, kVersion);
  store_u32(h + 12, kRestartInterval);
  store_u64(h + 16, count_);
  store_u64(h + 24, entries_.size());
  out += entries_;
  unsigned char word[8];
  for (uint32_t r : restarts_) {
    store_u32(word, r);
    out.append(reinterpret_cast<const char*>(word), 4);
  }
  store_u64(word, checksum64({reinterpret_cast<const unsigned char*>(out.data()), out.size()}));
  out.append(reinterpret_cast<const char*>(word), 8);
  return out;
}

// ---- loading

std::expected<Map, std::error_code> Map::load(std::string bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const uint64_t size = bytes.size();
  if (size < kHeaderSize + kChecksumSize || std::memcmp(p, kMagic, 8) != 0) return fail(Errc::NotAMap);
  if (load_u32(p + 8) != kVersion) return fail(Errc::BadVersion);
  const uint32_t interval = load_u32(p + 12);
  const uint64_t count = load_u64(p + 16);
  const uint64_t entry_bytes = load_u64(p + 24);
  const uint64_t room = size - kHeaderSize - kChecksumSize;
  // Each bound is checked before it is used in a sum, so nothing overflows.
  if (interval == 0 || interval > kMaxRestartInterval || entry_bytes > room || entry_bytes > UINT32_MAX ||
      count > entry_bytes / kMinEntrySize)
    return fail(Errc::BadSize);
  const uint64_t restarts = count / interval + (count % interval != 0);
  if (room - entry_bytes != restarts * 4) return fail(Errc::BadSize);
  if (load_u64(p + size - kChecksumSize) != checksum64({p, size - kChecksumSize})) return fail(Errc::BadChecksum);

  // Walk every entry once; afterwards readers rely on invariants (1) to (4).
  const unsigned char* entries = p + kHeaderSize;
  const unsigned char* end = entries + entry_bytes;
  const unsigned char* restart_table = end;
  const unsigned char* at = entries;
  std::string prev;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t shared = 0, len = 0, value = 0;
    const bool restart = i % interval == 0;
    if (restart && load_u32(restart_table + 4 * (i / interval)) != uint64_t(at - entries))
      return fail(Errc::Corrupt);
    at = read_varint(at, end, shared);
    if (!at) return fail(Errc::Corrupt);
    at = read_varint(at, end, len);
    if (!at || len > uint64_t(end - at)) return fail(Errc::Corrupt);
    std::string_view suffix(reinterpret_cast<const char*>(at), len);
    at += len;
    at = read_varint(at, end, value);
    if (!at) return fail(Errc::Corrupt);
    if (restart) {
      if (shared != 0 || (i > 0 && !(std::string_view(prev) < suffix))) return fail(Errc::Corrupt);
      prev.assign(suffix);
    } else {
      if (shared > prev.size() || len == 0) return fail(Errc::Corrupt);
      if (shared < prev.size() && static_cast<unsigned char>(suffix[0]) <= static_cast<unsigned char>(prev[shared]))
        return fail(Errc::Corrupt);
      prev.resize(shared);
      prev.append(suffix);
    }
  }
  if (at != end) return fail(Errc::Corrupt);

  Map map;
  map.count_ = count;
  map.interval_ = interval;
  map.restart_count_ = restarts;
  map.entries_at_ = kHeaderSize;
  map.restarts_at_ = kHeaderSize + entry_bytes;
  map.bytes_ = std::make_shared<const std::string>(std::move(bytes));
  return map;
}

std::string_view Map::restart_key(uint64_t r) const {
  const unsigned char* entry = data() + entries_at_ + load_u32(data() + restarts_at_ + 4 * r);
  uint64_t shared = 0, len = 0;
  entry = read_varint_unchecked(entry, shared);
  entry = read_varint_unchecked(entry, len);
  return {reinterpret_cast<const char*>(entry), len};
}

std::optional<uint64_t> Map::get(std::string_view key) const {
  if (empty()) return std::nullopt;
  Cursor cursor(*this);
  cursor.seek(key);
  if (cursor.at_end() || cursor.key() != key) return std::nullopt;
  return cursor.value();
}

// ---- cursor

Cursor::Cursor(const Map& map) : map_(map) { decode_at(0, 0); }

void Cursor::decode_at(uint64_t index, uint64_t offset) {
  const unsigned char* base = map_.data() + map_.entries_at_;
  const unsigned char* p = base + offset;
  uint64_t shared = 0, len = 0;
  p = read_varint_unchecked(p, shared);
  p = read_varint_unchecked(p, len);
  std::string_view suffix(reinterpret_cast<const char*>(p), len);
  p = read_varint_unchecked(p + len, value_);
  if (index % map_.interval_ == 0) {
    lcp_ = common_prefix(key_, suffix);
    key_.assign(suffix);
  } else {
    lcp_ = shared;
    key_.resize(shared);
    key_.append(suffix);
  }
  index_ = index;
  next_offset_ = uint64_t(p - base);
}

uint64_t Cursor::skip_entry(uint64_t offset, uint64_t& shared) const {
  const unsigned char* base = map_.data() + map_.entries_at_;
  const unsigned char* p = read_varint_unchecked(base + offset, shared);
  uint64_t len = 0, value = 0;
  p = read_varint_unchecked(p, len);
  p = read_varint_unchecked(p + len, value);
  return uint64_t(p - base);
}

void Cursor::next() {
  if (++index_ < map_.count_) decode_at(index_, next_offset_);
}

void Cursor::skip_prefix(size_t len) {
  // key_ begins with the prefix throughout: entries below the prefix are
  // passed over without decoding their keys, and a restart key replaces
  // key_ only when it begins with the prefix too.
  auto under = [&](std::string_view k) {
    if (k.size() < len) return false;
    for (size_t i = 0; i < len; ++i)
      if (k[i] != key_[i]) return false;
    return true;
  };
  auto restart_offset = [&](uint64_t r) { return load_u32(map_.data() + map_.restarts_at_ + 4 * r); };
  // Most rejected prefixes hold one key or a few. When the one after the
  // current key is under the prefix too, look at the next block's restart
  // key: if it is still under, the rest of this block is, and the search
  // goes straight to the restart points.
  bool scan = true;
  bool looked_ahead = false;
  for (;;) {
    const uint64_t next = index_ + 1;
    if (next >= map_.count_) {
      index_ = map_.count_;
      return;
    }
    if (next % map_.interval_ != 0) {
      uint64_t shared = 0;
      uint64_t after = skip_entry(next_offset_, shared);
      if (shared < len) {
        // Differs from the key before it, which is under the prefix, inside
        // the prefix: the first key past it.
        decode_at(next, next_offset_);
        return;
      }
      index_ = next;
      next_offset_ = after;
      if (!looked_ahead) {
        looked_ahead = true;
        const uint64_t r = index_ / map_.interval_ + 1;
        if (r < map_.restart_count_ && under(map_.restart_key(r))) {
          index_ = r * map_.interval_ - 1;  // next_offset_ is not needed at a boundary
          scan = false;
        }
      }
      continue;
    }
    // A block boundary: find the first restart point past the prefix, then
    // scan the block before it, whose restart key is still under the prefix.
    uint64_t lo = next / map_.interval_;
    if (scan && !under(map_.restart_key(lo))) {
      decode_at(next, restart_offset(lo));  // lcp_ < len: computed against key_
      return;
    }
    // Galloping: the end of a rejected prefix is usually a few blocks
    // away, and nearby restart keys are likely cached already.
    uint64_t hi = map_.restart_count_;
    for (uint64_t step = 1;; step *= 2) {
      const uint64_t probe = lo + step;
      if (probe >= hi) break;
      if (!under(map_.restart_key(probe))) {
        hi = probe;
        break;
      }
      lo = probe;
    }
    ++lo;
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      if (under(map_.restart_key(mid)))
        lo = mid + 1;
      else
        hi = mid;
    }
    const uint64_t block = lo - 1;
    decode_at(block * map_.interval_, restart_offset(block));
    scan = true;
  }
}

void Cursor::seek(std::string_view target) {
  // The last restart point whose key is <= target (or the first one).
  uint64_t lo = 0, hi = map_.restart_count_;
  while (hi - lo > 1) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (map_.restart_key(mid) <= target)
      lo = mid;
    else
      hi = mid;
  }
  decode_at(lo * map_.interval_, load_u32(map_.data() + map_.restarts_at_ + 4 * lo));
  while (!at_end() && std::string_view(key_) < target) next();
}

}  // namespace fst

// The letter runs of the search index: added as they are found, saved
// beside the files at close, and read back at the next open.

#include <algorithm>
#include <array>
#include <cstring>

#include "v2uvad/common/hash.h"
#include "v2uvad/index/arena.h"

namespace v2uvad {
namespace {

// Ties saved runs to the records they came from: 20 bytes of each record (offset, length, clip id,
// seq) are hashed in slot order, then the runs themselves. Flags, kind, app and pinboard are left
// out, so changing those alone does not make a saved file stale.
Hash32 runs_digest(std::span<const ItemRecord> records, std::string_view runs) {
  Blake3 hasher;
  std::array<std::byte, 4096> buf;
  size_t used = 0;
  for (const ItemRecord& r : records) {
    // 204 records take 4080 bytes; the 205th would end at 4100, so the buffer is hashed and
    // started again.
    if (used + 20 > buf.size()) {
      hasher.update(std::span(buf.data(), used));
      used = 0;
    }
    put_u64(&buf[used], r.offset);
    put_u32(&buf[used + 8], r.length);
    put_u32(&buf[used + 12], r.clip_id);
    put_u32(&buf[used + 16], r.seq);
    used += 20;
  }
  hasher.update(std::span(buf.data(), used));
  hasher.update(runs);
  return hasher.finalize();
}

}  // namespace

// Slots below runs_gap_ still wait for their runs, and `from` is the first slot that `found`
// covers. With a gap of 1000, a `from` of 400 leaves slots 0 to 399 to scan; a `from` above the
// gap does not raise it.
void SearchIndex::add_found_runs(const RunSet& found, uint32_t from) {
  runs_.merge(found);
  runs_gap_ = std::min(runs_gap_, from);
}

void SearchIndex::find_missing_runs() {
  RunSet found;
  for (uint32_t s = 0; s < runs_gap_; ++s) found.add_text(text(s));
  add_found_runs(found, 0);
}

std::optional<RunSet> SearchIndex::saved_runs() const {
  // Only for the texts the open found, untouched: the file describes them.
  if (!clean_at_open_ || runs_gap_ != items_.size() || text_len() != open_text_len_ || !runs_.arena().empty()) {
    return std::nullopt;
  }
  auto file = fs_->open(dir_ / RUNS_FILE, IndexFs::Mode::ReadWrite);
  if (!file) return std::nullopt;
  auto size = (*file)->size();
  // The size is bounded before the string is allocated, and the header test comes first so that
  // the subtraction cannot wrap.
  if (!size || *size < RUNS_HEADER_SIZE || *size - RUNS_HEADER_SIZE > kMaxRunBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(*size), '\0');
  auto got = (*file)->read_at(0, std::as_writable_bytes(std::span(bytes)));
  if (!got || *got != bytes.size()) return std::nullopt;
  // The file of another set (another history, or this one before a
  // rebuild or a compaction) is never taken, whatever its layout says.
  const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
  if (std::memcmp(p, RUNS_MAGIC, sizeof RUNS_MAGIC) != 0 || std::memcmp(p + 8, set_id_.data(), SET_ID_SIZE) != 0 ||
      get_u64(p + 24) != items_.size() || get_u64(p + 32) != open_text_len_ ||
      get_u64(p + 72) != *size - RUNS_HEADER_SIZE) {
    return std::nullopt;
  }
  const std::string_view runs = std::string_view(bytes).substr(RUNS_HEADER_SIZE);
  const Hash32 digest = runs_digest(items_, runs);
  if (std::memcmp(p + 40, digest.data(), digest.size()) != 0) return std::nullopt;
  return RunSet::from_arena(runs);
}

// Tests the gap, the text length and the empty run set again, since the index may have changed
// after saved_runs() read the file. On false the index is left as it was and `saved` is dropped.
bool SearchIndex::use_saved_runs(RunSet saved, uint64_t epoch) {
  if (epoch != epoch_ || runs_gap_ != items_.size() || text_len() != open_text_len_ || !runs_.arena().empty()) {
    return false;
  }
  runs_ = std::move(saved);
  runs_gap_ = 0;
  runs_saved_ = true;
  return true;
}

base::IoResult SearchIndex::save_runs() {
  const std::string_view runs = runs_.arena();
  std::string bytes(RUNS_HEADER_SIZE, '\0');
  auto* p = reinterpret_cast<std::byte*>(bytes.data());
  std::memcpy(p, RUNS_MAGIC, sizeof RUNS_MAGIC);
  std::memcpy(p + 8, set_id_.data(), SET_ID_SIZE);
  put_u64(p + 24, items_.size());
  put_u64(p + 32, text_len());
  const Hash32 digest = runs_digest(items_, runs);
  std::memcpy(p + 40, digest.data(), digest.size());
  put_u64(p + 72, runs.size());
  bytes.append(runs);
  auto file = fs_->open(dir_ / RUNS_FILE, IndexFs::Mode::Create);
  if (!file) return std::unexpected(file.error());
  // Nothing is forced to disk here: a file cut short or torn fails the size or digest check in
  // saved_runs().
  if (auto r = (*file)->write_at(0, std::as_bytes(std::span(bytes))); !r) return r;
  runs_saved_ = true;
  return {};
}

}  // namespace v2uvad

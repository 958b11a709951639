/*
 * Applies a change to one clip in the database first and then in the in-memory index, so the row
 * leads and the index follows. The writer mutex is taken before the index lock and held until the
 * index step ends, which keeps two changes from reaching the index in a different order than the
 * rows. An update that matches no row returns not-found before the index is touched.
 */
#include "v2uvad/store/updates.h"

#include <string>

#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/trash.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

uint16_t index_pinboard(std::optional<int64_t> pinboard_id) {
  if (!pinboard_id || *pinboard_id < 1) return 0;
  // Without the clamp the cast would wrap: 65,536 would become 0 and read as unpinned.
  if (*pinboard_id >= 65'535) return 65'535;
  return static_cast<uint16_t>(*pinboard_id);
}

StoreResult<void> ClipStore::touch_clip(int64_t id) {
  const int64_t now = inner_->now_ms();
  {
    auto writer = inner_->writer.lock();
    // Spent even when the clip turns out not to exist.
    const int64_t seq = writer->take_seq();
    auto changed = writer->conn->execute("UPDATE clips SET seq = ?1, last_used_at = ?2 WHERE id = ?3", seq, now, id);
    if (!changed) return fail(changed);
    if (*changed == 0) return std::unexpected(StoreError::not_found(id));
    auto index = inner_->index.write();
    // The index takes the low 32 bits of seq, while the row keeps all 64.
    auto restamped = index->restamp(static_cast<uint64_t>(id), static_cast<uint32_t>(static_cast<uint64_t>(seq)), now);
    if (!restamped) return io_error(restamped.error());
  }
  check_compaction(inner_);
  return {};
}

StoreResult<void> ClipStore::set_pinboard(int64_t id, std::optional<int64_t> pinboard_id) {
  auto writer = inner_->writer.lock();
  auto changed = writer->conn->execute("UPDATE clips SET pinboard_id = ?1 WHERE id = ?2", pinboard_id, id);
  if (!changed) return fail(changed);
  if (*changed == 0) return std::unexpected(StoreError::not_found(id));
  auto index = inner_->index.write();
  const uint32_t slot = index->live_slot(static_cast<uint64_t>(id));
  // With no live record there is nothing to bring in step, and the committed row is enough for
  // success.
  if (slot == NO_SLOT) return {};
  index->record(slot).pinboard_id = index_pinboard(pinboard_id);
  if (auto written = index->rewrite_record(slot); !written) return io_error(written.error());
  return {};
}

StoreResult<void> ClipStore::rename_clip(int64_t id, std::optional<std::string_view> title) {
  std::optional<std::string_view> trimmed;
  if (title) trimmed = trim_white_space(*title);
  // A title of nothing but white space counts as no title, so the column becomes NULL.
  if (trimmed && trimmed->empty()) trimmed.reset();
  std::string normalized;
  if (trimmed) normalize_into(*trimmed, normalized);

  auto writer = inner_->writer.lock();
  auto changed = writer->conn->execute("UPDATE clips SET title = ?1 WHERE id = ?2", trimmed, id);
  if (!changed) return fail(changed);
  if (*changed == 0) return std::unexpected(StoreError::not_found(id));
  auto index = inner_->index.write();
  if (trimmed) {
    // The index gets the normalized form, while the row keeps the trimmed title as typed.
    index->set_title(id, normalized);
  } else {
    index->set_title(id, std::nullopt);
  }
  return {};
}

}  // namespace v2uvad

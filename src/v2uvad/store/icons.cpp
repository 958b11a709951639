/*
 * Saves, finds and loads application icons. Each method first turns its name into the same key
 * with `icon_key`, so a lookup matches a save whatever the casing. The presence check answers from
 * memory alone; a load queries the table and decodes the PNG it gets.
 */
#include "v2uvad/store/icons.h"

#include <optional>
#include <vector>

#include "v2uvad/image/image.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

std::string icon_key(std::string_view exe_name) {
  // Ill-formed bytes kept: two different names never share a key.
  return lower_case(exe_name, IllFormed::Keep);
}

bool ClipStore::has_app_icon(std::string_view exe_name) const {
  const std::string key = icon_key(exe_name);
  return inner_->icon_names.lock()->contains(key);
}

StoreResult<void> ClipStore::save_app_icon(std::string_view exe_name, std::span<const uint8_t> png) {
  std::string key = icon_key(exe_name);
  auto writer = inner_->writer.lock();
  auto stored = writer->conn->execute("INSERT OR REPLACE INTO app_icons(exe_name, png) VALUES (?1, ?2)", key, png);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Only after the row is stored: a failed insert has returned above, so the set gains no name
  // without an icon.
  inner_->icon_names.lock()->insert(std::move(key));
  return {};
}

StoreResult<std::optional<RgbaImage>> ClipStore::load_app_icon(std::string_view exe_name) const {
  const std::string key = icon_key(exe_name);
  std::optional<std::vector<uint8_t>> png;
  {
    auto reader = inner_->reader();
    if (!reader) return std::unexpected(std::move(reader.error()));
    // The outer result carries a database failure, the inner optional a missing row, which ends as
    // an empty success.
    auto bytes = (*reader)->query_value<std::vector<uint8_t>>("SELECT png FROM app_icons WHERE exe_name = ?1", key);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    png = std::move(*bytes);
  }
  // Decoded with the connection back in the pool.
  if (!png) return std::optional<RgbaImage>{};
  auto image = decode_png(*png);
  if (!image) return std::unexpected(std::move(image.error()));
  return std::optional<RgbaImage>{std::move(*image)};
}

}  // namespace v2uvad

#include "v2uvad/store/icons.h"

#include <optional>
#include <vector>

#include "v2uvad/image/image.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

std::string icon_key(std::string_view exe_name) {
  std::string key;
  key.reserve(exe_name.size());
  for (size_t pos = 0; pos < exe_name.size();) {
    Utf8Char ch = decode_utf8(exe_name, pos);
    auto lower = lower_case_mapping(ch.c);
    // An ill-formed sequence decodes to U+FFFD, which has no lower case: its
    // own bytes are copied, so two different names never share a key.
    if (lower.empty()) {
      key.append(exe_name.substr(pos, ch.len));
    } else {
      for (char32_t c : lower) append_utf8(key, c);
    }
    pos += ch.len;
  }
  return key;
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
  inner_->icon_names.lock()->insert(std::move(key));
  return {};
}

StoreResult<std::optional<RgbaImage>> ClipStore::load_app_icon(std::string_view exe_name) const {
  const std::string key = icon_key(exe_name);
  std::optional<std::vector<uint8_t>> png;
  {
    auto reader = inner_->reader();
    if (!reader) return std::unexpected(std::move(reader.error()));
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

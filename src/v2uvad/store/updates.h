#pragma once
// Changes to one clip: marking it used (a new top recency position), pinning
// it to a pinboard, and giving it a title. Each writes its row under the
// writer mutex, then brings the search index in step under the index lock
// before it returns, so a search submitted afterwards sees the change. A
// change whose index step fails keeps its committed row and returns `Io`;
// the index is repaired when the store next opens.
//
// Threads: the ClipStore methods (store.h) from any thread. The helpers are
// pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace v2uvad {

// The pinboard field of an index record: 0 for none or an id below 1,
// 65,535 for ids of 65,535 and above. The database keeps the full id.
uint16_t index_pinboard(std::optional<int64_t> pinboard_id);

}  // namespace v2uvad

#pragma once
// The options the application fixes when it opens the store. Plain values,
// copied into the store at open and never changed afterwards.

#include <cstdint>

namespace v2uvad {

struct StoreOptions {
  // Bytes of a clip's text that reach the search index.
  uint64_t max_index_bytes = 65'536;
  // The box a card thumbnail is fitted into, in pixels.
  uint32_t thumb_max_width = 480;
  uint32_t thumb_max_height = 360;
  // Cap of the index's live text: past it a compaction starts, and a
  // compaction trims the index back under it.
  uint64_t index_cap_bytes = 335'544'320;  // 320 MiB
  // Pages the write-ahead log holds before a checkpoint runs beside the
  // writer (checkpoint.h).
  uint32_t checkpoint_pages = 1'000;

  friend bool operator==(const StoreOptions&, const StoreOptions&) = default;
};

}  // namespace v2uvad

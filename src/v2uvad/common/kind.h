#pragma once
// The kind of a clip. The values are stored in the database's `kind` column
// and in the search index's item records, so they never change.

#include <cstdint>

namespace v2uvad {

enum class ClipKind : uint8_t { Text = 0, RichText = 1, Image = 2, Files = 3, Link = 4, Color = 5 };

inline constexpr int kClipKindCount = 6;

}  // namespace v2uvad

#pragma once
// The names under which a store keeps its files in its data folder: the
// history database (with SQLite's "-wal" and "-shm" files beside it), the
// search index's folder and the blob files' folder.

#include <string_view>

namespace v2uvad {

inline constexpr std::string_view kDatabaseFile = "roziv.db";
inline constexpr std::string_view kSearchFolder = "search";
inline constexpr std::string_view kBlobsFolder = "blobs";

}  // namespace v2uvad

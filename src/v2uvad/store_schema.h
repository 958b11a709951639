#pragma once
// The history database's layout: the file names of a data folder, the schema
// version this build writes and reads, and the schema batch that creates
// whatever is missing. Every statement of the batch is conditional, so it
// runs at every open and changes nothing in a database that has it all.

#include <cstdint>
#include <string_view>

namespace v2uvad {

inline constexpr std::string_view kDatabaseFile = "roziv.db";
inline constexpr std::string_view kSearchFolder = "search";
inline constexpr std::string_view kBlobsFolder = "blobs";

// The `schema` value of `meta` in databases this build writes.
inline constexpr int64_t kSchemaVersion = 1;

// Tables, indexes and the seed rows of `meta`.
std::string_view schema_sql();

}  // namespace v2uvad

#pragma once
// The history database's layout: the schema version this build writes and
// reads, and the schema batch that creates whatever is missing. Every
// statement of the batch is conditional, so it runs at every open and
// changes nothing in a database that has it all. The names of the data
// folder's files are in data_folder.h.

#include <cstdint>
#include <string_view>

#include "v2uvad/common/data_folder.h"

namespace v2uvad {

// The `schema` value of `meta` in databases this build writes.
inline constexpr int64_t kSchemaVersion = 1;

// Tables, indexes and the seed rows of `meta`.
std::string_view schema_sql();

}  // namespace v2uvad

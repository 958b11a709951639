#pragma once
// The `apps` table as the search passes read it: each application's display
// name and executable name, normalized once, so that a query's words can be
// matched against them without the database. The store keeps one `AppTable`
// behind its apps lock and appends to it when an ingest adds an application.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace v2uvad {

// One row of `apps` as the search passes use it.
struct AppEntry {
  std::string exe_name;     // as stored in `apps.exe_name`
  std::string search_text;  // normalized "<display name> <exe name>"
  uint32_t id = 0;          // low 32 bits of `apps.id`
};

// The in-memory copy of the `apps` table (under the apps lock).
struct AppTable {
  std::vector<AppEntry> entries;                     // in load order; new apps are appended
  std::unordered_map<std::string, int64_t> by_path;  // exe_path -> apps.id
};

// Builds the entry of an `apps` row; ingest uses it for apps it adds.
AppEntry make_app_entry(int64_t id, std::string exe_name, std::string_view name);

}  // namespace v2uvad

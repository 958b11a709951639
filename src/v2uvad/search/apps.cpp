/*
 * Joins an application's display name and executable name with one space and normalizes the
 * result, so that one search covers both names.
 */
#include "v2uvad/search/apps.h"

#include "v2uvad/text/normalize.h"

namespace v2uvad {

AppEntry make_app_entry(int64_t id, std::string exe_name, std::string_view name) {
  AppEntry entry;
  std::string joined;
  joined.reserve(name.size() + 1 + exe_name.size());
  joined.append(name).append(1, ' ').append(exe_name);
  normalize_into(joined, entry.search_text);
  entry.exe_name = std::move(exe_name);
  entry.id = static_cast<uint32_t>(static_cast<uint64_t>(id));
  return entry;
}

}  // namespace v2uvad

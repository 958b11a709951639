/*
 * Copies the clips' titles from the database into the search index, gathering all rows first and
 * then normalizing and setting each title in a second pass.
 */
#include "v2uvad/maint/index_titles.h"

#include <string>
#include <utility>
#include <vector>

#include "v2uvad/state/store_inner.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad {

StoreResult<void> load_titles(StoreInner& inner) {
  auto writer = inner.writer.lock();
  auto stmt = writer->conn->prepare("SELECT id, title FROM clips WHERE title IS NOT NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<std::pair<int64_t, std::string>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->column<int64_t>(0);
    auto title = stmt->column<std::string>(1);
    if (id && title) rows.emplace_back(*id, std::move(*title));
  }
  std::string normalized;
  // Taken only after the last row is read, so searches are not held up by the database query.
  auto index = inner.index.write();
  for (const auto& [id, title] : rows) {
    normalized.clear();
    normalize_into(title, normalized);
    index->set_title(id, normalized);
  }
  return {};
}

}  // namespace v2uvad

/*
 * Opens the search index, and replaces an unusable one with an empty one only when the database
 * holds no clips. With clips present, an unusable index is an error, since the empty index written
 * here would find none of them. Titles are not in the index files, so `load_titles` puts them into
 * the open index from the database.
 */
#include "v2uvad/index_open.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "v2uvad/arena_writer.h"
#include "v2uvad/normalize.h"
#include "v2uvad/store_inner.h"

namespace v2uvad {
namespace {

constexpr const char* kLog = "v2uvad::arena";

}  // namespace

StoreResult<SearchIndex> open_store_index(db::Connection& writer, const std::filesystem::path& search_dir) {
  auto index = SearchIndex::open(search_dir, NORMALIZE_VERSION);
  if (index) return std::move(*index);
  // An I/O failure is returned at once; only files that were judged unusable lead on to the
  // rebuild.
  if (!index.error().is_reason()) return io_error(index.error().io_code());

  const std::string reason = index.error().reason_text();
  auto clips = writer.query_value<int64_t>("SELECT COUNT(*) FROM clips");
  if (!clips) return std::unexpected(std::move(clips.error()));
  if (clips->value_or(0) != 0) {
    return std::unexpected(
        StoreError::db(fmt::format("search index unusable ({}) and no rebuild from the database", reason)));
  }

  const auto started = std::chrono::steady_clock::now();
  base::log_info(kLog, "rebuilding the search index ({})", reason);
  auto w = IndexWriter::create(search_dir, "", 1);
  if (!w) return io_error(w.error());
  // No clip is added before finishing, which is right only because the count above was zero.
  if (auto r = w->finish(); !r) return io_error(r.error());
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  base::log_info(kLog, "search index rebuilt: {} clips in {:.0f} ms", 0, took.count());

  // The new files pass the same checks as any others, and a second failure is returned, not
  // retried.
  auto fresh = SearchIndex::open(search_dir, NORMALIZE_VERSION);
  if (!fresh) {
    if (!fresh.error().is_reason()) return io_error(fresh.error().io_code());
    return std::unexpected(StoreError::db(fmt::format("rebuilt search index unreadable: {}", fresh.error().text())));
  }
  return std::move(*fresh);
}

StoreResult<void> load_titles(StoreInner& inner) {
  auto writer = inner.writer.lock();
  auto stmt = writer->conn->prepare("SELECT id, title FROM clips WHERE title IS NOT NULL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Rows are gathered before the index's write lock is taken, so the query does not hold it. The
  // writer lock is taken first and kept until the return.
  std::vector<std::pair<int64_t, std::string>> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->column<int64_t>(0);
    auto title = stmt->column<std::string>(1);
    if (id && title) rows.emplace_back(*id, std::move(*title));
  }
  std::string normalized;
  auto index = inner.index.write();
  for (const auto& [id, title] : rows) {
    normalized.clear();
    normalize_into(title, normalized);
    index->set_title(id, normalized);
  }
  return {};
}

}  // namespace v2uvad

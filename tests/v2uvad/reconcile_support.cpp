/*
 * Captures log lines and provides a history database in a temporary folder, so that tests can
 * change clip rows directly and then see what the search index made of them. The log capture
 * replaces the process-wide sink for its lifetime. The free functions read live items through the
 * slot table, or alter the index file on disk while the index is closed.
 */
#include "v2uvad/reconcile_support.h"

#include <fstream>

#include <fmt/format.h>

#include "v2uvad/db/store_schema.h"

namespace v2uvad::testing {

// The sink holds `this` and may be called from other threads, hence the lock around the lines.
LogLines::LogLines() {
  old_ = base::set_log_sink([this](base::Level l, std::string_view target, std::string_view msg) {
    std::lock_guard lock(mu_);
    lines_.push_back(fmt::format("{} {} {}", base::level_name(l), target, msg));
  });
}

// Puts back the sink found at construction, so nested captures must end in reverse order.
LogLines::~LogLines() { base::set_log_sink(std::move(old_)); }

std::vector<std::string> LogLines::all() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogLines::matching(const std::string& part) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.find(part) != std::string::npos) out.push_back(l);
  }
  return out;
}

void LogLines::clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

// The folders must exist before the database file can be created in them. `ADD_FAILURE` is used
// because fatal assertions cannot return from a constructor.
ClipsDb::ClipsDb() : data_(dir_.path() / "data") {
  std::filesystem::create_directories(data_ / "search");
  std::filesystem::create_directories(data_ / "blobs");
  auto conn = db::Connection::open(data_ / "roziv.db", db::Access::ReadWrite);
  if (!conn) {
    ADD_FAILURE() << conn.error().text();
    return;
  }
  conn_ = std::move(*conn);
  auto done = conn_->exec(schema_sql());
  EXPECT_TRUE(done) << done.error().text();
}

// Creation time repeats the last use (?3), and the random hash lets rows with equal text differ.
void ClipsDb::insert(const ClipRow& row) {
  auto n = conn_->execute(
      "INSERT INTO clips(id, seq, created_at, last_used_at, kind, app_id, pinboard_id, hash, text, text_blob, "
      "files) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, randomblob(32), ?7, ?8, ?9)",
      row.id, row.seq, row.last_used_at, row.kind, row.app_id, row.pinboard_id, row.text, row.text_blob,
      row.files);
  ASSERT_TRUE(n) << n.error().text();
}

// One transaction around the loop spares a commit for each row.
void ClipsDb::insert_range(int64_t first_id, int64_t n) {
  exec("BEGIN");
  for (int64_t id = first_id; id < first_id + n; ++id) {
    ClipRow row;
    row.id = id;
    row.seq = id;
    row.text = fmt::format("clip {}", id);
    insert(row);
  }
  exec("COMMIT");
}

void ClipsDb::exec(const std::string& sql) {
  auto done = conn_->exec(sql);
  ASSERT_TRUE(done) << done.error().text();
}

std::vector<std::pair<uint32_t, uint32_t>> live_items(const SearchIndex& index) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  index.slots().for_each([&](uint32_t id, uint32_t slot) { out.emplace_back(id, index.items()[slot].seq); });
  return out;
}

std::optional<std::string> live_text(const SearchIndex& index, uint32_t clip_id) {
  uint32_t slot = index.live_slot(clip_id);
  if (slot == NO_SLOT) return std::nullopt;
  return std::string(index.text(slot));
}

// Opening for both reading and writing keeps the rest of the file; output alone would truncate it.
// Closing before the check brings out errors from the final flush.
void mark_unclean(const std::filesystem::path& search_dir) {
  std::fstream f(search_dir / "arena.bin", std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.is_open());
  f.seekp(16);
  f.put(0);
  f.close();
  ASSERT_FALSE(f.fail());
}

}  // namespace v2uvad::testing

/*
 * Puts clips straight into a store's database and in-memory index for tests, then reads both back.
 * Adding a clip writes its row, optionally an image file with its byte total, and then the index
 * record under the same id and sequence number. The SQL helpers share the store's writer
 * connection and take its lock themselves on each call, while index lookups go through the index's
 * read lock. Numbers come back from the scalar query as text and are parsed by its callers.
 */
#include "v2uvad/trash_support.h"

#include <fmt/format.h>

#include "v2uvad/common/hash.h"
#include "v2uvad/db/blobs.h"

namespace v2uvad::testing {

std::string TrashFixture::blob_name_for(std::string_view seed) {
  return blob_name(payload_hex(std::as_bytes(std::span(seed.data(), seed.size()))), BlobKind::Png);
}

std::filesystem::path TrashFixture::blob_file(std::string_view name) const {
  return data_dir() / "blobs" / std::filesystem::path(std::string(name));
}

int64_t TrashFixture::add(const ClipSpec& spec) {
  auto writer = inner().writer.lock();
  db::Connection& conn = *writer->conn;
  // Ids are counted over both tables, so a new clip can't collide with a trashed one: with clips 1
  // and 5 and trash 7 the next is 8, and with both empty it is 1.
  const int64_t id = conn.query_value<int64_t>("SELECT COALESCE(MAX(id), 0) + 1 FROM (SELECT id FROM clips UNION ALL SELECT id FROM trash)")
                         .value()
                         .value();
  const int64_t seq = writer->take_seq();
  // Zero stands for "now" on the fixture's clock; the result fills both created_at and
  // last_used_at.
  const int64_t used = spec.last_used_at != 0 ? spec.last_used_at : clock_->now_ms();
  std::string hash = spec.hash.value_or(payload_hex(std::as_bytes(std::span(spec.text.data(), spec.text.size()))));
  auto inserted = conn.execute(
      "INSERT INTO clips(id, seq, created_at, last_used_at, kind, pinboard_id, hash, text, image_blob, blob_bytes) "
      "VALUES (?1, ?2, ?3, ?3, 0, ?4, ?5, ?6, ?7, ?8)",
      id, seq, used, spec.pinboard_id, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hash.data()), hash.size()),
      spec.text, spec.image_blob, spec.blob_bytes);
  EXPECT_TRUE(inserted) << inserted.error().text();
  if (spec.image_blob) {
    if (spec.write_blob) {
      if (auto path = blob_path(inner().blobs_dir, *spec.image_blob)) {
        std::filesystem::create_directories(path->parent_path());
        EXPECT_TRUE(base::replace_file_atomic(*path, std::string_view("png bytes")));
      }
    }
    // The total grows by the size the spec claims, whether or not a file was written, and not by
    // the nine bytes of the placeholder.
    EXPECT_TRUE(conn.execute("UPDATE meta SET value = value + ?1 WHERE key = 'blob_bytes'", spec.blob_bytes));
  }
  ItemRecord record{};
  record.clip_id = static_cast<uint32_t>(id);
  record.seq = static_cast<uint32_t>(seq);
  record.time = index_time(used);
  // The index field has 16 bits, so a pinboard id of 70,000 is held as 65,535; no pinboard becomes
  // 0.
  record.pinboard_id = spec.pinboard_id ? static_cast<uint16_t>(std::min<int64_t>(*spec.pinboard_id, 65'535)) : 0;
  EXPECT_TRUE(inner().index.write()->add_item(record, spec.text));
  return id;
}

std::optional<std::string> TrashFixture::value(const std::string& sql) {
  auto writer = inner().writer.lock();
  auto stmt = writer->conn->prepare_uncached(sql);
  EXPECT_TRUE(stmt) << stmt.error().text();
  if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
  // A NULL column gives the same empty result as no row at all.
  if (sqlite3_column_type(stmt->handle(), 0) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0)));
}

void TrashFixture::exec(const std::string& sql) {
  auto writer = inner().writer.lock();
  auto done = writer->conn->exec(sql);
  ASSERT_TRUE(done) << done.error().text();
}

std::optional<int64_t> TrashFixture::seq_of(int64_t id) {
  auto v = value(fmt::format("SELECT seq FROM clips WHERE id = {}", id));
  if (!v) return std::nullopt;
  return std::stoll(*v);
}

static std::vector<int64_t> ids_of(db::Connection& conn, const std::string& sql) {
  std::vector<int64_t> out;
  auto stmt = conn.prepare_uncached(sql);
  EXPECT_TRUE(stmt);
  while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column<int64_t>(0).value());
  return out;
}

std::vector<int64_t> TrashFixture::clip_ids() {
  // The temporary lock lives until the full expression ends, so it covers the whole read.
  return ids_of(*inner().writer.lock()->conn, "SELECT id FROM clips ORDER BY id");
}

std::vector<int64_t> TrashFixture::trash_ids() {
  return ids_of(*inner().writer.lock()->conn, "SELECT id FROM trash ORDER BY id");
}

int64_t TrashFixture::meta(std::string_view key) {
  return std::stoll(value(fmt::format("SELECT value FROM meta WHERE key = '{}'", key)).value());
}

int64_t TrashFixture::count(std::string_view table) {
  return std::stoll(value(fmt::format("SELECT COUNT(*) FROM {}", table)).value());
}

std::optional<ItemRecord> TrashFixture::index_record(int64_t id) {
  auto index = inner().index.read();
  uint32_t slot = index->live_slot(static_cast<uint64_t>(id));
  if (slot == NO_SLOT) return std::nullopt;
  // The record is copied out, so it stays valid after the read lock is released.
  return index->items()[slot];
}

}  // namespace v2uvad::testing

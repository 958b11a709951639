/*
 * Supplies the SQL batch that lays out the history database. Rows of clips point to apps and
 * pinboards through nullable ids, while meta holds named integers. The trash table repeats the
 * columns of clips in the same order after a batch number, but without keys, defaults or
 * uniqueness, so a hash may stand in both tables at once.
 */
#include "v2uvad/db/store_schema.h"

namespace v2uvad {

// Hands out one constant text and runs nothing itself. IF NOT EXISTS looks at names alone: a
// column added to a table here does not reach a database that already has that table.
std::string_view schema_sql() {
  // The seed insert skips keys already present, so a stored batch of 7 stays 7 rather than
  // returning to 0. Its literal schema value 1 has to agree with kSchemaVersion.
  static constexpr std::string_view kSql = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS apps (
  id INTEGER PRIMARY KEY,
  exe_path TEXT NOT NULL UNIQUE,
  exe_name TEXT NOT NULL,
  name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS apps_exe ON apps(exe_name);
CREATE TABLE IF NOT EXISTS app_icons (
  exe_name TEXT PRIMARY KEY,
  png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS pinboards (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  color INTEGER NOT NULL,
  pos INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS clips (
  id INTEGER PRIMARY KEY,
  seq INTEGER NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  app_id INTEGER REFERENCES apps(id),
  pinboard_id INTEGER REFERENCES pinboards(id),
  hash BLOB NOT NULL UNIQUE,
  title TEXT,
  text TEXT,
  text_blob TEXT,
  char_count INTEGER NOT NULL DEFAULT 0,
  line_count INTEGER NOT NULL DEFAULT 0,
  is_code INTEGER NOT NULL DEFAULT 0,
  preview TEXT NOT NULL DEFAULT '',
  html TEXT,
  html_blob TEXT,
  rtf BLOB,
  rtf_blob TEXT,
  files TEXT,
  file_count INTEGER NOT NULL DEFAULT 0,
  image_blob TEXT,
  width INTEGER,
  height INTEGER,
  thumb BLOB,
  thumb_fmt INTEGER,
  source_url TEXT,
  blob_bytes INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS clips_kind_seq ON clips(kind, seq);
CREATE INDEX IF NOT EXISTS clips_app_seq ON clips(app_id, seq);
CREATE INDEX IF NOT EXISTS clips_pin_seq ON clips(pinboard_id, seq);
CREATE INDEX IF NOT EXISTS clips_retain ON clips(pinboard_id, last_used_at);
CREATE INDEX IF NOT EXISTS clips_titled ON clips(id) WHERE title IS NOT NULL;
-- The last delete batch, for undo. Emptied by the next delete and at start-up.
CREATE TABLE IF NOT EXISTS trash (
  batch INTEGER NOT NULL,
  id INTEGER,
  seq INTEGER,
  created_at INTEGER,
  last_used_at INTEGER,
  kind INTEGER,
  app_id INTEGER,
  pinboard_id INTEGER,
  hash BLOB,
  title TEXT,
  text TEXT,
  text_blob TEXT,
  char_count INTEGER,
  line_count INTEGER,
  is_code INTEGER,
  preview TEXT,
  html TEXT,
  html_blob TEXT,
  rtf BLOB,
  rtf_blob TEXT,
  files TEXT,
  file_count INTEGER,
  image_blob TEXT,
  width INTEGER,
  height INTEGER,
  thumb BLOB,
  thumb_fmt INTEGER,
  source_url TEXT,
  blob_bytes INTEGER
);
INSERT OR IGNORE INTO meta(key, value) VALUES ('schema', 1), ('blob_bytes', 0), ('batch', 0);
)sql";
  // The view points at a literal with static storage, so it stays valid after the return.
  return kSql;
}

}  // namespace v2uvad

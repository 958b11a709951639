/*
 * Turns a captured copy into a new clip, or merges it into the clip with the same content.
 * `ingest_clip` prepares the copy and may look it up early; `insert_locked` then looks it up again
 * under the writer mutex and either calls `merge_locked` or writes the row. On both paths the
 * database transaction comes first and the search index second, with the mutex held across both.
 * An empty outcome means nothing to store or a clip that is gone, and failures travel up as
 * results.
 */
#include "v2uvad/store/ingest.h"

#include <utility>

#include "v2uvad/db/blobs.h"
#include "v2uvad/db/db.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

using detail::PhaseTimer;

// The lookup and the insert both bind the hash through this, so the two values have one type; in
// SQLite a BLOB never equals a TEXT.
std::span<const uint8_t> hash_bytes(const Hash32& hash) { return std::span<const uint8_t>(hash); }

// The merge of `clip` into the stored clip `id`. REQUIRES: the writer mutex
// is held (`writer`). No outcome when the row is gone.
StoreResult<std::optional<IngestOutcome>> merge_locked(const std::shared_ptr<StoreInner>& inner, StoreWriter& writer,
                                                       int64_t id, const PreparedClip& clip) {
  db::Connection& conn = *writer.conn;
  int64_t kind = 0;
  bool no_html = false, no_rtf = false, no_url = false;
  {
    PhaseTimer timer(&IngestTimings::sql);
    // A format counts as missing only when its inline column and its blob name are both NULL. A
    // clip with a NULL `html` but a set `html_blob` gives 0 here, so its HTML is kept.
    auto stmt = conn.prepare(
        "SELECT kind, html IS NULL AND html_blob IS NULL, rtf IS NULL AND rtf_blob IS NULL, source_url IS NULL "
        "FROM clips WHERE id = ?1");
    if (!stmt) return fail(stmt);
    if (auto bound = stmt->bind_all(id); !bound) return fail(bound);
    auto row = stmt->step();
    if (!row) return fail(row);
    // Leaves before a seq number is taken, so a vanished clip uses none up.
    if (!*row) return std::nullopt;
    auto k = stmt->column<int64_t>(0);
    auto h = stmt->column<int64_t>(1);
    auto r = stmt->column<int64_t>(2);
    auto u = stmt->column<int64_t>(3);
    if (!k) return fail(k);
    if (!h) return fail(h);
    if (!r) return fail(r);
    if (!u) return fail(u);
    kind = *k;
    no_html = *h != 0;
    no_rtf = *r != 0;
    no_url = *u != 0;
  }

  // One number serves the row and the index restamp below, so both place the clip at the same
  // point in the order.
  const int64_t seq = writer.take_seq();
  const std::string hex = hash_hex(clip.hash);
  bool kind_changed = false;
  // Kept in an optional so that `reset` can end the SQL phase once the transaction is over, before
  // the index phase starts its own timer.
  std::optional<PhaseTimer> sql_timer(std::in_place, &IngestTimings::sql);
  auto changed = db::in_transaction(conn, [&]() -> StoreResult<void> {
    if (auto r = conn.execute("UPDATE clips SET seq = ?1, last_used_at = ?2 WHERE id = ?3", seq, clip.captured_at, id);
        !r) {
      return fail(r);
    }
    int64_t blob_bytes = 0;
    bool gained = false;
    // Fills a gap only: HTML that the clip already has wins over the HTML of the copy.
    // `store_payload` supplies both columns and counts into `blob_bytes`.
    if (no_html && clip.html) {
      auto stored = store_payload(inner->blobs_dir, hex, BlobKind::Html, clip.html, blob_bytes);
      if (!stored) return fail(stored);
      if (auto r = conn.execute("UPDATE clips SET html = ?1, html_blob = ?2 WHERE id = ?3", stored->inline_copy,
                                stored->blob_name, id);
          !r) {
        return fail(r);
      }
      gained = true;
    }
    if (no_rtf && clip.rtf) {
      auto stored = store_payload(inner->blobs_dir, hex, BlobKind::Rtf, clip.rtf, blob_bytes);
      if (!stored) return fail(stored);
      if (auto r = conn.execute("UPDATE clips SET rtf = ?1, rtf_blob = ?2 WHERE id = ?3", stored->inline_copy,
                                stored->blob_name, id);
          !r) {
        return fail(r);
      }
      gained = true;
    }
    // An address does not set `gained`, since it adds no format and must not turn a text into rich
    // text.
    if (no_url && clip.source_url) {
      if (auto r = conn.execute("UPDATE clips SET source_url = ?1 WHERE id = ?2", *clip.source_url, id); !r) {
        return fail(r);
      }
    }
    // Only a plain text is promoted. A `Text` clip copied again with HTML it lacked becomes
    // `RichText`, while a `Color` clip that gains HTML keeps its kind.
    if (kind == static_cast<int64_t>(ClipKind::Text) && gained) {
      if (auto r = conn.execute("UPDATE clips SET kind = ?1 WHERE id = ?2",
                                static_cast<int64_t>(ClipKind::RichText), id);
          !r) {
        return fail(r);
      }
      kind_changed = true;
    }
    // The same amount goes to the clip's own count and to the store's total, inside one
    // transaction, so the two cannot drift apart.
    if (blob_bytes > 0) {
      if (auto r = conn.execute("UPDATE clips SET blob_bytes = blob_bytes + ?1 WHERE id = ?2", blob_bytes, id); !r) {
        return fail(r);
      }
      if (auto r = conn.execute("UPDATE meta SET value = value + ?1 WHERE key = 'blob_bytes'", blob_bytes); !r) {
        return fail(r);
      }
    }
    return {};
  });
  sql_timer.reset();
  if (!changed) return fail(changed);

  {
    PhaseTimer timer(&IngestTimings::index);
    // The writer mutex is still held here, so restamps reach the index in the order of their seq
    // numbers.
    auto index = inner->index.write();
    auto restamped = index->restamp(static_cast<uint64_t>(id), static_cast<uint32_t>(seq), clip.captured_at);
    if (!restamped) return io_error(restamped.error());
    // Under the same index lock as the restamp, so no other thread gets at the index between the
    // two changes.
    if (kind_changed) {
      if (auto r = index->set_kind(static_cast<uint64_t>(id), static_cast<uint8_t>(ClipKind::RichText)); !r) {
        return io_error(r.error());
      }
    }
  }
  return IngestOutcome::merged(id);
}

// The writer mutex, the wait for it timed as a phase of its own.
Guarded<StoreWriter>::Ref lock_writer(StoreInner& inner) {
  PhaseTimer timer(&IngestTimings::wait);
  // Called before the lock is requested, so whatever time it takes is counted as waiting and is
  // not spent holding the mutex.
  inner.checkpointer.pace();
  return inner.writer.lock();
}

// The compaction check after a change that reached the index, with no lock
// held.
void run_compaction_check(const std::shared_ptr<StoreInner>& inner) { maybe_compact(inner, compact_index_when_useful); }

// Texts up to this many bytes are cheap to prepare in vain.
constexpr size_t kCheapText = 16'384;

// Whether a copy is worth looking up before its payloads are written and
// its fields derived: the lookup on a read connection spares a re-copy the
// blob files, the thumbnail and the work on a long text. A short text with
// its small formats has none worth sparing; it is looked up once, under the
// writer mutex, which saves a read transaction on every new copy.
bool worth_a_lookup_first(const PreparedClip& clip) {
  // An absent payload is never large, and a size equal to the limit is still small: a text of
  // 16384 bytes gives false, one of 16385 gives true.
  auto large = [](const auto& payload, size_t limit) { return payload && payload->size() > limit; };
  size_t file_bytes = 0;
  if (clip.files) {
    // Each path counts one byte more than its length. 100 paths of 163 bytes make 16400 and pass
    // the limit of 16384, although the paths alone are only 16300.
    for (const std::string& path : *clip.files) file_bytes += path.size() + 1;
  }
  return clip.image || large(clip.text, kCheapText) || large(clip.html, kInlinePayloadMax) ||
         large(clip.rtf, kInlinePayloadMax) || file_bytes > kCheapText;
}

// The next clip id: one past every id that a row or the trash holds.
StoreResult<int64_t> next_clip_id(db::Connection& conn) {
  // With 7 as the largest id in `clips` and 9 in `trash` the result is 10; with both tables empty
  // it is 1. The COALESCE calls are needed because SQLite's MAX of two values is NULL as soon as
  // one of them is, which is what an empty table would give.
  auto next = conn.query_value<int64_t>(
      "SELECT MAX(COALESCE((SELECT MAX(id) FROM clips), 0), COALESCE((SELECT MAX(id) FROM trash), 0)) + 1");
  if (!next) return fail(next);
  if (!*next) return std::unexpected(StoreError::db("no next clip id"));
  return **next;
}

// Everything of an ingest under the writer mutex.
StoreResult<IngestOutcome> insert_locked(const std::shared_ptr<StoreInner>& inner, const PreparedClip& clip,
                                  const NewClipPayloads& payloads, const NewClipFields& fields) {
  // Held until the function returns, past the commit and the index update, because
  // `index_new_clip` requires it.
  auto writer = lock_writer(*inner);
  db::Connection& conn = *writer->conn;

  // The content first: a copy merged into its stored clip looks up no app,
  // whether or not it was looked up before the mutex.
  std::optional<int64_t> existing;
  {
    PhaseTimer timer(&IngestTimings::sql);
    auto found = find_by_hash(conn, clip.hash);
    if (!found) return fail(found);
    existing = *found;
  }
  if (existing) {
    // Stored by another thread since the first lookup, or a small copy that
    // was not looked up before. Merged under this same hold, so the row
    // cannot vanish before the merge.
    auto merged = merge_locked(inner, *writer, *existing, clip);
    if (!merged) return fail(merged);
    if (*merged) return **merged;
    // Unlike in `ingest_clip`, a missing row is an error here and no reason to insert: the lookup
    // just above found it under this same hold.
    return std::unexpected(StoreError::db("clip row vanished under the writer lock"));
  }

  std::optional<int64_t> app_id;
  if (clip.app) {
    PhaseTimer timer(&IngestTimings::sql);
    // Runs before the clip's transaction opens, so the id that `lookup_app` remembers does not
    // depend on the clip's insert succeeding.
    auto id = lookup_app(*inner, *writer, *clip.app);
    if (!id) return fail(id);
    app_id = *id;
  }

  // Placed ahead of the transaction, so that no file is written while one is open.
  if (auto present = ensure_blobs_present(clip, payloads, inner->blobs_dir); !present) return fail(present);

  const int64_t seq = writer->take_seq();
  int64_t id = 0;
  std::optional<PhaseTimer> sql_timer(std::in_place, &IngestTimings::sql);
  auto inserted = db::in_transaction(conn, [&]() -> StoreResult<void> {
    // The id is computed in the transaction that uses it and under the writer mutex, so two
    // ingests cannot arrive at the same one.
    auto next = next_clip_id(conn);
    if (!next) return fail(next);
    id = *next;
    return insert_clip_row(conn, id, seq, clip, payloads, fields, app_id);
  });
  sql_timer.reset();
  if (!inserted) return fail(inserted);

  if (auto indexed = index_new_clip(inner, new_clip_record(id, seq, clip, app_id), fields.index_text); !indexed) {
    return fail(indexed);
  }
  return IngestOutcome::inserted(id);
}

}  // namespace

std::string exe_file_name(std::string_view exe_path) {
  size_t slash = exe_path.find_last_of("\\/");
  // "C:\Tools\Edit.EXE" gives "edit.exe". A path without a separator is taken whole, and one that
  // ends in a separator gives an empty name.
  return lower_case(slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1));
}

StoreResult<std::optional<int64_t>> find_by_hash(db::Connection& conn, const Hash32& hash) {
  return conn.query_value<int64_t>("SELECT id FROM clips WHERE hash = ?1", hash_bytes(hash));
}

StoreResult<int64_t> lookup_app(StoreInner& inner, StoreWriter& writer, const CapturedApp& app) {
  {
    auto apps = inner.apps.read();
    // A known path is answered from memory, without a statement. The read lock ends with this
    // block, so it is not held during the SQL or when the write lock is requested below.
    if (auto it = apps->by_path.find(app.exe_path); it != apps->by_path.end()) return it->second;
  }
  std::string exe_name = exe_file_name(app.exe_path);
  auto id = insert_app_row(*writer.conn, app, exe_name);
  if (!id) return fail(id);
  {
    auto apps = inner.apps.write();
    // `emplace` leaves a path that is already present alone, and only a fresh one gets an entry,
    // so `entries` does not list a path twice on this route.
    if (apps->by_path.emplace(app.exe_path, *id).second) {
      apps->entries.push_back(make_app_entry(*id, std::move(exe_name), app.name));
    }
  }
  return *id;
}

StoreResult<int64_t> insert_app_row(db::Connection& conn, const CapturedApp& app, std::string_view exe_name) {
  if (auto r = conn.execute("INSERT OR IGNORE INTO apps(exe_path, exe_name, name) VALUES (?1, ?2, ?3)", app.exe_path,
                            exe_name, app.name);
      !r) {
    return fail(r);
  }
  // Read back by path because an ignored insert creates no row whose id could be used. In that
  // case the older row is found, with its stored name unchanged.
  auto id = conn.query_value<int64_t>("SELECT id FROM apps WHERE exe_path = ?1", app.exe_path);
  if (!id) return fail(id);
  if (!*id) return std::unexpected(StoreError::db("apps row missing after insert"));
  return **id;
}

StoreResult<void> insert_clip_row(db::Connection& conn, int64_t id, int64_t seq, const PreparedClip& clip,
                                  const NewClipPayloads& payloads, const NewClipFields& fields,
                                  std::optional<int64_t> app_id) {
  // There are 26 columns but 25 parameters: ?2 is used twice, so a new clip starts with equal
  // creation and last-used times. The id comes last, as ?25. A new column needs its place in the
  // column list, the VALUES list and the arguments alike.
  auto r = conn.execute(
      "INSERT INTO clips (seq, created_at, last_used_at, kind, app_id, hash, text, text_blob, char_count, "
      "line_count, is_code, preview, html, html_blob, rtf, rtf_blob, files, file_count, image_blob, width, "
      "height, thumb, thumb_fmt, source_url, blob_bytes, id) VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25)",
      seq, clip.captured_at, static_cast<int64_t>(clip.kind), app_id, hash_bytes(clip.hash), payloads.text,
      payloads.text_blob, fields.char_count, fields.line_count, static_cast<int64_t>(fields.is_code),
      fields.preview, payloads.html, payloads.html_blob, payloads.rtf, payloads.rtf_blob, fields.files_text,
      fields.file_count, payloads.image_blob, payloads.width, payloads.height, payloads.thumb,
      payloads.thumb_fmt, clip.source_url, payloads.blob_bytes, id);
  if (!r) return fail(r);
  if (auto m = conn.execute("UPDATE meta SET value = value + ?1 WHERE key = 'blob_bytes'", payloads.blob_bytes); !m) {
    return fail(m);
  }
  return {};
}

ItemRecord new_clip_record(int64_t id, int64_t seq, const PreparedClip& clip, std::optional<int64_t> app_id) {
  ItemRecord record;
  // The index record holds 32-bit ids and seq numbers, so these casts keep the low 32 bits of the
  // row's values.
  record.clip_id = static_cast<uint32_t>(static_cast<uint64_t>(id));
  record.seq = static_cast<uint32_t>(static_cast<uint64_t>(seq));
  record.time = index_time(clip.captured_at);
  // A clip without an app goes in as 0. The pinboard is 0 as well, since a new clip starts in the
  // history.
  record.app_id = index_small_id(app_id.value_or(0));
  record.pinboard_id = 0;
  record.kind = static_cast<uint8_t>(clip.kind);
  record.flags = 0;
  return record;
}

StoreResult<void> index_new_clip(const std::shared_ptr<StoreInner>& inner, ItemRecord record,
                                 std::string_view index_text) {
  PhaseTimer timer(&IngestTimings::index);
  {
    auto index = inner->index.write();
    // A failed add returns before the words are noted, so the vocabulary does not learn from an
    // item the index refused.
    if (auto added = index->add_item(record, index_text); !added) return io_error(added.error());
  }
  // The index lock is released: the vocabulary lock is never held with it.
  note_new_clip_words(inner, index_text);
  return {};
}

StoreResult<std::optional<IngestOutcome>> merge_recopy(const std::shared_ptr<StoreInner>& inner, int64_t id,
                                                       const PreparedClip& clip) {
  std::optional<IngestOutcome> outcome;
  {
    auto writer = lock_writer(*inner);
    auto merged = merge_locked(inner, *writer, id, clip);
    if (!merged) return merged;
    outcome = *merged;
  }
  // The block above has ended, and the writer mutex with it, as the check must run without locks.
  // Nothing changed when the clip was gone, so the check is skipped then.
  if (outcome) run_compaction_check(inner);
  return outcome;
}

StoreResult<std::optional<IngestOutcome>> ingest_clip(const std::shared_ptr<StoreInner>& inner, CapturedClip clip) {
  auto prepared_or = prepare_clip(std::move(clip), inner->now_ms());
  if (!prepared_or) return fail(prepared_or);
  if (!*prepared_or) return std::nullopt;
  const PreparedClip& prepared = **prepared_or;

  std::optional<int64_t> existing;
  // For a small copy `existing` stays empty and the work goes on below; the lookup in
  // `insert_locked` still recognises a re-copy.
  if (worth_a_lookup_first(prepared)) {
    PhaseTimer timer(&IngestTimings::sql);
    // The connection goes back to the pool at the end of this block, before the merge waits for
    // the writer mutex.
    auto reader = inner->reader();
    if (!reader) return fail(reader);
    auto found = find_by_hash(**reader, prepared.hash);
    if (!found) return fail(found);
    existing = *found;
  }
  if (existing) {
    // Three results are possible: a failure and a finished merge are both returned, and only an
    // empty outcome falls through.
    auto merged = merge_recopy(inner, *existing, prepared);
    // A clip deleted since the lookup: the copy is stored as new below.
    if (!merged || *merged) return merged;
  }

  auto payloads = write_new_clip_payloads(prepared, inner->blobs_dir, inner->options.thumb_max_width,
                                          inner->options.thumb_max_height);
  if (!payloads) return fail(payloads);
  NewClipFields fields = derive_new_clip_fields(prepared, inner->options.max_index_bytes);

  auto locked = insert_locked(inner, prepared, *payloads, fields);
  if (!locked) return fail(locked);
  // `insert_locked` released the mutex on its return. The check also follows a merge made there,
  // because that changed the index too.
  run_compaction_check(inner);
  return *locked;
}

StoreResult<std::optional<IngestOutcome>> ClipStore::ingest(CapturedClip clip) {
  return ingest_clip(inner_, std::move(clip));
}

}  // namespace v2uvad

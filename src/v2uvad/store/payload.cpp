/*
 * Reads stored content back: the full payload of a clip, its thumbnail, and the totals of the
 * whole store. Each method copies its columns out while it holds a pooled connection and leaves
 * that scope before it reads files, decodes an image or asks for file sizes. Text, HTML and RTF
 * come from their inline column when it is set and from a blob file otherwise.
 */
#include "v2uvad/store/payload.h"

#include <utility>

#include "base/file.h"
#include "v2uvad/common/kind.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/db/db.h"
#include "v2uvad/image/image.h"
#include "v2uvad/index/arena_format.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

// The blob's bytes as they lie in the file.
StoreResult<std::optional<std::string>> read_blob_raw(const fs::path& blobs_dir, const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  auto bytes = read_blob_file(blobs_dir, *name);
  if (!bytes) return fail(bytes);
  return std::optional<std::string>(std::move(*bytes));
}

std::vector<uint8_t> to_bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Replaces ill-formed UTF-8 by U+FFFD. The first loop only searches for the first bad sequence, so
// well-formed text is returned without building a second string. Otherwise the good start is
// copied and the rest is decoded and encoded again: the bytes 61 FF 62 stop the search at position
// 1 and become 61 EF BF BD 62.
std::string lossy(std::string bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    auto ch = decode_utf8(bytes, pos);
    // A U+FFFD that is not written out as one is the first ill-formed sequence.
    if (ch.c == kReplacementChar && bytes.compare(pos, 3, "\xEF\xBF\xBD") != 0) break;
    pos += ch.len;
  }
  if (pos == bytes.size()) return bytes;
  std::string out;
  // A replacement can be longer than what it replaces, one byte becoming three, so a little room
  // is added; the string grows by itself beyond that.
  out.reserve(bytes.size() + 16);
  out.append(bytes, 0, pos);
  while (pos < bytes.size()) {
    auto ch = decode_utf8(bytes, pos);
    if (ch.c < 0x80) {
      out += static_cast<char>(ch.c);
    } else {
      append_utf8(out, ch.c);
    }
    pos += ch.len;
  }
  return out;
}

// Keeps empty pieces: "a\nb" gives two entries, "a\n" gives "a" and an empty one, and an empty
// text gives one empty entry. Unlike the card's list, this one has no upper limit.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

uint64_t size_or_zero(const fs::path& path) {
  // The overload with an error code does not throw for a missing file, which simply counts as 0
  // bytes.
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

std::string utf8_lossy(std::vector<uint8_t> bytes) { return lossy(std::string(bytes.begin(), bytes.end())); }

StoreResult<std::optional<std::vector<uint8_t>>> read_blob(const fs::path& blobs_dir, std::optional<std::string> name) {
  auto raw = read_blob_raw(blobs_dir, name);
  if (!raw) return fail(raw);
  if (!*raw) return std::nullopt;
  return std::optional<std::vector<uint8_t>>(to_bytes(**raw));
}

StoreResult<ClipPayload> ClipStore::read_payload(int64_t id) const {
  std::optional<std::string> text, text_blob, html, html_blob, rtf_blob, image_blob, files;
  std::optional<std::vector<uint8_t>> rtf;
  {
    auto reader = inner_->reader();
    if (!reader) return fail(reader);
    auto stmt = (*reader)->prepare(
        "SELECT text, text_blob, html, html_blob, rtf, rtf_blob, image_blob, files FROM clips WHERE id = ?1");
    if (!stmt) return fail(stmt);
    if (auto bound = stmt->bind_all(id); !bound) return fail(bound);
    auto row = stmt->step();
    if (!row) return fail(row);
    // An unknown id is an error here, whereas `read_thumbnail` answers it with an empty result.
    if (!*row) return std::unexpected(StoreError::not_found(id));
    auto read_text = [&](int col, std::optional<std::string>& out) -> StoreResult<void> {
      auto v = stmt->column<std::optional<std::string>>(col);
      if (!v) return fail(v);
      out = std::move(*v);
      return {};
    };
    // The numbers are positions in the SELECT above and must change with it. Column 4 is left out
    // because RTF is read as bytes, not as text, just below.
    for (auto [col, out] : {std::pair{0, &text}, {1, &text_blob}, {2, &html}, {3, &html_blob}, {5, &rtf_blob},
                            {6, &image_blob}, {7, &files}}) {
      if (auto r = read_text(col, *out); !r) return fail(r);
    }
    auto r = stmt->column<std::optional<std::vector<uint8_t>>>(4);
    if (!r) return fail(r);
    rtf = std::move(*r);
  }

  // The connection is back in the pool: a slow disk holds no connection.
  const fs::path& blobs = inner_->blobs_dir;
  ClipPayload out;
  // The test is for presence, not for content, so an empty inline text still counts as stored.
  // With neither a text nor a blob name, `out.text` stays absent.
  if (text) {
    out.text = std::move(text);
  } else {
    auto raw = read_blob_raw(blobs, text_blob);
    if (!raw) return fail(raw);
    if (*raw) out.text = lossy(std::move(**raw));
  }
  if (html) {
    out.html = std::move(html);
  } else {
    auto raw = read_blob_raw(blobs, html_blob);
    if (!raw) return fail(raw);
    if (*raw) out.html = lossy(std::move(**raw));
  }
  if (rtf) {
    out.rtf = std::move(rtf);
  } else {
    // RTF bytes are handed on unchanged, without the UTF-8 repair that text and HTML from a blob
    // get.
    auto raw = read_blob(blobs, std::move(rtf_blob));
    if (!raw) return fail(raw);
    out.rtf = std::move(*raw);
  }
  // An image has no inline column in the query, so its blob file is the only source.
  auto png = read_blob(blobs, std::move(image_blob));
  if (!png) return fail(png);
  out.png = std::move(*png);
  if (files) out.files = split_lines(*files);
  return out;
}

StoreResult<std::optional<RgbaImage>> ClipStore::read_thumbnail(int64_t id) const {
  std::optional<std::vector<uint8_t>> thumb;
  std::optional<int64_t> format;
  {
    auto reader = inner_->reader();
    if (!reader) return fail(reader);
    auto stmt = (*reader)->prepare("SELECT thumb, thumb_fmt FROM clips WHERE id = ?1");
    if (!stmt) return fail(stmt);
    if (auto bound = stmt->bind_all(id); !bound) return fail(bound);
    auto row = stmt->step();
    if (!row) return fail(row);
    if (!*row) return std::nullopt;
    auto t = stmt->column<std::optional<std::vector<uint8_t>>>(0);
    if (!t) return fail(t);
    auto f = stmt->column<std::optional<int64_t>>(1);
    if (!f) return fail(f);
    // A format of 300 fails here as a database error, while an unknown one from 0 to 255 passes
    // and becomes an image error below.
    if (*f && (**f < 0 || **f > 255)) {
      return std::unexpected(StoreError::db(fmt::format("thumb_fmt out of range: {}", **f)));
    }
    thumb = std::move(*t);
    format = *f;
  }
  if (!thumb || !format) return std::nullopt;
  // Checked before the cast, so that `decode_thumbnail` receives only the two formats named here.
  if (*format != static_cast<int64_t>(ThumbFormat::Qoi) && *format != static_cast<int64_t>(ThumbFormat::Jpeg)) {
    return std::unexpected(StoreError::image(fmt::format("unknown thumbnail format {}", *format)));
  }
  auto image = decode_thumbnail(static_cast<ThumbFormat>(*format), *thumb);
  if (!image) return fail(image);
  return std::optional<RgbaImage>(std::move(*image));
}

StoreResult<StoreStats> ClipStore::stats() const {
  StoreStats out;
  {
    auto reader = inner_->reader();
    if (!reader) return fail(reader);
    // One statement fetches all four numbers, so they describe the same state of the database even
    // while another thread writes.
    auto stmt = (*reader)->prepare_uncached(
        "SELECT (SELECT COUNT(*) FROM clips), (SELECT COUNT(*) FROM clips WHERE pinboard_id IS NOT NULL), "
        "(SELECT COUNT(*) FROM clips WHERE kind = ?1), (SELECT value FROM meta WHERE key = 'blob_bytes')");
    if (!stmt) return fail(stmt);
    if (auto bound = stmt->bind_all(static_cast<int64_t>(ClipKind::Image)); !bound) return fail(bound);
    auto row = stmt->step();
    if (!row) return fail(row);
    if (!*row) return std::unexpected(StoreError::db("statistics query returned no row"));
    int64_t values[4];
    for (int col = 0; col < 4; ++col) {
      auto v = stmt->column<int64_t>(col);
      if (!v) return fail(v);
      values[col] = *v;
    }
    out.clips = values[0];
    out.pinned = values[1];
    out.images = values[2];
    // A negative total would turn into a huge number in the unsigned cast, so it is reported as 0.
    out.blob_bytes = values[3] < 0 ? 0 : static_cast<uint64_t>(values[3]);
  }
  const fs::path& search = inner_->search_dir;
  fs::path wal = inner_->db_path;
  // Appended with += because / would add a path component: "clips.db" has to become
  // "clips.db-wal".
  wal += "-wal";
  // Blob files are not part of this sum; their size is reported separately in `blob_bytes`.
  for (const fs::path& file : {inner_->db_path, wal, search / ARENA_FILE, search / ITEMS_FILE, search / TRIGRAM_FILE,
                               search / "vocab.fst"}) {
    out.disk_bytes += size_or_zero(file);
  }
  return out;
}

}  // namespace v2uvad

/*
 * Turns payloads into files under the blobs folder and stored names back into files. On the way
 * in, `store_payload` hands over to `store_any`, which keeps a short payload as an inline copy or
 * passes a longer one to `write_blob`, whose returned name is kept for the row. On the way back,
 * `blob_path`, `read_blob_file` and `remove_blob_file` first put the name through
 * `parse_blob_name`, so no part of an unchecked name becomes a path. The sweep for leftovers
 * applies the same name rules to directory entries. No state is kept between calls; the running
 * byte total belongs to the caller.
 */
#include "v2uvad/db/blobs.h"

#include "base/file.h"
#include "base/file_nofollow.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHexLen = 64;
constexpr char kDigits[] = "0123456789abcdef";

// Capitals are refused, so a digest has exactly one accepted spelling, the one `hash_hex` writes.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_hex_name(std::string_view hex) {
  if (hex.size() != kHexLen) return false;
  for (char c : hex) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

// Compares against `blob_extension`, so both directions share one table. A new kind must also join
// this list, or names written with it would be rejected when read back.
std::optional<BlobKind> kind_of_extension(std::string_view ext) {
  for (BlobKind k : {BlobKind::Png, BlobKind::Txt, BlobKind::Html, BlobKind::Rtf}) {
    if (blob_extension(k) == ext) return k;
  }
  return std::nullopt;
}

// "<hex>.<ext>", the file inside the subfolder.
std::string blob_file_name(std::string_view hex, BlobKind kind) {
  std::string file(hex);
  file += '.';
  file += blob_extension(kind);
  return file;
}

// The subfolder and file of a stored name, or nothing when the name has not
// the exact blob form.
struct BlobPlace {
  // Both views point into the name that was parsed, so its storage must outlive this struct.
  std::string_view folder;
  std::string_view file;
  BlobKind kind;
};
std::optional<BlobPlace> parse_blob_name(std::string_view name) {
  // "hh" "/" hex(64) "." ext
  constexpr size_t kDot = 3 + kHexLen;
  // The length test comes first because it keeps the two index reads in range. The dot sits at
  // index 3 + 64 = 67, so at least 69 characters are needed, which leaves one or more for the
  // extension; a ".png" name has 71.
  if (name.size() <= kDot + 1 || name[2] != '/' || name[kDot] != '.') return std::nullopt;
  std::string_view hex = name.substr(3, kHexLen);
  // The folder digits must repeat the start of the hash: "ab/ab12..." passes, "cd/ab12..." does
  // not.
  if (!is_hex_name(hex) || name.substr(0, 2) != hex.substr(0, 2)) return std::nullopt;
  auto kind = kind_of_extension(name.substr(kDot + 1));
  if (!kind) return std::nullopt;
  return BlobPlace{name.substr(0, 2), name.substr(3), *kind};
}

// A blob subfolder's name: two lowercase hexadecimal digits.
bool is_subfolder_name(std::string_view name) {
  return name.size() == 2 && is_lower_hex(name[0]) && is_lower_hex(name[1]);
}

// The name of a blob file alone: 64 lowercase hex digits, ".", an extension.
bool is_blob_file_name(std::string_view file) {
  return file.size() > kHexLen + 1 && file[kHexLen] == '.' && is_hex_name(file.substr(0, kHexLen)) &&
         kind_of_extension(file.substr(kHexLen + 1)).has_value();
}

// A temporary file a blob write leaves behind when it is killed: the blob's
// own name, then either the unique stamp of `base::unique_temp_path` or a
// plain ".tmp".
bool is_blob_temporary(std::string_view file) {
  // A name of neither temporary form leaves the target empty, which the blob name check then
  // rejects.
  std::string_view target = base::unique_temp_target(file);
  if (target.empty() && file.ends_with(".tmp")) target = file.substr(0, file.size() - 4);
  return is_blob_file_name(target);
}

template <typename Bytes>
StoreResult<StoredPayload<Bytes>> store_any(const fs::path& blobs_dir, std::string_view clip_hex,
                                            BlobKind kind, const std::optional<Bytes>& payload,
                                            int64_t& blob_bytes, uint64_t inline_max) {
  StoredPayload<Bytes> out;
  // An absent payload yields neither part, while a present but empty one passes the size test
  // below and becomes an empty inline copy.
  if (!payload) return out;
  auto bytes = std::as_bytes(std::span(payload->data(), payload->size()));
  // The limit is inclusive: with the default of 262,144 a payload of exactly that size stays
  // inline, and one byte more goes to a file.
  if (bytes.size() <= inline_max) {
    out.inline_copy = *payload;
    return out;
  }
  blob_bytes += static_cast<int64_t>(bytes.size());
  // Declared outside the branch because `clip_hex` may become a view of it and must stay valid
  // until `write_blob` returns.
  std::string own_hex;
  if (kind == BlobKind::Html || kind == BlobKind::Rtf) {
    own_hex = payload_hex(bytes);
    clip_hex = own_hex;
  }
  auto name = write_blob(blobs_dir, clip_hex, kind, bytes);
  if (!name) return io_error(name.error());
  out.blob_name = std::move(*name);
  return out;
}

}  // namespace

std::string_view blob_extension(BlobKind kind) {
  switch (kind) {
    case BlobKind::Png: return "png";
    case BlobKind::Txt: return "txt";
    case BlobKind::Html: return "html";
    case BlobKind::Rtf: return "rtf";
  }
  // Reached only by a value outside the enumeration.
  return {};
}

std::string hash_hex(const Hash32& hash) {
  std::string out(kHexLen, '0');
  for (size_t i = 0; i < hash.size(); ++i) {
    // High half first: the byte 0x3F becomes "3" and then "f".
    out[2 * i] = kDigits[hash[i] >> 4];
    out[2 * i + 1] = kDigits[hash[i] & 0xF];
  }
  return out;
}

std::string payload_hex(std::span<const std::byte> bytes) { return hash_hex(blake3(bytes)); }

std::string blob_name(std::string_view hex, BlobKind kind) {
  std::string name;
  // Room for "hh/" in front and for ".html", the longest ending, behind.
  name.reserve(3 + hex.size() + 5);
  name.append(hex.substr(0, 2));
  name += '/';
  name.append(hex);
  name += '.';
  name.append(blob_extension(kind));
  return name;
}

// Builds the path from the checked parts without touching the disk, so a result does not mean that
// the file exists or that it is no link.
StoreResult<fs::path> blob_path(const fs::path& blobs_dir, std::string_view name) {
  auto place = parse_blob_name(name);
  if (!place) return std::unexpected(StoreError::db("invalid blob name"));
  return blobs_dir / std::string(place->folder) / std::string(place->file);
}

StoreResult<std::string> read_blob_file(const fs::path& blobs_dir, std::string_view name, uint64_t limit) {
  auto place = parse_blob_name(name);
  if (!place) return std::unexpected(StoreError::db("invalid blob name"));
  auto root = base::Folder::open(blobs_dir);
  if (!root) return io_error(root.error());
  // Opened without creating, so reading a missing blob leaves no empty subfolder behind.
  auto folder = root->sub(place->folder, /*create=*/false);
  if (!folder) return io_error(folder.error());
  auto bytes = folder->read(place->file, limit);
  if (!bytes) return io_error(bytes.error());
  return std::move(*bytes);
}

void remove_blob_file(const fs::path& blobs_dir, std::string_view name) {
  auto place = parse_blob_name(name);
  if (!place) return;
  auto root = base::Folder::open(blobs_dir);
  if (!root) return;
  auto folder = root->sub(place->folder, /*create=*/false);
  if (!folder) return;
  (void)folder->remove(place->file);
}

// A folder that cannot be opened or listed is passed over and the sweep goes on; only removals
// that succeed are counted.
size_t remove_blob_temporaries(const fs::path& blobs_dir) {
  size_t removed = 0;
  auto root = base::Folder::open(blobs_dir);
  if (!root) return removed;
  auto subfolders = root->entries();
  if (!subfolders) return removed;
  for (const base::FolderEntry& sub : *subfolders) {
    if (sub.kind != base::EntryKind::Folder || !is_subfolder_name(sub.name)) continue;
    auto folder = root->sub(sub.name, /*create=*/false);
    if (!folder) continue;
    auto files = folder->entries();
    if (!files) continue;
    for (const base::FolderEntry& file : *files) {
      if (file.kind != base::EntryKind::File || !is_blob_temporary(file.name)) continue;
      // A temporary of this process may belong to a write still running in another thread, and
      // removing it would make that write's rename fail.
      if (base::is_own_temp_name(file.name)) continue;
      if (folder->remove(file.name)) ++removed;
    }
  }
  return removed;
}

std::expected<std::string, std::error_code> write_blob(const fs::path& blobs_dir, std::string_view hex,
                                                       BlobKind kind, std::span<const std::byte> bytes) {
  // Checked before anything is created, since the subfolder and file names are both cut from
  // `hex`.
  if (!is_hex_name(hex)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string name = blob_name(hex, kind);
  const std::string subfolder(hex.substr(0, 2));
  const std::string file = blob_file_name(hex, kind);

  std::error_code ec;
  fs::create_directories(blobs_dir, ec);
  if (ec) return std::unexpected(ec);
  auto root = base::Folder::open(blobs_dir);
  if (!root) return std::unexpected(root.error());
  // Must be looked up before the next step creates the subfolder; afterwards a new one could not
  // be told from an old one, and the sync of the root at the end depends on that.
  auto before = root->info(subfolder);
  if (!before) return std::unexpected(before.error());
  // A link in the subfolder's place is refused, never written through.
  auto folder = root->sub(subfolder, /*create=*/true);
  if (!folder) return std::unexpected(folder.error());
  // A missing file is not an error here: it is reported as an entry kind, and the write goes
  // ahead.
  auto existing = folder->info(file);
  if (!existing) return std::unexpected(existing.error());
  // Only a plain file of the payload's length counts as stored; a link there
  // is replaced by the rename, its target untouched.
  if (existing->kind == base::EntryKind::File && existing->size == bytes.size()) return name;

  if (auto r = folder->replace(file, bytes); !r) return std::unexpected(r.error());
  // A new subfolder must itself survive a crash, or the renamed file goes with it.
  if (before->kind == base::EntryKind::Missing) {
    if (auto r = root->sync(); !r) return std::unexpected(r.error());
  }
  return name;
}

// The two overloads share one template, which stays private to this file; they differ only in the
// type of the inline copy.
StoreResult<StoredPayload<std::string>> store_payload(const fs::path& blobs_dir, std::string_view clip_hex,
                                                      BlobKind kind, const std::optional<std::string>& payload,
                                                      int64_t& blob_bytes, uint64_t inline_max) {
  return store_any(blobs_dir, clip_hex, kind, payload, blob_bytes, inline_max);
}

StoreResult<StoredPayload<std::vector<uint8_t>>> store_payload(const fs::path& blobs_dir,
                                                               std::string_view clip_hex, BlobKind kind,
                                                               const std::optional<std::vector<uint8_t>>& payload,
                                                               int64_t& blob_bytes, uint64_t inline_max) {
  return store_any(blobs_dir, clip_hex, kind, payload, blob_bytes, inline_max);
}

}  // namespace v2uvad

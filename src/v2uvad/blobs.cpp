/*
 * Keeps payloads above a caller's size limit as files named by a hash, and hands smaller ones back
 * for inline storage. store_payload chooses between the two; write_blob writes the file and
 * returns a relative name, which blob_path later checks and turns back into a path. Both build
 * that path through the same helper, so a returned name resolves to the file that was written. The
 * running byte total belongs to the caller.
 */
#include "v2uvad/blobs.h"

#include "base/file.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

constexpr size_t kHexLen = 64;
constexpr char kDigits[] = "0123456789abcdef";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Upper-case digits are refused, so a hash has one spelling and one file name.
bool is_hex_name(std::string_view hex) {
  if (hex.size() != kHexLen) return false;
  for (char c : hex) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

std::optional<BlobKind> kind_of_extension(std::string_view ext) {
  // A new kind must be listed here too, or blob_path would refuse the names write_blob returns for
  // it.
  for (BlobKind k : {BlobKind::Png, BlobKind::Txt, BlobKind::Html, BlobKind::Rtf}) {
    if (blob_extension(k) == ext) return k;
  }
  return std::nullopt;
}

// The file of a valid name; the separator in the stored name is always "/",
// the path uses the system's own.
fs::path join(const fs::path& blobs_dir, std::string_view hex, BlobKind kind) {
  std::string file(hex);
  file += '.';
  file += blob_extension(kind);
  return blobs_dir / std::string(hex.substr(0, 2)) / file;
}

// Compares the length, not the bytes: a file cut short is written again. An error while looking
// also counts as not stored.
bool already_stored(const fs::path& target, uint64_t len) {
  std::error_code ec;
  // A symbolic link is not followed: only a plain file we wrote counts.
  auto st = fs::symlink_status(target, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  auto size = fs::file_size(target, ec);
  return !ec && size == len;
}

// An absent payload gives an empty result and leaves `blob_bytes` alone. With an `inline_max` of
// 100, a payload of 100 bytes stays inline, while one of 101 goes to a file and adds 101 to the
// total, even if that file already exists.
template <typename Bytes>
StoreResult<StoredPayload<Bytes>> store_any(const fs::path& blobs_dir, std::string_view clip_hex,
                                            BlobKind kind, const std::optional<Bytes>& payload,
                                            int64_t& blob_bytes, uint64_t inline_max) {
  StoredPayload<Bytes> out;
  if (!payload) return out;
  auto bytes = std::as_bytes(std::span(payload->data(), payload->size()));
  if (bytes.size() <= inline_max) {
    out.inline_copy = *payload;
    return out;
  }
  blob_bytes += static_cast<int64_t>(bytes.size());
  // Declared outside the branch because `clip_hex` becomes a view into it and is still read by
  // write_blob.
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
  return {};
}

std::string hash_hex(const Hash32& hash) {
  std::string out(kHexLen, '0');
  for (size_t i = 0; i < hash.size(); ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out[2 * i] = kDigits[hash[i] >> 4];
    out[2 * i + 1] = kDigits[hash[i] & 0xF];
  }
  return out;
}

std::string payload_hex(std::span<const std::byte> bytes) { return hash_hex(blake3(bytes)); }

std::string blob_name(std::string_view hex, BlobKind kind) {
  std::string name;
  // 3 covers the two folder digits and the slash, 5 the dot and the longest extension, "html".
  name.reserve(3 + hex.size() + 5);
  name.append(hex.substr(0, 2));
  name += '/';
  name.append(hex);
  name += '.';
  name.append(blob_extension(kind));
  return name;
}

StoreResult<fs::path> blob_path(const fs::path& blobs_dir, std::string_view name) {
  // "hh" "/" hex(64) "." ext
  constexpr size_t kDot = 3 + kHexLen;
  auto invalid = [] { return std::unexpected(StoreError::db("invalid blob name")); };
  // The length test comes first, so that positions 2 and 67 exist; at least one character must
  // follow the dot.
  if (name.size() <= kDot + 1 || name[2] != '/' || name[kDot] != '.') return invalid();
  std::string_view hex = name.substr(3, kHexLen);
  // Only hex digits pass, so the name cannot bring a separator or ".." into the path, and the
  // folder must repeat the hash's first two digits.
  if (!is_hex_name(hex) || name.substr(0, 2) != hex.substr(0, 2)) return invalid();
  auto kind = kind_of_extension(name.substr(kDot + 1));
  if (!kind) return invalid();
  return join(blobs_dir, hex, *kind);
}

std::expected<std::string, std::error_code> write_blob(const fs::path& blobs_dir, std::string_view hex,
                                                       BlobKind kind, std::span<const std::byte> bytes) {
  // Checks the form only; that `hex` belongs to `bytes` is up to the caller.
  if (!is_hex_name(hex)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string name = blob_name(hex, kind);
  fs::path target = join(blobs_dir, hex, kind);
  if (already_stored(target, bytes.size())) return name;

  std::error_code ec;
  // False without an error means the folder already existed, so failure is read from `ec` alone.
  bool created = fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  if (auto r = base::replace_file_atomic(target, bytes); !r) return std::unexpected(r.error());
  // A new subfolder must itself survive a crash, or the renamed file goes with it.
  if (created) {
    if (auto r = base::sync_directory(blobs_dir); !r) return std::unexpected(r.error());
  }
  return name;
}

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

#pragma once
// Blob files: payloads too large for a database row, one file per payload in
// the `blobs` folder, named "hh/<64 hex digits>.<ext>" where hh are the first
// two digits. The names are what the clip rows store.
//
// Promises:
//   (1) A blob file appears only by renaming a fully written, flushed
//       temporary file, so its name never shows partial content.
//   (2) Every write uses its own temporary name, so concurrent writers of one
//       blob cannot interleave; the last rename wins with identical bytes.
//   (3) A name read back from the database reaches a file only after a check
//       that accepts nothing but the exact name form, so a bad row can never
//       point outside the blobs folder.
//   (4) No link inside the blobs folder is followed: a two-digit subfolder is
//       used only when it is a real folder, a blob file only when it is a
//       regular file, and a removal removes a link itself, never its target.
//       Someone who can write to the data folder cannot make the store read,
//       write or delete a file elsewhere through it.
//
// All functions hold no lock and may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "v2uvad/common/error.h"
#include "v2uvad/common/hash.h"

namespace v2uvad {

// Payloads of at most this many bytes stay inline in the row.
inline constexpr uint64_t kInlinePayloadMax = 262'144;
// Plain text has its own, larger inline limit.
inline constexpr uint64_t kInlineTextMax = 1'048'576;

// One kind of payload per extension, so a clip's payloads never share a file.
enum class BlobKind : uint8_t { Png, Txt, Html, Rtf };

// "png", "txt", "html", "rtf".
std::string_view blob_extension(BlobKind kind);

// 64 lowercase hexadecimal digits, two per byte in byte order.
std::string hash_hex(const Hash32& hash);

// The hex name of a payload's own bytes: the BLAKE3 digest of exactly them.
std::string payload_hex(std::span<const std::byte> bytes);

// "hh/<hex>.<ext>". REQUIRES: `hex` is 64 lowercase hexadecimal digits.
std::string blob_name(std::string_view hex, BlobKind kind);

// Where a blob name read back from the database lives under `blobs_dir`.
// Only the exact form "hh/<64 lowercase hex>.<png|txt|html|rtf>", with hh the
// first two digits of the hex, is accepted; anything else is a `Db` error
// ("invalid blob name"), never a path.
StoreResult<std::filesystem::path> blob_path(const std::filesystem::path& blobs_dir, std::string_view name);

// The first `limit` bytes (all of them by default) of the blob file a stored
// name names, by (4). A name that is not a blob name is `Db`; a file that
// cannot be read (missing, a link, in a linked subfolder) is `Io`.
StoreResult<std::string> read_blob_file(const std::filesystem::path& blobs_dir, std::string_view name,
                                        uint64_t limit = UINT64_MAX);

// Removes the blob file a stored name names, by (4). A name that is not a
// blob name, and a file that cannot be removed, are skipped silently.
void remove_blob_file(const std::filesystem::path& blobs_dir, std::string_view name);

// Removes the temporary files that blob writes killed part-way left in the
// subfolders: only regular files named like a blob's temporary file, only in
// real two-digit subfolders, and never one of this process's own writes,
// which may be running. Returns how many went.
size_t remove_blob_temporaries(const std::filesystem::path& blobs_dir);

// Stores `bytes` as the blob `hex`.`kind` and returns its name. An existing
// target is trusted only when it is a regular file of exactly the payload's
// length; anything else there (a link included) is replaced through a
// temporary file. Missing folders are created; a subfolder that is a link or
// no folder fails the write. A failed write leaves no temporary file behind
// and returns the system's error; `hex` that is not 64 lowercase hex digits
// is `invalid_argument`.
std::expected<std::string, std::error_code> write_blob(const std::filesystem::path& blobs_dir,
                                                       std::string_view hex, BlobKind kind,
                                                       std::span<const std::byte> bytes);

// The inline-or-blob decision for one optional payload.
template <typename Bytes>
struct StoredPayload {
  std::optional<Bytes> inline_copy;      // for the row's inline column
  std::optional<std::string> blob_name;  // for the row's blob column
};

// No payload: neither part, `blob_bytes` unchanged. A payload of at most
// `inline_max` bytes: an inline copy. A larger one: its length is added to
// `blob_bytes` (before the write, so a failed write still counts; callers
// abandon the operation then), it is written with `write_blob` and its name
// returned; a write failure is `StoreError::Io`.
//
// Text and image blobs are named by the clip's hex name `clip_hex`. HTML and
// RTF blobs are named by the digest of their own bytes (`clip_hex` is not
// used for them): a clip can gain them from a later copy, and a clip deleted
// and copied again must never be handed another copy's file.
StoreResult<StoredPayload<std::string>> store_payload(const std::filesystem::path& blobs_dir,
                                                      std::string_view clip_hex, BlobKind kind,
                                                      const std::optional<std::string>& payload,
                                                      int64_t& blob_bytes,
                                                      uint64_t inline_max = kInlinePayloadMax);
StoreResult<StoredPayload<std::vector<uint8_t>>> store_payload(
    const std::filesystem::path& blobs_dir, std::string_view clip_hex, BlobKind kind,
    const std::optional<std::vector<uint8_t>>& payload, int64_t& blob_bytes,
    uint64_t inline_max = kInlinePayloadMax);

}  // namespace v2uvad

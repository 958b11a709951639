#pragma once
// Read-only queries of a clip's stored content and of the store's size:
// the full payload for pasting and copying (blob files read back), the card
// thumbnail, and the counts and bytes for display. None of them takes the
// writer mutex or touches the search index; each runs on its caller's
// thread over a pooled read connection, which goes back to the pool before
// any blob file is read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "v2uvad/common/error.h"

namespace v2uvad {

// Everything pasting or copying a clip needs, blob contents included.
struct ClipPayload {
  std::optional<std::string> text;  // inline, else the text blob (invalid UTF-8 replaced by U+FFFD)
  std::optional<std::string> html;  // the full CF_HTML, inline or from its blob, decoded the same way
  std::optional<std::vector<uint8_t>> rtf;
  std::optional<std::vector<uint8_t>> png;         // the full image
  std::optional<std::vector<std::string>> files;   // every "\n"-separated piece, empty ones included

  friend bool operator==(const ClipPayload&, const ClipPayload&) = default;
};

struct StoreStats {
  int64_t clips = 0;
  int64_t pinned = 0;
  int64_t images = 0;
  // roziv.db, roziv.db-wal, and arena.bin, items.bin, tri.bin and vocab.fst
  // of the search folder; a file that cannot be sized counts 0.
  uint64_t disk_bytes = 0;
  uint64_t blob_bytes = 0;  // the meta value; a negative one reads as 0

  friend bool operator==(const StoreStats&, const StoreStats&) = default;
};

// The bytes of the blob a row's column names; none when the column is NULL.
// A name that is not a blob name is `Db`; a file that cannot be read
// (missing included) is `Io`.
StoreResult<std::optional<std::vector<uint8_t>>> read_blob(const std::filesystem::path& blobs_dir,
                                                           std::optional<std::string> name);

// `bytes` as UTF-8, each maximal ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::vector<uint8_t> bytes);

}  // namespace v2uvad

#pragma once
// Writes a complete new set of index files in one pass (a rebuild or a
// compaction): arena.bin, items.bin and tri.bin, each with a name suffix
// (empty, or ".new" for files renamed into place later), all carrying the
// identity of the new set, drawn at create(). Texts stream
// through a 1 MiB buffer, records through a 64 KiB buffer, and the trigram
// bitmaps are built as the items go by. A compaction that copies while the
// index goes on changing can kill or rewrite items it appended before. finish() forces both data files to
// disk before writing tri.bin; a failure leaves the files as far as they
// were written and deletes nothing.
//
// Belongs to the one job that uses it; not thread-safe.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "v2uvad/index/arena_file.h"
#include "v2uvad/index/arena_format.h"

namespace v2uvad {

class IndexWriter {
 public:
  IndexWriter(IndexWriter&&) noexcept = default;
  IndexWriter& operator=(IndexWriter&&) noexcept = default;
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;
  ~IndexWriter() = default;

  static std::expected<IndexWriter, std::error_code> create(const std::filesystem::path& dir,
                                                            std::string suffix, uint64_t epoch,
                                                            std::shared_ptr<IndexFs> fs = os_index_fs());
  // Appends an item; its offset and length are set here and its dead bit cleared.
  base::IoResult append_item(const ItemRecord& record, std::string_view text);
  // For an item appended before, at `slot`, as written (offset and length
  // included): sets its dead bit and zeroes its text, like
  // SearchIndex::remove; or rewrites its record with a new kind, pinboard
  // and app. The bytes are changed in the buffers or in the files, wherever
  // they are.
  base::IoResult kill_item(uint64_t slot, const ItemRecord& written);
  base::IoResult rewrite_item(uint64_t slot, const ItemRecord& written);
  // Forces what was appended so far to disk, so that finish() has little
  // left to force.
  base::IoResult sync_data();
  base::IoResult finish();

  const IndexSetId& set_id() const { return set_id_; }
  uint64_t record_count() const { return record_count_; }
  uint64_t data_len() const { return data_len_; }

 private:
  // A file with a write buffer; `written` counts bytes handed to the file.
  struct Sink {
    std::unique_ptr<IndexFile> file;
    std::vector<std::byte> buffer;
    size_t capacity = 0;
    uint64_t written = 0;
    base::IoResult put(std::span<const std::byte> bytes);
    base::IoResult drain();
    // Overwrites bytes put before, at file position `at`.
    base::IoResult patch(uint64_t at, std::span<const std::byte> bytes);
  };

  IndexWriter() = default;

  std::shared_ptr<IndexFs> fs_;
  std::filesystem::path dir_;
  Sink arena_;
  Sink items_;
  std::vector<uint64_t> open_bitmap_;
  std::vector<uint64_t> block_starts_;
  std::vector<uint64_t> bitmaps_;
  std::string suffix_;
  uint64_t data_len_ = 0;
  uint64_t record_count_ = 0;
  uint64_t open_block_bytes_ = 0;
  uint64_t epoch_ = 0;
  uint64_t max_seq_ = 0;
  uint32_t normalize_version_ = 1;
  IndexSetId set_id_{};
};

// A new identity for a set of index files: random bytes, mixed with the
// clock and the process so that even a poor random source gives every set
// its own.
IndexSetId new_index_set_id();

}  // namespace v2uvad

#pragma once
// File access of the search index. Every read, write, sync, truncation and
// mapping of the index files goes through an `IndexFs`, so that tests can
// make any one of them fail; `os_index_fs()` is the real file system.
// Writes retry interrupted calls, and a write that accepts no bytes fails.
//
// An `IndexFile` belongs to one owner at a time (the index under its write
// lock, or one writer job); an `IndexFs` may be shared by several threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "base/mapped_file.h"
#include "v2uvad/index/arena_format.h"

namespace v2uvad {

class IndexFile {
 public:
  virtual ~IndexFile() = default;
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  virtual std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<std::byte> out) = 0;
  // Writes all of `bytes` at `offset`, growing the file when needed.
  virtual base::IoResult write_at(uint64_t offset, std::span<const std::byte> bytes) = 0;
  // Forces the file's data to disk.
  virtual base::IoResult sync() = 0;
  virtual base::IoResult set_len(uint64_t length) = 0;
  virtual std::expected<uint64_t, std::error_code> size() = 0;
};

class IndexFs {
 public:
  enum class Mode {
    ReadWrite,  // an existing file, for reading and writing
    Create,     // created when missing and truncated, for writing
  };
  virtual ~IndexFs() = default;
  virtual std::expected<std::unique_ptr<IndexFile>, std::error_code> open(const std::filesystem::path& path,
                                                                          Mode mode) = 0;
  // Read-only mapping of bytes 0 to `length` of the file.
  virtual std::expected<base::MappedFile, std::error_code> map(const std::filesystem::path& path,
                                                               uint64_t length) = 0;
  // Gives up a mapping that no reader can reach any more. The real file
  // system does it on a thread of its own, so that the caller, who may hold
  // the index write lock, never waits for the release of gigabytes.
  virtual void release_map(base::MappedFile map) = 0;
  // Returns once every mapping given to release_map before is released.
  virtual void wait_released_maps() = 0;
};

// "memory map length overflows isize": a text area too large to map.
std::error_code map_length_overflow();

// The real file system; one shared instance.
std::shared_ptr<IndexFs> os_index_fs();

// Writes the 4096-byte header at offset 0.
base::IoResult write_index_header(IndexFile& file, const IndexHeader& header);

// Writes tri.bin whole (created or truncated): the tag of `set_id`, B =
// block_starts.size() - 1, the block starts as u32 and the first B * 1024
// words of `bitmaps`.
// REQUIRES: block_starts is not empty, bitmaps holds at least B * 1024 words.
base::IoResult write_trigram_file(IndexFs& fs, const std::filesystem::path& path, const IndexSetId& set_id,
                                  std::span<const uint64_t> block_starts, std::span<const uint64_t> bitmaps);

}  // namespace v2uvad

#pragma once
// Test helpers for the search index: an IndexFs that records every file
// operation and fails the ones a test picks, and small readers of the files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "v2uvad/index/arena_file.h"
#include "v2uvad/index/arena_format.h"

namespace v2uvad::testing {

struct FsOp {
  std::string file;  // file name, e.g. "items.bin"
  std::string what;  // "open", "read", "write", "sync", "set_len", "map", "release map"
  uint64_t offset = 0;
  uint64_t size = 0;
};

class FaultFs final : public IndexFs {
 public:
  // Ops for which `fail` returns true fail with an I/O error and do nothing.
  std::function<bool(const FsOp&)> fail;
  std::vector<FsOp> ops;
  // Records reads too when set; off by default so logs show changes only.
  bool log_reads = false;

  std::expected<std::unique_ptr<IndexFile>, std::error_code> open(const std::filesystem::path& path,
                                                                  Mode mode) override;
  std::expected<base::MappedFile, std::error_code> map(const std::filesystem::path& path,
                                                       uint64_t length) override;
  // Logged as "release map" with the mapping's size, then handed to the
  // real file system's releaser.
  void release_map(base::MappedFile map) override;
  void wait_released_maps() override;

  // Returns true (and logs the op) when the op must fail.
  bool check(FsOp op);
  std::vector<FsOp> writes() const;
};

std::string file_bytes(const std::filesystem::path& path);
// Writes raw bytes to a file, replacing it.
void put_file(const std::filesystem::path& path, const std::string& bytes);
std::string record_bytes(const ItemRecord& r);
std::string header_bytes(const IndexHeader& h);
// The tag of items.bin or tri.bin.
std::string tag_bytes(uint64_t magic, const IndexSetId& set_id);
// A set identity of the tests' own.
IndexSetId test_set(uint8_t n = 1);
ItemRecord item(uint32_t clip_id, uint32_t seq, uint8_t kind = 0);

}  // namespace v2uvad::testing

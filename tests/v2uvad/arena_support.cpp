/*
 * Puts a recording layer over the real file system and builds the raw bytes of index files for
 * tests. Opens, maps, reads, writes, syncs and length changes first go through FaultFs::check,
 * which asks the test's callback and logs to the shared ops list; only an operation that passes
 * reaches the real file. The opened files keep a plain pointer to their FaultFs, so it must
 * outlive them. The byte helpers use the index's own encoders, so tests can place well-formed or
 * altered parts where they like.
 */
#include "v2uvad/arena_support.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace v2uvad::testing {
namespace {

std::error_code injected() { return std::make_error_code(std::errc::io_error); }

class FaultFile final : public IndexFile {
 public:
  FaultFile(FaultFs* fs, std::string name, std::unique_ptr<IndexFile> inner)
      : fs_(fs), name_(std::move(name)), inner_(std::move(inner)) {}

  // The check comes before the inner call, so a failed read leaves the buffer as it was.
  std::expected<size_t, std::error_code> read_at(uint64_t offset, std::span<std::byte> out) override {
    if (fs_->check({name_, "read", offset, out.size()})) return std::unexpected(injected());
    return inner_->read_at(offset, out);
  }
  base::IoResult write_at(uint64_t offset, std::span<const std::byte> bytes) override {
    if (fs_->check({name_, "write", offset, bytes.size()})) return std::unexpected(injected());
    return inner_->write_at(offset, bytes);
  }
  base::IoResult sync() override {
    if (fs_->check({name_, "sync", 0, 0})) return std::unexpected(injected());
    return inner_->sync();
  }
  base::IoResult set_len(uint64_t length) override {
    // The new length is logged in the offset field, with size 0.
    if (fs_->check({name_, "set_len", length, 0})) return std::unexpected(injected());
    return inner_->set_len(length);
  }
  // Passes straight through: it is neither logged nor open to failure.
  std::expected<uint64_t, std::error_code> size() override { return inner_->size(); }

 private:
  FaultFs* fs_;
  std::string name_;
  std::unique_ptr<IndexFile> inner_;
};

}  // namespace

bool FaultFs::check(FsOp op) {
  // Runs before the push, so the callback sees only earlier operations in ops, and it is asked
  // about reads even when they are not logged. Without a callback nothing fails. Operations that
  // fail are logged as well. ops has no lock, so calls must not overlap between threads.
  bool failing = fail && fail(op);
  if (op.what != "read" || log_reads) ops.push_back(std::move(op));
  return failing;
}

// Keeps the order of the calls and includes attempts that were made to fail.
std::vector<FsOp> FaultFs::writes() const {
  std::vector<FsOp> out;
  for (const auto& op : ops) {
    if (op.what == "write" || op.what == "set_len") out.push_back(op);
  }
  return out;
}

std::expected<std::unique_ptr<IndexFile>, std::error_code> FaultFs::open(const std::filesystem::path& path,
                                                                         Mode mode) {
  // Only the last path part is logged, so files of the same name in two folders look alike.
  std::string name = path.filename().string();
  // Checked before the real open, so a failed create leaves no new file.
  if (check({name, mode == Mode::Create ? "create" : "open", 0, 0})) return std::unexpected(injected());
  auto inner = os_index_fs()->open(path, mode);
  if (!inner) return std::unexpected(inner.error());
  return std::make_unique<FaultFile>(this, name, std::move(*inner));
}

std::expected<base::MappedFile, std::error_code> FaultFs::map(const std::filesystem::path& path,
                                                              uint64_t length) {
  if (check({path.filename().string(), "map", 0, length})) return std::unexpected(injected());
  return os_index_fs()->map(path, length);
}

void FaultFs::release_map(base::MappedFile map) {
  // The size is read before the map is moved away. The callback is not asked, as a release has no
  // way to report failure.
  ops.push_back({"", "release map", 0, map.size()});
  os_index_fs()->release_map(std::move(map));
}

void FaultFs::wait_released_maps() { os_index_fs()->wait_released_maps(); }

// A file that cannot be opened gives an empty string, not an error.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream closes on return, so the bytes are written out before the caller opens the file.
  // The folder must exist.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string record_bytes(const ItemRecord& r) {
  auto b = encode_record(r);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string header_bytes(const IndexHeader& h) {
  auto b = encode_header(h);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string tag_bytes(uint64_t magic, const IndexSetId& set_id) {
  auto b = encode_tag(magic, set_id);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

IndexSetId test_set(uint8_t n) {
  IndexSetId id{};
  // Each n gives its own run of bytes: n=1 starts 16, 17 and n=2 starts 32, 33.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(n * 16 + i);
  return id;
}

// Offset and length keep their defaults; tests that write files by hand set them afterwards.
ItemRecord item(uint32_t clip_id, uint32_t seq, uint8_t kind) {
  ItemRecord r;
  r.clip_id = clip_id;
  r.seq = seq;
  r.kind = kind;
  return r;
}

}  // namespace v2uvad::testing

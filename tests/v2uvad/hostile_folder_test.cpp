// A data folder that someone else can write to: links planted inside it must
// never make the store read, write or delete a file elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "store_fixture.h"
#include "test_support/files.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/maint/reconcile.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

using test_support::read_text;
using test_support::write_text;

class HostileFolderTest : public StoreFixture {
 protected:
  // A clip whose text goes to a blob file; returns its id and blob name.
  std::pair<int64_t, std::string> ingest_blob_text(char fill) {
    CapturedClip clip;
    clip.text = std::string(kInlineTextMax + 1, fill);
    auto out = store_->ingest(std::move(clip));
    EXPECT_TRUE(out && *out) << (out ? "" : out.error().text());
    if (!out || !*out) return {0, {}};
    const int64_t id = (*out)->id;
    auto conn = raw_connection();
    auto name = conn->query_value<std::string>("SELECT text_blob FROM clips WHERE id = ?1", id);
    EXPECT_TRUE(name && *name);
    return {id, name && *name ? **name : std::string()};
  }

  fs::path blobs() const { return data_dir() / "blobs"; }
  fs::path search() const { return data_dir() / "search"; }

  fs::path outside_ = dir_.path() / "outside";
};

TEST_F(HostileFolderTest, ABlobFileThatIsALinkIsNeverRead) {
  auto [id, name] = ingest_blob_text('a');
  ASSERT_FALSE(name.empty());
  fs::create_directories(outside_);
  write_text(outside_ / "secret.txt", "the outside file");
  const fs::path file = *blob_path(blobs(), name);
  fs::remove(file);
  fs::create_symlink(outside_ / "secret.txt", file);

  auto payload = store_->read_payload(id);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), StoreError::Kind::Io);
  // Nor does a rebuilt index take its text from the link.
  IndexRow row;
  row.id = id;
  row.text_blob = name;
  EXPECT_EQ(index_text(row, blobs(), options_.max_index_bytes), "");
}

TEST_F(HostileFolderTest, ASubfolderThatIsALinkIsNeitherReadNorWrittenNorEmptied) {
  auto [id, name] = ingest_blob_text('b');
  ASSERT_FALSE(name.empty());
  const std::string sub = name.substr(0, 2);
  const std::string file = name.substr(3);
  // The real subfolder moves outside, and a link to it takes its place.
  fs::create_directories(outside_);
  fs::rename(blobs() / sub, outside_ / sub);
  fs::create_directory_symlink(outside_ / sub, blobs() / sub);

  auto payload = store_->read_payload(id);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), StoreError::Kind::Io);

  // Deleting the clip removes its row, but not the file behind the link.
  ASSERT_TRUE(store_->clear_history());
  EXPECT_TRUE(fs::exists(outside_ / sub / file));

  // Storing the same text again does not write through the link either.
  CapturedClip again;
  again.text = std::string(kInlineTextMax + 1, 'b');
  fs::remove(outside_ / sub / file);
  auto stored = store_->ingest(std::move(again));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), StoreError::Kind::Io);
  EXPECT_TRUE(fs::is_empty(outside_ / sub));
  EXPECT_EQ(fs::symlink_status(blobs() / sub).type(), fs::file_type::symlink);
}

TEST_F(HostileFolderTest, LinksInTheSearchFolderAreReplacedNeverWrittenThrough) {
  ingest_blob_text('c');
  close_store();
  fs::create_directories(outside_);
  // Every file of the search folder, its index files and its vocabulary,
  // becomes a link to an outside file of its own.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(search())) names.push_back(e.path().filename().string());
  ASSERT_GE(names.size(), 4u);
  for (const std::string& n : names) {
    write_text(outside_ / n, "outside " + n);
    fs::remove(search() / n);
    fs::create_symlink(outside_ / n, search() / n);
  }

  // The open rebuilds the index (its files count as missing) and the close
  // writes every file anew.
  ASSERT_NO_FATAL_FAILURE(open_store());
  ASSERT_TRUE(store_->touch_clip(1));
  close_store();
  for (const std::string& n : names) {
    EXPECT_EQ(read_text(outside_ / n), "outside " + n) << n;
    auto kind = fs::symlink_status(search() / n).type();
    EXPECT_TRUE(kind == fs::file_type::regular || kind == fs::file_type::not_found) << n;
  }
  ASSERT_NO_FATAL_FAILURE(open_store());
  EXPECT_EQ(inner_of(*store_)->index.read()->slots().live_count(), 1u);
}

TEST_F(HostileFolderTest, TemporaryFilesLeftByKilledWritesGoAtOpenAndNothingElse) {
  auto [id, name] = ingest_blob_text('d');
  ASSERT_FALSE(name.empty());
  close_store();
  const std::string sub = name.substr(0, 2);
  const std::string blob = name.substr(3);
  const std::string hex = blob.substr(0, 64);
  fs::create_directories(outside_ / "ab");
  write_text(outside_ / "target", "outside");
  write_text(outside_ / "ab" / (hex + ".png.7-0-0a1b2c3d.tmp"), "outside");
  fs::create_directories(blobs() / "zz");
  fs::create_directories(blobs() / sub / (hex + ".rtf.7-1-0a1b2c3d.tmp"));
  fs::create_directory_symlink(outside_ / "ab", blobs() / "ab");

  const std::vector<fs::path> stale = {
      blobs() / sub / (blob + ".12-0-0a1b2c3d.tmp"),
      blobs() / sub / (hex + ".png.99999-41-ffffffff.tmp"),
      blobs() / sub / (hex + ".html.tmp"),
      search() / "arena.bin.new",
      search() / "items.bin.new",
      search() / "tri.bin.new",
      search() / "swap.tmp",
      search() / "arena.bin.old",
      search() / "items.bin.old",
      search() / "new" / "arena.bin",
      search() / "new" / "items.bin",
      search() / "new" / "tri.bin",
      search() / "fst.tmp",
      search() / "delta.tmp",
  };
  const std::vector<fs::path> kept = {
      blobs() / sub / "notes.tmp",
      blobs() / sub / (hex + ".gif.12-0-0a1b2c3d.tmp"),         // no blob extension
      blobs() / sub / (hex.substr(1) + ".png.12-0-0a1b2c3d.tmp"),  // 63 digits
      blobs() / sub / (hex + ".png.12-0-0a1b2c3.tmp"),           // not our stamp
      blobs() / "zz" / (hex + ".png.12-0-0a1b2c3d.tmp"),         // not a hex subfolder
      blobs() / (hex + ".png.12-0-0a1b2c3d.tmp"),                 // not in a subfolder
      search() / "other.tmp",
      search() / "tri.bin.old",
      data_dir() / "swap.tmp",
      data_dir() / "arena.bin.old",
  };
  fs::create_directories(search() / "new");
  for (const fs::path& p : stale) write_text(p, "left behind");
  for (const fs::path& p : kept) write_text(p, "kept");
  // A write of this process in progress keeps its temporary file.
  const fs::path own = base::unique_temp_path(blobs() / sub / (hex + ".png"));
  write_text(own, "being written");
  // A link named like a temporary file stays, and so does its target.
  fs::create_symlink(outside_ / "target", blobs() / sub / (hex + ".txt.5-5-0a1b2c3d.tmp"));
  fs::create_symlink(outside_ / "target", search() / "delta.tmp.link");

  ASSERT_NO_FATAL_FAILURE(open_store());
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const fs::path& p : kept) EXPECT_EQ(read_text(p), "kept") << p;
  EXPECT_EQ(read_text(own), "being written");
  EXPECT_EQ(fs::symlink_status(blobs() / sub / (hex + ".txt.5-5-0a1b2c3d.tmp")).type(), fs::file_type::symlink);
  EXPECT_TRUE(fs::is_directory(blobs() / sub / (hex + ".rtf.7-1-0a1b2c3d.tmp")));
  EXPECT_EQ(read_text(outside_ / "target"), "outside");
  EXPECT_FALSE(fs::exists(search() / "new"));
  EXPECT_EQ(read_text(outside_ / "ab" / (hex + ".png.7-0-0a1b2c3d.tmp")), "outside");
  EXPECT_EQ(store_->read_payload(id)->text, std::string(kInlineTextMax + 1, 'd'));
}

}  // namespace
}  // namespace v2uvad

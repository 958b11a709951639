// Pinboard rows: order, colour, updates and deletion with their clips.

#include "v2uvad/store/pinboards.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/store/store.h"
#include "v2uvad/trash_support.h"

namespace v2uvad {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using PinboardsTest = testing::TrashFixture;

// The first pinboard gets pos 1. The rows added by hand leave a gap between 2 and 5, so the next
// pos, 6, can come only from the largest one: counting the rows would give 4.
TEST_F(PinboardsTest, NewPinboardGoesAfterTheLargestPos) {
  int64_t first = store_->create_pinboard("first", {0x12, 0x34, 0x56}).value();
  EXPECT_EQ(value("SELECT pos || ' ' || color FROM pinboards WHERE id = " + std::to_string(first)),
            "1 " + std::to_string(0x123456));
  exec("INSERT INTO pinboards(id, name, color, pos) VALUES (20, 'b', 0, 2), (21, 'c', 0, 5)");
  int64_t next = store_->create_pinboard("", {0, 0, 0}).value();
  EXPECT_EQ(value("SELECT pos FROM pinboards WHERE id = " + std::to_string(next)), "6");
  // Names are kept as given: empty, repeated, with blanks.
  int64_t twin = store_->create_pinboard(" first ", {0, 0, 0}).value();
  EXPECT_EQ(value("SELECT name FROM pinboards WHERE id = " + std::to_string(twin)), " first ");
}

TEST_F(PinboardsTest, UpdateChangesNameAndColourButNotPos) {
  int64_t id = store_->create_pinboard("old", {1, 1, 1}).value();
  store_->create_pinboard("other", {1, 1, 1}).value();
  ASSERT_TRUE(store_->update_pinboard(id, "new", {0xff, 0, 0x80}));
  EXPECT_EQ(value("SELECT name || ' ' || color || ' ' || pos FROM pinboards WHERE id = " + std::to_string(id)),
            "new " + std::to_string(0xff0080) + " 1");
  // An id without a row is not an error: both calls report success, and the count below shows that
  // they neither added nor removed a pinboard.
  ASSERT_TRUE(store_->update_pinboard(999, "ghost", {0, 0, 0}));
  ASSERT_TRUE(store_->delete_pinboard(999));
  EXPECT_EQ(count("pinboards"), 2);
}

TEST_F(PinboardsTest, DeletingAPinboardDeletesItsClipsForGood) {
  int64_t board = store_->create_pinboard("board", {0, 0, 0}).value();
  int64_t keep = store_->create_pinboard("keep", {0, 0, 0}).value();
  const std::string name = blob_name_for("pinned picture");
  int64_t pinned = add({.text = "pinned", .pinboard_id = board, .image_blob = name, .blob_bytes = 8});
  int64_t other = add({.text = "other", .pinboard_id = keep});
  int64_t loose = add("loose");
  // This clip goes to the trash before the pinboard is deleted, so the undo at the end can tell
  // the two kinds of deletion apart.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{loose}));

  ASSERT_TRUE(store_->delete_pinboard(board));
  EXPECT_THAT(clip_ids(), ElementsAre(other));
  // Deleting the pinboard must clear each place that knows the clip: its row, its index record,
  // its image file and the 8 bytes counted in blob_bytes.
  EXPECT_FALSE(index_record(pinned));
  EXPECT_FALSE(std::filesystem::exists(blob_file(name)));
  EXPECT_EQ(meta("blob_bytes"), 0);
  EXPECT_EQ(count("pinboards"), 1);
  // The trash batch was not purged: its clip still comes back, and the
  // board's clip does not.
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(loose));
  EXPECT_THAT(clip_ids(), ElementsAre(other, loose));
}

TEST_F(PinboardsTest, PackedColourIsRedGreenBlue) {
  EXPECT_EQ(pack_color({0, 0, 0}), 0);
  EXPECT_EQ(pack_color({0xff, 0xff, 0xff}), 0xffffff);
  // Three different channels reveal a swapped order, which black and white cannot: 1 x 65536 + 2 x
  // 256 + 3 = 66051, whereas blue first would give 0x030201.
  EXPECT_EQ(pack_color({0x01, 0x02, 0x03}), 0x010203);
}

}  // namespace
}  // namespace v2uvad

// Deletion to the trash with undo, erasing the history, retention, and the
// blob collection behind them.

#include "v2uvad/store/trash.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/store/store.h"
#include "v2uvad/trash_support.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using TrashTest = testing::TrashFixture;
using testing::ClipSpec;

// Each row of the trash's state table, from the state it starts in.
TEST_F(TrashTest, TrashHoldsOnlyTheLastBatchThroughEveryTransition) {
  int64_t a = add("a");
  int64_t b = add("b");
  int64_t c = add("c");
  int64_t d = add("d");
  int64_t pinned_board = store_->create_pinboard("board", {1, 2, 3}).value();

  // empty, undo: empty, nothing restored.
  EXPECT_THAT(store_->undo_delete().value(), IsEmpty());

  // empty, delete: batch 1.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  EXPECT_EQ(meta("batch"), 1);
  EXPECT_THAT(trash_ids(), ElementsAre(a));

  // batch n, delete: batch n + 1, batch n purged.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{b}));
  EXPECT_EQ(meta("batch"), 2);
  EXPECT_THAT(trash_ids(), ElementsAre(b));

  // batch n, expiry and pinboard deletion: batch n stays.
  ASSERT_TRUE(store_->expire_clips(0));
  ASSERT_TRUE(store_->delete_pinboard(pinned_board));
  EXPECT_THAT(trash_ids(), ElementsAre(b));

  // batch n, undo: empty, the clip back.
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(b));
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_THAT(clip_ids(), ElementsAre(b, c, d));

  // batch n, reopen: empty.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{c}));
  reopen_store();
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_THAT(store_->undo_delete().value(), IsEmpty());

  // batch n, clear: empty, and every unpinned clip gone.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{d}));
  EXPECT_EQ(store_->clear_history().value(), 1u);
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_THAT(clip_ids(), IsEmpty());
  EXPECT_EQ(meta("batch"), 4);
}

TEST_F(TrashTest, EmptyDeleteTouchesNothingAndTheBatchStaysRestorable) {
  int64_t a = add("a");
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{}));
  EXPECT_EQ(meta("batch"), 1);
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(a));
}

TEST_F(TrashTest, DeleteOfUnknownIdsPurgesTheBatchAndRaisesTheCounter) {
  int64_t a = add("a");
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{999}));
  EXPECT_EQ(meta("batch"), 2);
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_THAT(store_->undo_delete().value(), IsEmpty());
}

TEST_F(TrashTest, DeletedClipsLeaveTheIndexAndComeBackWithUndo) {
  int64_t a = add("alpha");
  ASSERT_TRUE(store_->rename_clip(a, "Named"));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  EXPECT_FALSE(index_record(a));
  EXPECT_FALSE(inner().index.read()->titles().contains(a));
  ASSERT_THAT(store_->undo_delete().value(), ElementsAre(a));
  EXPECT_EQ(value("SELECT title FROM clips WHERE id = 1"), "Named");
  auto record = index_record(a);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->seq, static_cast<uint32_t>(*seq_of(a)));
  auto index = inner().index.read();
  EXPECT_EQ(index->text(index->live_slot(a)), "alpha");
  EXPECT_EQ(index->titles().at(a), "named");
}

TEST_F(TrashTest, RestoredClipsTakeNewSeqsInTheirOldOrderAboveEveryOther) {
  std::vector<int64_t> ids;
  for (const char* text : {"x", "y", "z"}) ids.push_back(add(text));
  exec("UPDATE clips SET seq = seq * 10 + 1000");  // spread out, as touches leave them
  exec("UPDATE clips SET seq = 30 WHERE id = 1; UPDATE clips SET seq = 10 WHERE id = 2; "
       "UPDATE clips SET seq = 20 WHERE id = 3");
  int64_t other = add("other");
  const int64_t used_before = std::stoll(value("SELECT last_used_at FROM clips WHERE id = 1").value());

  ASSERT_TRUE(store_->delete_to_trash(ids));
  const int64_t base = inner().writer.lock()->next_seq;
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(2, 3, 1));
  EXPECT_EQ(seq_of(2), base);
  EXPECT_EQ(seq_of(3), base + 1);
  EXPECT_EQ(seq_of(1), base + 2);
  EXPECT_LT(seq_of(other), base);
  EXPECT_EQ(inner().writer.lock()->next_seq, base + 3);
  EXPECT_EQ(std::stoll(value("SELECT last_used_at FROM clips WHERE id = 1").value()), used_before);
}

TEST_F(TrashTest, UndoAfterRecopyDropsTheTrashedRowKeepsTheBlobAndItsBytes) {
  const std::string name = blob_name_for("picture");
  int64_t old_clip = add({.text = "picture", .image_blob = name, .blob_bytes = 700});
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{old_clip}));
  EXPECT_EQ(meta("blob_bytes"), 700);
  // The same content copied again: a new clip naming the same file.
  int64_t copy = add({.text = "picture", .image_blob = name, .blob_bytes = 700});
  EXPECT_EQ(meta("blob_bytes"), 1400);

  EXPECT_THAT(store_->undo_delete().value(), IsEmpty());
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_THAT(clip_ids(), ElementsAre(copy));
  EXPECT_TRUE(fs::exists(blob_file(name)));
  EXPECT_EQ(meta("blob_bytes"), 700);
}

TEST_F(TrashTest, SecondDeleteCollectsTheFirstBatchsUnsharedBlobs) {
  const std::string only = blob_name_for("only");
  const std::string shared = blob_name_for("shared");
  int64_t a = add({.text = "a", .image_blob = only, .blob_bytes = 10});
  int64_t b = add({.text = "b", .image_blob = shared, .blob_bytes = 20});
  add({.text = "c", .image_blob = shared, .blob_bytes = 20});
  int64_t d = add("d");
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a, b}));
  EXPECT_TRUE(fs::exists(blob_file(only)));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{d}));
  EXPECT_FALSE(fs::exists(blob_file(only)));
  EXPECT_TRUE(fs::exists(blob_file(shared)));
  EXPECT_EQ(meta("blob_bytes"), 20);
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(d));
}

TEST_F(TrashTest, RowNamingAPathOutsideTheBlobsFolderDeletesNothing) {
  const fs::path outside = data_dir() / "x";
  std::ofstream(outside) << "keep";
  const fs::path inside = data_dir() / "blobs" / "x";
  std::ofstream(inside) << "keep";
  for (const char* bad : {"../x", "x", "/etc/passwd", "../roziv.db"}) {
    add({.text = bad, .image_blob = std::string(bad), .blob_bytes = 5});
  }
  EXPECT_EQ(store_->clear_history().value(), 4u);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(db_path()));
  EXPECT_EQ(meta("blob_bytes"), 0);
}

TEST_F(TrashTest, ExpiryKeepsClipsUsedAtTheCutoffAndPinnedOnes) {
  int64_t board = store_->create_pinboard("keep", {0, 0, 0}).value();
  int64_t before = add({.text = "before", .last_used_at = 999});
  int64_t at = add({.text = "at", .last_used_at = 1000});
  int64_t pinned = add({.text = "pinned", .last_used_at = 1, .pinboard_id = board});
  EXPECT_EQ(store_->expire_clips(1000).value(), 1u);
  EXPECT_THAT(clip_ids(), ElementsAre(at, pinned));
  EXPECT_FALSE(index_record(before));
  EXPECT_TRUE(index_record(at));
}

TEST_F(TrashTest, TrashedClipsDoNotExpire) {
  int64_t a = add({.text = "old", .last_used_at = 5});
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  EXPECT_EQ(store_->expire_clips(1'000'000).value(), 0u);
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(a));
}

TEST_F(TrashTest, ClearHistoryKeepsPinnedClipsAndTheirBlobs) {
  int64_t board = store_->create_pinboard("keep", {0, 0, 0}).value();
  const std::string pinned_blob = blob_name_for("pinned");
  const std::string loose_blob = blob_name_for("loose");
  int64_t pinned = add({.text = "pinned", .pinboard_id = board, .image_blob = pinned_blob, .blob_bytes = 3});
  add({.text = "loose", .image_blob = loose_blob, .blob_bytes = 4});
  add("plain");
  EXPECT_EQ(store_->clear_history().value(), 2u);
  EXPECT_THAT(clip_ids(), ElementsAre(pinned));
  EXPECT_TRUE(fs::exists(blob_file(pinned_blob)));
  EXPECT_FALSE(fs::exists(blob_file(loose_blob)));
  EXPECT_EQ(meta("blob_bytes"), 3);
}

TEST_F(TrashTest, BlobBytesNeverGoBelowZero) {
  add({.text = "a", .image_blob = blob_name_for("a"), .blob_bytes = 50});
  int64_t b = add({.text = "b", .image_blob = blob_name_for("b"), .blob_bytes = 60});
  exec("UPDATE meta SET value = 70 WHERE key = 'blob_bytes'");
  // The purge path.
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{b}));
  exec("UPDATE meta SET value = 10 WHERE key = 'blob_bytes'");
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{999}));
  EXPECT_EQ(meta("blob_bytes"), 0);
  // The permanent-delete path.
  exec("UPDATE meta SET value = 10 WHERE key = 'blob_bytes'");
  ASSERT_TRUE(store_->clear_history());
  EXPECT_EQ(meta("blob_bytes"), 0);
}

TEST_F(TrashTest, PurgeAtOpenSubtractsThePurgedBytesAndCollectsTheirFiles) {
  const std::string name = blob_name_for("gone");
  int64_t a = add({.text = "a", .image_blob = name, .blob_bytes = 9});
  add({.text = "b", .blob_bytes = 0});
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  reopen_store();
  EXPECT_EQ(count("trash"), 0);
  EXPECT_EQ(meta("blob_bytes"), 0);
  EXPECT_FALSE(fs::exists(blob_file(name)));
}

TEST_F(TrashTest, FailedBlobQueryStillDropsTheClipsFromTheIndex) {
  int64_t a = add({.text = "old", .last_used_at = 5, .image_blob = blob_name_for("old"), .blob_bytes = 1});
  // The reference check reads `trash`; without it the query fails after the
  // rows are already deleted.
  exec("ALTER TABLE trash RENAME TO trash_away");
  auto expired = store_->expire_clips(1'000);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), StoreError::Kind::Db);
  EXPECT_THAT(clip_ids(), IsEmpty());
  EXPECT_FALSE(index_record(a));
  exec("ALTER TABLE trash_away RENAME TO trash");
}

TEST_F(TrashTest, PinboardDeletedAfterTheDeleteGivesBackTheClipUnpinned) {
  int64_t board = store_->create_pinboard("board", {9, 9, 9}).value();
  int64_t a = add({.text = "a", .pinboard_id = board});
  int64_t kept_on_board = add({.text = "b", .pinboard_id = board});
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  ASSERT_TRUE(store_->delete_pinboard(board));
  EXPECT_THAT(clip_ids(), IsEmpty());  // the board's own clips are gone for good
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(a));
  EXPECT_EQ(value("SELECT pinboard_id FROM clips WHERE id = 1"), std::nullopt);
  EXPECT_FALSE(index_record(kept_on_board));
}

TEST_F(TrashTest, PinboardGoneWithoutItsClipsStillRestoresUnpinned) {
  // A pinboard row removed behind the store's back leaves the trash row's
  // pin dangling; the undo clears it instead of failing on the foreign key.
  int64_t board = store_->create_pinboard("board", {9, 9, 9}).value();
  int64_t a = add({.text = "a", .pinboard_id = board});
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  exec("DELETE FROM pinboards");
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(a));
  EXPECT_EQ(value("SELECT pinboard_id FROM clips WHERE id = 1"), std::nullopt);
}

}  // namespace
}  // namespace v2uvad

// Through ingest: the clip ids and blobs the capture path really produces.
namespace v2uvad {
namespace {

CapturedClip image_copy(uint8_t shade, uint32_t side) {
  CapturedClip clip;
  RgbaImage image{.pixels = std::vector<uint8_t>(size_t{4} * side * side, shade), .width = side, .height = side};
  clip.image = ClipImage{.value = std::move(image)};
  return clip;
}

CapturedClip text_copy(std::string text) {
  CapturedClip clip;
  clip.text = std::move(text);
  return clip;
}

int64_t ingest_id(ClipStore& store, CapturedClip clip) {
  auto outcome = store.ingest(std::move(clip));
  EXPECT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(outcome && *outcome);
  return outcome && *outcome ? (*outcome)->id : 0;
}

TEST_F(TrashTest, UndoRestoresTheNewestClipAfterSomethingNewIsCopied) {
  ingest_id(*store_, text_copy("older"));
  int64_t newest = ingest_id(*store_, text_copy("newest"));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{newest}));
  int64_t later = ingest_id(*store_, text_copy("copied after the delete"));
  EXPECT_NE(later, newest);
  EXPECT_THAT(store_->undo_delete().value(), ElementsAre(newest));
  EXPECT_GT(seq_of(newest), seq_of(later));
  EXPECT_TRUE(index_record(newest));
}

TEST_F(TrashTest, UndoAfterTheSameImageIsCopiedAgainKeepsTheNewClipAndItsBlob) {
  int64_t first = ingest_id(*store_, image_copy(90, 64));
  auto blob = value("SELECT image_blob FROM clips WHERE id = " + std::to_string(first));
  ASSERT_TRUE(blob);
  const int64_t bytes = meta("blob_bytes");
  ASSERT_GT(bytes, 0);
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{first}));
  int64_t again = ingest_id(*store_, image_copy(90, 64));
  EXPECT_NE(again, first);

  EXPECT_THAT(store_->undo_delete().value(), IsEmpty());
  EXPECT_THAT(clip_ids(), ElementsAre(again));
  EXPECT_THAT(trash_ids(), IsEmpty());
  EXPECT_TRUE(fs::exists(blob_file(*blob)));
  EXPECT_EQ(meta("blob_bytes"), bytes);
  EXPECT_EQ(value("SELECT SUM(blob_bytes) FROM clips"), std::to_string(bytes));
  auto payload = store_->read_payload(again);
  ASSERT_TRUE(payload) << payload.error().text();
}

}  // namespace
}  // namespace v2uvad

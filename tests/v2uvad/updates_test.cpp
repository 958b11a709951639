// Touch, pin and rename of one clip, seen by the index at once, and the
// store's app icons.

#include "v2uvad/store/updates.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/image/image.h"
#include "v2uvad/store/icons.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"
#include "v2uvad/trash_support.h"

namespace v2uvad {
namespace {

using UpdatesTest = testing::TrashFixture;

// The second round touches a clip that is already the newest: it must still take a new seq, not
// keep the one it has. The clock moves before each touch, so a time left from the round before
// would not match.
TEST_F(UpdatesTest, TouchGivesTheNextSeqAndTimeToRowAndIndex) {
  int64_t a = add("a");
  int64_t b = add("b");
  // Read before the clock moves, so the last check shows that two touches change last_used_at and
  // leave created_at alone. The literal id 1 in the SQL is the clip `a`, the first row of the
  // fixture's store.
  const int64_t created = std::stoll(value("SELECT created_at FROM clips WHERE id = 1").value());
  for (int round = 0; round < 2; ++round) {
    clock_->advance(5'000);
    // The number the coming touch must take. The lock guard is a temporary and is released at the
    // end of this statement, before touch_clip runs.
    const int64_t expected_seq = inner().writer.lock()->next_seq;
    ASSERT_TRUE(store_->touch_clip(a));
    EXPECT_EQ(seq_of(a), expected_seq);
    EXPECT_GT(seq_of(a), seq_of(b));
    EXPECT_EQ(value("SELECT last_used_at FROM clips WHERE id = 1"), std::to_string(clock_->now_ms()));
    auto record = index_record(a);
    ASSERT_TRUE(record);
    // The index keeps the seq in 32 bits and the time in the form index_time gives, so both are
    // converted before they are compared.
    EXPECT_EQ(record->seq, static_cast<uint32_t>(expected_seq));
    EXPECT_EQ(record->time, index_time(clock_->now_ms()));
  }
  EXPECT_EQ(value("SELECT created_at FROM clips WHERE id = 1"), std::to_string(created));
}

// The seq is taken before it is known that no row matches, and it is not given back. Gaps in the
// sequence are therefore normal: it gives an order, not a count of clips or touches.
TEST_F(UpdatesTest, TouchOfAMissingClipIsNotFoundAndSpendsASeq) {
  const int64_t before = inner().writer.lock()->next_seq;
  auto touched = store_->touch_clip(42);
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error(), StoreError::not_found(42));
  EXPECT_EQ(inner().writer.lock()->next_seq, before + 1);
}

TEST_F(UpdatesTest, TouchOfAClipWithoutAnIndexItemUpdatesTheRow) {
  int64_t a = add("a");
  // Removes the item behind the store's back, so the row has no partner in the index. The touch
  // must succeed on the row alone and must not bring the item back.
  ASSERT_TRUE(inner().index.write()->remove(static_cast<uint64_t>(a)));
  ASSERT_TRUE(store_->touch_clip(a));
  EXPECT_FALSE(index_record(a));
  // next_seq is the number to be handed out next, so one less is what the touch has just taken.
  const int64_t last_seq = inner().writer.lock()->next_seq - 1;
  EXPECT_EQ(seq_of(a), last_seq);
}

// The index field has 16 bits. Id 70000 is held at 65535; plain truncation would give 70000 -
// 65536 = 4464, the id of some other pinboard. No pinboard is NULL in the row and 0 in the index.
TEST_F(UpdatesTest, PinKeepsTheFullIdInTheRowAndAClampedOneInTheIndex) {
  // Inserted by SQL so that the test can choose an id above 65535. Both rows must exist first,
  // since a pin to a missing pinboard fails.
  exec("INSERT INTO pinboards(id, name, color, pos) VALUES (7, 'seven', 0, 1), (70000, 'big', 0, 2)");
  int64_t a = add("a");
  struct Case {
    std::optional<int64_t> pinboard;
    std::optional<std::string> row;
    uint16_t field;
  };
  for (const Case& c : {Case{7, "7", 7}, Case{70000, "70000", 65'535}, Case{std::nullopt, std::nullopt, 0}}) {
    ASSERT_TRUE(store_->set_pinboard(a, c.pinboard));
    EXPECT_EQ(value("SELECT pinboard_id FROM clips WHERE id = 1"), c.row);
    auto record = index_record(a);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pinboard_id, c.field);
  }
  // Written to the file, not only in memory.
  ASSERT_TRUE(store_->set_pinboard(a, 7));
  reopen_store();
  EXPECT_EQ(index_record(a)->pinboard_id, 7);
}

// Zero means no pinboard, and negative ids fall to it. The low 16 bits of 1 << 40 are all zero, so
// a cast without the clamp would turn a pinned clip into an unpinned one.
TEST_F(UpdatesTest, IndexPinboardFieldIsClamped) {
  EXPECT_EQ(index_pinboard(std::nullopt), 0);
  EXPECT_EQ(index_pinboard(-3), 0);
  EXPECT_EQ(index_pinboard(0), 0);
  EXPECT_EQ(index_pinboard(1), 1);
  EXPECT_EQ(index_pinboard(65'534), 65'534);
  EXPECT_EQ(index_pinboard(65'535), 65'535);
  EXPECT_EQ(index_pinboard(int64_t{1} << 40), 65'535);
}

// The database refuses the id, so the error is of kind Db, and the index must not run ahead of the
// row. With no pinboard to refuse, a missing clip is reported as not_found instead.
TEST_F(UpdatesTest, PinToAMissingPinboardFailsAndChangesNothing) {
  int64_t a = add("a");
  auto pinned = store_->set_pinboard(a, 5);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().kind(), StoreError::Kind::Db);
  EXPECT_EQ(value("SELECT pinboard_id FROM clips WHERE id = 1"), std::nullopt);
  EXPECT_EQ(index_record(a)->pinboard_id, 0);
  EXPECT_EQ(store_->set_pinboard(99, std::nullopt).error(), StoreError::not_found(99));
}

// Two forms of one title: the row keeps the case for display, the index gets lower case for
// matching. No-break and ideographic spaces are trimmed like ASCII ones, while the space between
// the words stays.
TEST_F(UpdatesTest, RenameStoresTheTrimmedTitleAndIndexesItsNormalForm) {
  int64_t a = add("a");
  ASSERT_TRUE(store_->rename_clip(a, " \t\u00a0Shopping LIST\u3000\n"));
  EXPECT_EQ(value("SELECT title FROM clips WHERE id = 1"), "Shopping LIST");
  EXPECT_EQ(inner().index.read()->titles().at(a), "shopping list");
}

TEST_F(UpdatesTest, TitleOfBlanksIsStoredAsNoTitle) {
  int64_t a = add("a");
  for (std::optional<std::string_view> none : {std::optional<std::string_view>(" \u2003\t "),
                                               std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
    // Named again in each round, so that the next call has a title to clear. Otherwise the second
    // and third forms would pass on a title that was already gone.
    ASSERT_TRUE(store_->rename_clip(a, "named"));
    ASSERT_TRUE(store_->rename_clip(a, none));
    EXPECT_EQ(value("SELECT title FROM clips WHERE id = 1"), std::nullopt);
    EXPECT_FALSE(inner().index.read()->titles().contains(a));
  }
  EXPECT_EQ(store_->rename_clip(77, "x").error(), StoreError::not_found(77));
}

// One opaque grey pixel, four bytes for 1 x 1 RGBA. The shade tells one icon from another after
// the PNG round trip.
RgbaImage icon_image(uint8_t shade) {
  return RgbaImage{.pixels = std::vector<uint8_t>{shade, shade, shade, 255}, .width = 1, .height = 1};
}

TEST_F(UpdatesTest, IconsAreFoundUnderAnyCasingOfTheName) {
  auto png = encode_png(icon_image(10)).value();
  ASSERT_TRUE(store_->save_app_icon("Ärger-TOOL.EXE", png));
  for (std::string_view name : {"Ärger-TOOL.EXE", "ärger-tool.exe", "ÄRGER-TOOL.exe", "äRgEr-ToOl.ExE"}) {
    EXPECT_TRUE(store_->has_app_icon(name)) << name;
    auto icon = store_->load_app_icon(name);
    ASSERT_TRUE(icon) << icon.error().text();
    // Two layers: the outer result says whether the lookup worked, the inner one whether an icon
    // exists.
    ASSERT_TRUE(*icon) << name;
    EXPECT_EQ(**icon, icon_image(10));
  }
  EXPECT_EQ(value("SELECT exe_name FROM app_icons"), "ärger-tool.exe");
  // Found again from the table after a reopen.
  reopen_store();
  EXPECT_TRUE(store_->has_app_icon("ÄRGER-TOOL.EXE"));
}

// Both names lower to "app.exe", so the second save must overwrite the first row instead of adding
// one.
TEST_F(UpdatesTest, SavingAgainReplacesTheIcon) {
  ASSERT_TRUE(store_->save_app_icon("App.exe", encode_png(icon_image(1)).value()));
  ASSERT_TRUE(store_->save_app_icon("APP.EXE", encode_png(icon_image(2)).value()));
  EXPECT_EQ(count("app_icons"), 1);
  EXPECT_EQ(**store_->load_app_icon("app.exe"), icon_image(2));
}

// Three outcomes are kept apart: no icon is a success without a value, bytes that do not decode
// are an Image error, and a column of the wrong type is a Db error. Saving does not decode, so
// junk is accepted and shows only at load.
TEST_F(UpdatesTest, MissingIconIsNoneAndBadBytesAreAnImageError) {
  EXPECT_FALSE(store_->has_app_icon("none.exe"));
  auto missing = store_->load_app_icon("none.exe");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  std::vector<uint8_t> junk{1, 2, 3};
  ASSERT_TRUE(store_->save_app_icon("junk.exe", junk));
  EXPECT_TRUE(store_->has_app_icon("junk.exe"));
  EXPECT_EQ(store_->load_app_icon("junk.exe").error().kind(), StoreError::Kind::Image);
  exec("UPDATE app_icons SET png = 'text' WHERE exe_name = 'junk.exe'");
  EXPECT_EQ(store_->load_app_icon("junk.exe").error().kind(), StoreError::Kind::Db);
  // The failed loads must hand their reader back too, or the pool would run dry after enough bad
  // icons.
  EXPECT_EQ(inner().readers.idle_count(), 1u);
}

// U+0130 lowers to two characters, i and U+0307. Ill-formed bytes stay as they are: if both became
// U+FFFD, names with \xff and \xfe would share one key and overwrite each other's icon.
TEST_F(UpdatesTest, IconKeyLowerCasesFullyAndKeepsIllFormedBytes) {
  EXPECT_EQ(icon_key("\u0130STANBUL.EXE"), "i\u0307stanbul.exe");
  EXPECT_EQ(icon_key("\xff" "A"), "\xff" "a");
  EXPECT_NE(icon_key("\xff"), icon_key("\xfe"));
}

}  // namespace
}  // namespace v2uvad

// The same changes as the history window sees them: through a search
// submitted right after each call.
namespace v2uvad {
namespace {

// A failed search is recorded as a test failure and then gives an empty list, so the caller's
// matcher can still run.
std::vector<int64_t> search_ids(const ClipStore& store, SearchRequest request) {
  auto page = search_blocking(store, request);
  EXPECT_TRUE(page) << page.error().text();
  return page ? page->ids : std::vector<int64_t>{};
}

SearchRequest text_search(std::string query) {
  SearchRequest request;
  request.query = std::move(query);
  return request;
}

SearchRequest pinboard_search(int64_t pinboard) {
  SearchRequest request;
  request.pinboard = pinboard;
  return request;
}

// The id is there only if the call succeeded and its optional holds a value; otherwise the failure
// is recorded and 0 is returned.
int64_t ingest_text(ClipStore& store, std::string text) {
  CapturedClip clip;
  clip.text = std::move(text);
  auto outcome = store.ingest(std::move(clip));
  EXPECT_TRUE(outcome && *outcome);
  return outcome && *outcome ? (*outcome)->id : 0;
}

TEST_F(UpdatesTest, TouchPinAndRenameAreSeenByTheNextSearch) {
  int64_t older = ingest_text(*store_, "first note about apples");
  int64_t newer = ingest_text(*store_, "second note about pears");
  EXPECT_THAT(search_ids(*store_, text_search("note")), ::testing::ElementsAre(newer, older));

  ASSERT_TRUE(store_->touch_clip(older));
  // An empty query lists the clips by recency, so the touched clip moves ahead of the newer one.
  EXPECT_THAT(search_ids(*store_, text_search("")), ::testing::ElementsAre(older, newer));

  int64_t board = store_->create_pinboard("fruit", {0, 200, 0}).value();
  ASSERT_TRUE(store_->set_pinboard(newer, board));
  EXPECT_THAT(search_ids(*store_, pinboard_search(board)), ::testing::ElementsAre(newer));
  ASSERT_TRUE(store_->set_pinboard(newer, std::nullopt));
  EXPECT_THAT(search_ids(*store_, pinboard_search(board)), ::testing::IsEmpty());

  ASSERT_TRUE(store_->rename_clip(older, "  Grocery Zebra "));
  EXPECT_THAT(search_ids(*store_, text_search("zebra")), ::testing::ElementsAre(older));
  // The word is in the title only, so a blank title must take it out of the index for the search
  // to come back empty.
  ASSERT_TRUE(store_->rename_clip(older, "   "));
  EXPECT_THAT(search_ids(*store_, text_search("zebra")), ::testing::IsEmpty());
}

TEST_F(UpdatesTest, DeleteAndUndoAreSeenByTheNextSearch) {
  int64_t a = ingest_text(*store_, "walrus tusk");
  // "mammal" occurs only in the title and "walrus" only in the text, so the searches below show
  // that delete hides both and undo restores both, under the same id.
  ASSERT_TRUE(store_->rename_clip(a, "Mammal"));
  ASSERT_TRUE(store_->delete_to_trash(std::vector<int64_t>{a}));
  EXPECT_THAT(search_ids(*store_, text_search("walrus")), ::testing::IsEmpty());
  EXPECT_THAT(search_ids(*store_, text_search("mammal")), ::testing::IsEmpty());
  ASSERT_THAT(store_->undo_delete().value(), ::testing::ElementsAre(a));
  EXPECT_THAT(search_ids(*store_, text_search("walrus")), ::testing::ElementsAre(a));
  EXPECT_THAT(search_ids(*store_, text_search("mammal")), ::testing::ElementsAre(a));
}

}  // namespace
}  // namespace v2uvad

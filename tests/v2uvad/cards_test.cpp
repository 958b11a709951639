/*
 * Writes rows straight into the database with SQL, reads them back through the store's
 * `load_cards` and `list_pinboards`, and checks what the records hold. Going round the store's own
 * write path lets a test plant values of the wrong type or range and see how the reader takes
 * them. The two readers treat such rows differently: one unreadable clip fails the whole
 * `load_cards` call, while an unreadable pinboard is dropped and the rest are listed. The file
 * splitting that cards use is also tested on its own, without a store.
 */
#include "v2uvad/store/cards.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "v2uvad/search/search.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

using ::testing::ElementsAre;

// The insert uses the id for seq and offsets it for the two times, so expected values follow from
// the id: clip 1 has created_at 1001, last_used_at 2001 and preview "clip 1". The hash is random,
// so rows need no distinct content.
class CardsTest : public StoreFixture {
 protected:
  // A clip row with plain defaults; `set` is an UPDATE's SET list for the
  // columns a test cares about.
  void add_clip(int64_t id, const std::string& set = "") {
    raw_exec(fmt::format(
        "INSERT INTO clips(id, seq, created_at, last_used_at, kind, hash, preview) "
        "VALUES ({0}, {0}, {1}, {2}, 0, randomblob(32), 'clip {0}')",
        id, 1000 + id, 2000 + id));
    // `set` goes into the SQL as it stands, so text values must bring their own single quotes. It
    // runs after the insert and can therefore replace the defaults too, as the tests do with kind
    // and preview.
    if (!set.empty()) raw_exec(fmt::format("UPDATE clips SET {} WHERE id = {}", set, id));
  }

  // A failed load is recorded as a non-fatal failure and gives an empty vector. A test that
  // indexes the result should assert its size first, and one that expects an error calls
  // `load_cards` directly.
  std::vector<CardRecord> cards(std::vector<int64_t> ids, const SearchRequest* request = nullptr) {
    auto got = store_->load_cards(ids, request);
    EXPECT_TRUE(got) << got.error().text();
    return got ? std::move(*got) : std::vector<CardRecord>{};
  }

  CardRecord card(int64_t id) {
    auto got = cards({id});
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? CardRecord{} : got[0];
  }
};

std::vector<int64_t> ids_of(const std::vector<CardRecord>& cards) {
  std::vector<int64_t> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  return ids;
}

TEST_F(CardsTest, OrderOfIdsIsKeptMissingIdsSkippedDuplicatesRepeated) {
  add_clip(3);
  add_clip(5);
  EXPECT_TRUE(cards({}).empty());
  // Four ids give three cards: 99 has no row and leaves no gap, and 5 is answered at both of its
  // places with equal records.
  auto got = cards({5, 3, 99, 5});
  EXPECT_THAT(ids_of(got), ElementsAre(5, 3, 5));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(got[1].preview, "clip 3");
}

TEST_F(CardsTest, RecordCarriesEveryColumnAndItsApp) {
  raw_exec("INSERT INTO apps(id, exe_path, exe_name, name) VALUES (7, 'C:\\x\\code.exe', 'code.exe', 'Code')");
  raw_exec("INSERT INTO pinboards(id, name, color, pos) VALUES (2, 'Work', 255, 0)");
  // The "\n" in `files` is a real line feed inside the SQL text, which is what separates the two
  // paths. The line count is 2^32 + 3, so keeping the low 32 bits leaves 3.
  add_clip(1,
           "kind = 3, title = 'mine', char_count = 12, line_count = 4294967299, is_code = 1, app_id = 7, "
           "width = 640, height = 480, files = 'a\nb', file_count = 2, source_url = 'https://x.test', "
           "pinboard_id = 2");
  CardRecord c = card(1);
  EXPECT_EQ(c.id, 1);
  EXPECT_EQ(c.kind, ClipKind::Files);
  EXPECT_EQ(c.created_at, 1001);
  EXPECT_EQ(c.last_used_at, 2001);
  EXPECT_EQ(c.title, "mine");
  EXPECT_EQ(c.preview, "clip 1");
  EXPECT_EQ(c.char_count, 12);
  EXPECT_EQ(c.line_count, 3u);  // low 32 bits
  EXPECT_TRUE(c.is_code);
  EXPECT_EQ(c.app_name, "Code");
  EXPECT_EQ(c.exe_name, "code.exe");
  EXPECT_EQ(c.size, std::make_pair(640u, 480u));
  EXPECT_THAT(c.files, ElementsAre("a", "b"));
  EXPECT_EQ(c.file_count, 2u);
  EXPECT_EQ(c.source_url, "https://x.test");
  EXPECT_EQ(c.pinboard_id, 2);
  EXPECT_FALSE(c.color);
  EXPECT_TRUE(c.highlights.empty());

  // Without an app, or with an app whose row is gone, the app fields are absent.
  add_clip(2, "app_id = 99");
  add_clip(3);
  // Clip 2 points to an app that has no row and clip 3 has no app_id at all; a card must not show
  // the difference, and the dangling id must not drop the card.
  for (int64_t id : {2, 3}) {
    CardRecord bare = card(id);
    EXPECT_FALSE(bare.app_name) << id;
    EXPECT_FALSE(bare.exe_name) << id;
    EXPECT_FALSE(bare.title) << id;
    EXPECT_FALSE(bare.size) << id;
    EXPECT_TRUE(bare.files.empty()) << id;
    EXPECT_FALSE(bare.pinboard_id) << id;
  }
}

TEST_F(CardsTest, SizeNeedsBothWidthAndHeight) {
  add_clip(1, "height = 10");
  add_clip(2, "width = 10");
  EXPECT_FALSE(card(1).size);
  EXPECT_FALSE(card(2).size);
}

// `file_count` comes from its own column and not from the length of the list, so clip 1 shows five
// names and still reports seven. Clip 2 has it the other way round: the final line feed yields an
// empty second piece beside a count of 1.
TEST_F(CardsTest, CardListsFiveFilesWhileFileCountTellsAll) {
  add_clip(1, "files = 'f1\nf2\nf3\nf4\nf5\nf6\nf7', file_count = 7");
  add_clip(2, "files = 'a\n', file_count = 1");
  CardRecord seven = card(1);
  EXPECT_THAT(seven.files, ElementsAre("f1", "f2", "f3", "f4", "f5"));
  EXPECT_EQ(seven.file_count, 7u);
  EXPECT_THAT(card(2).files, ElementsAre("a", ""));
}

TEST(SplitFilesTest, PiecesBetweenLineFeedsAtMostFive) {
  EXPECT_THAT(split_files(""), ElementsAre(""));
  EXPECT_THAT(split_files("a\r\nb"), ElementsAre("a\r", "b"));
  EXPECT_THAT(split_files("\n\n"), ElementsAre("", "", ""));
  // The last line feed would open a sixth, empty piece, which the limit of five cuts off. With
  // fewer pieces, as in the case above, the empty ones are kept.
  EXPECT_THAT(split_files("1\n2\n3\n4\n5\n"), ElementsAre("1", "2", "3", "4", "5"));
}

// Both conditions are needed: clip 2 has a preview that parses but the wrong kind, and clip 3 the
// right kind but a preview that is no hex colour.
TEST_F(CardsTest, ColorOnlyForColorClipsWhosePreviewParses) {
  add_clip(1, "kind = 5, preview = '#ff8800'");
  add_clip(2, "kind = 0, preview = '#ff8800'");
  add_clip(3, "kind = 5, preview = 'orange'");
  EXPECT_EQ(card(1).color, (Color{255, 136, 0}));
  EXPECT_FALSE(card(2).color);
  EXPECT_FALSE(card(3).color);
}

// Numbers from 6 to 255 fit in a byte but name no kind, and the cases taken from that range read
// as Text. Values that do not fit, such as 256 or -1, and values that are no integer are an error.
TEST_F(CardsTest, StoredKindsOutsideTheKnownOnesReadAsTextOrFail) {
  struct KindCase {
    // An SQL literal pasted into the UPDATE, so 'two' is stored as text and 2.5 as a real number.
    const char* stored;
    std::optional<ClipKind> want;  // none: the call fails with Db
  };
  const std::vector<KindCase> cases = {
      {"0", ClipKind::Text},  {"1", ClipKind::RichText}, {"2", ClipKind::Image}, {"3", ClipKind::Files},
      {"4", ClipKind::Link},  {"5", ClipKind::Color},    {"6", ClipKind::Text},  {"9", ClipKind::Text},
      {"255", ClipKind::Text}, {"256", std::nullopt},    {"300", std::nullopt},  {"-1", std::nullopt},
      {"'two'", std::nullopt}, {"2.5", std::nullopt},
  };
  int64_t id = 0;
  for (const KindCase& c : cases) {
    // A new id for each case keeps the bad rows of earlier cases out of the call, which asks for
    // this one id alone.
    add_clip(++id, fmt::format("kind = {}", c.stored));
    auto got = store_->load_cards(std::vector<int64_t>{id});
    if (c.want) {
      ASSERT_TRUE(got) << c.stored << ": " << got.error().text();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].kind, *c.want) << c.stored;
    } else {
      ASSERT_FALSE(got) << c.stored;
      EXPECT_EQ(got.error().kind(), StoreError::Kind::Db) << c.stored;
    }
  }
}

TEST_F(CardsTest, UnreadableColumnOnAnyIdFailsTheWholeCall) {
  add_clip(1);
  add_clip(2, "created_at = 'yesterday'");
  add_clip(3, "width = -1, height = 5");
  for (int64_t bad : {2, 3}) {
    // The bad id stands between two good ones, so neither a card already read nor one still to
    // come may be returned in part.
    auto got = store_->load_cards(std::vector<int64_t>{1, bad, 1});
    ASSERT_FALSE(got) << bad;
    EXPECT_EQ(got.error().kind(), StoreError::Kind::Db);
  }
  // The statement and connection went back clean: the next call works.
  EXPECT_THAT(ids_of(cards({1})), ElementsAre(1));
}

// Clip 1 also has the query as its title, yet only ranges in the preview are expected. Both clips
// are text while the request asks for images, and both cards still come back.
TEST_F(CardsTest, HighlightsComeOnlyFromTheRequestQuery) {
  add_clip(1, "preview = 'ABAB ab', title = 'ab'");
  add_clip(2, "preview = 'Straße'");
  SearchRequest request;
  request.query = "AB";
  request.kinds = {ClipKind::Image};  // filters play no part here
  auto got = cards({1, 2}, &request);
  ASSERT_EQ(got.size(), 2u);
  // The matches at 0 to 2 and 2 to 4 touch and are joined into one range; the space at 4 keeps 5
  // to 7 apart. The end of a range is exclusive.
  EXPECT_THAT(got[0].highlights, ElementsAre(HighlightRange(0, 4), HighlightRange(5, 7)));
  EXPECT_TRUE(got[1].highlights.empty());

  request.query = "strasse";
  // The query's "ss" matches "ß", and the range covers the whole preview: six characters that take
  // seven bytes in UTF-8.
  EXPECT_THAT(cards({2}, &request)[0].highlights, ElementsAre(HighlightRange(0, 7)));

  EXPECT_TRUE(cards({1})[0].highlights.empty());
  // A request with a blank query must act like no request, not match everywhere.
  for (const char* blank : {"", "  \t "}) {
    request.query = blank;
    EXPECT_TRUE(cards({1}, &request)[0].highlights.empty()) << '"' << blank << '"';
  }
}

// Rows are inserted out of order so that the sort shows: pos decides first, and at the shared pos
// 1 id 3 comes before id 4. Colours are stored as 0xRRGGBB numbers: 1193046 is 0x123456, and
// 4278255360 is 0xFF00FF00, whose top byte is dropped. Boards without clips stay in the list with
// a count of 0.
TEST_F(CardsTest, PinboardsInTabOrderWithColoursAndCounts) {
  raw_exec(
      "INSERT INTO pinboards(id, name, color, pos) VALUES "
      "(4, 'Later', 4278255360, 1), (2, 'Work', 1193046, 0), (3, 'Same pos', 0, 1), (1, 'Empty', 16777215, 2)");
  add_clip(1, "pinboard_id = 2");
  add_clip(2, "pinboard_id = 2");
  add_clip(3, "pinboard_id = 3");
  auto rows = store_->list_pinboards();
  ASSERT_TRUE(rows) << rows.error().text();
  EXPECT_THAT(*rows, ElementsAre(PinboardRow{2, "Work", Color{0x12, 0x34, 0x56}, 2},
                                 PinboardRow{3, "Same pos", Color{0, 0, 0}, 1},
                                 PinboardRow{4, "Later", Color{0x00, 0xFF, 0x00}, 0},  // bits above 23 ignored
                                 PinboardRow{1, "Empty", Color{0xFF, 0xFF, 0xFF}, 0}));
}

// Board 2 has a blob for its name and board 3 has text for its colour. Each is skipped alone, and
// the readable board after them is still reached.
TEST_F(CardsTest, UnreadablePinboardRowIsLeftOut) {
  raw_exec(
      "INSERT INTO pinboards(id, name, color, pos) VALUES "
      "(1, 'ok', 1, 0), (2, x'00ff', 1, 1), (3, 'bad colour', 'red', 2), (4, 'last', 2, 3)");
  auto rows = store_->list_pinboards();
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, "ok");
  EXPECT_EQ((*rows)[1].name, "last");
}

}  // namespace
}  // namespace v2uvad

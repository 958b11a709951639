/*
 * Checks the demo content at two levels. The first tests call demo_clip, demo_picture and
 * placeholder_icon directly with a fixed time and fixed indices, so they can expect exact values.
 * The Seeding tests then run seed_demo on a real ClipStore in a temporary folder and read the
 * outcome back through the store and the log. They cover a count of zero, a normal fill, and the
 * two cases where seeding holds back: a store that already has clips, and one whose clips cannot
 * be counted. The log capture has to exist before seed_demo runs, since each of these tests checks
 * its lines.
 */
#include "roziv/demo.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "roziv/log_capture.h"
#include "test_support/temp_dir.h"
#include "v2uvad/store/store.h"
#include "win32/testctl.h"

namespace roziv {
namespace {

using v2uvad::CapturedClip;
using v2uvad::ClipKind;
using v2uvad::ClipStore;

namespace ctl = win32::testctl;

// Milliseconds, like captured_at; a fixed value lets the ages below be compared exactly.
constexpr int64_t kNow = 1'780'000'000'000;

enum class Content { Picture, Files, Text };
// The order decides: an image wins over files, and a clip with neither counts as text without its
// text being looked at.
Content content_of(const CapturedClip& clip) {
  if (clip.image) return Content::Picture;
  if (clip.files) return Content::Files;
  return Content::Text;
}

// The count goes along with each index because it helps decide what is a picture: index 1 is one
// among eight clips but not among seven.
std::vector<uint64_t> pictures_of(uint64_t count) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < count; ++i) {
    if (content_of(demo_clip(i, count, kNow)) == Content::Picture) out.push_back(i);
  }
  return out;
}

TEST(DemoClip, OneInEightIsAPictureUpToForty) {
  EXPECT_EQ(pictures_of(7), std::vector<uint64_t>{});
  EXPECT_EQ(pictures_of(8), std::vector<uint64_t>{1});
  std::vector<uint64_t> forty;
  // 1 + 39 * 8 = 313 is the fortieth picture. 400 clips would give 400 / 8 = 50 without the limit,
  // and 1000 clips still end at the same index.
  for (uint64_t i = 1; i <= 313; i += 8) forty.push_back(i);
  EXPECT_EQ(pictures_of(400), forty);
  EXPECT_EQ(pictures_of(1000), forty);
}

TEST(DemoClip, IndexGivesContentApplicationAndTime) {
  struct Case {
    uint64_t index;
    Content content;
    std::string app;
    int64_t age_ms;
  };
  // Ages grow by 420 seconds per index plus a few odd seconds that start again at 13: index 5 adds
  // 5, 13 adds 0, 16 adds 3 and 17 adds 4. So index 13 is 13 * 7 = 91 minutes with nothing left
  // over.
  const Case cases[] = {
      {0, Content::Text, "File Explorer", 0},
      {1, Content::Picture, "Figma", 421'000},  // seven minutes and one second
      {5, Content::Files, "Visual Studio Code", 5 * 420'000 + 5'000},
      {13, Content::Text, "Figma", 91 * 60'000},  // exactly 91 minutes
      {16, Content::Files, "Slack", 16 * 420'000 + 3'000},
      {17, Content::Picture, "Visual Studio Code", 17 * 420'000 + 4'000},
  };
  for (const Case& c : cases) {
    CapturedClip clip = demo_clip(c.index, 400, kNow);
    EXPECT_EQ(content_of(clip), c.content) << c.index;
    // Fatal because the next line dereferences clip.app; it ends the whole test, not just this
    // case.
    ASSERT_TRUE(clip.app) << c.index;
    EXPECT_EQ(clip.app->name, c.app) << c.index;
    EXPECT_EQ(clip.captured_at, kNow - c.age_ms) << c.index;
    EXPECT_FALSE(clip.html || clip.rtf || clip.source_url) << c.index;
  }

  // Index 5 of eight clips: a list of two paths numbered by index and position.
  EXPECT_EQ(demo_clip(5, 8, kNow).files,
            (std::vector<std::string>{"C:\\Projects\\demo\\docs\\report-5-0.pdf",
                                      "C:\\Projects\\demo\\docs\\report-5-1.pdf"}));
  // The picture sizes cycle with every eighth index.
  auto size_of = [](uint64_t index) {
    // Takes only indices that are pictures among 400 clips, as clip.image is dereferenced
    // unchecked.
    const CapturedClip clip = demo_clip(index, 400, kNow);
    const auto& image = std::get<v2uvad::RgbaImage>(clip.image->value);
    return std::pair(image.width, image.height);
  };
  EXPECT_EQ(size_of(1), std::pair(960u, 600u));
  EXPECT_EQ(size_of(9), std::pair(600u, 900u));
  EXPECT_EQ(size_of(17), std::pair(1200u, 675u));
  EXPECT_EQ(size_of(25), std::pair(800u, 800u));
  // The place in the cycle of four sizes is (index - 1) / 8 modulo 4; for 33 that is 4 modulo 4 =
  // 0, the size of index 1 again.
  EXPECT_EQ(size_of(33), std::pair(960u, 600u));
}

TEST(DemoClip, TextsCarryTheirIndex) {
  // Index 0 uses the first text, index 2 the fifteenth, index 4 the tenth.
  EXPECT_EQ(demo_clip(0, 1, kNow).text, "Pchnąć w tę łódź jeża lub ośm skrzyń fig. 🚤 Notatka nr 0.");
  EXPECT_EQ(demo_clip(2, 3, kNow).text, "https://pl.wikipedia.org/wiki/Łódź?ref=2");
  EXPECT_EQ(demo_clip(4, 5, kNow).text, "Party time 🎉 — ship it ✅ release 4 is out!");
  // Every index that is a text names its index somewhere, except the colours.
  for (uint64_t i = 0; i < 200; ++i) {
    CapturedClip clip = demo_clip(i, 200, kNow);
    // Pictures and file lists have no text to check, and a colour such as #RRGGBB has no room for
    // an index.
    if (!clip.text || clip.text->starts_with('#')) continue;
    EXPECT_NE(clip.text->find(std::to_string(i)), std::string::npos) << *clip.text;
    // The marker {n} stands where the index goes, so finding it in a finished text means the
    // replacement was missed.
    EXPECT_EQ(clip.text->find("{n}"), std::string::npos) << *clip.text;
  }
}

TEST(DemoPicture, IsOpaqueAndDependsOnTheIndex) {
  const v2uvad::RgbaImage a = demo_picture(1, 96, 60);
  ASSERT_EQ(a.pixels.size(), 96u * 60 * 4);
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. ASSERT stops
  // at the first bad pixel instead of reporting up to 5760 of them.
  for (size_t i = 3; i < a.pixels.size(); i += 4) ASSERT_EQ(a.pixels[i], 255) << "pixel " << i / 4;
  // The same index must give the same bytes on every call, while 9, the next picture index after
  // 1, must give others.
  EXPECT_EQ(demo_picture(1, 96, 60), a);
  EXPECT_NE(demo_picture(9, 96, 60), a);
}

TEST(PlaceholderIcon, IsARoundedSquareWithTransparentCorners) {
  const v2uvad::RgbaImage icon = placeholder_icon({0x3B, 0x82, 0xF6});
  ASSERT_EQ(icon.width, 64u);
  ASSERT_EQ(icon.height, 64u);
  // Rows follow one another without padding, so (32, 32) starts at byte (32 * 64 + 32) * 4 = 8320.
  // The size checks above must come first, as the 64 is fixed here.
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &icon.pixels[(y * 64 + x) * 4];
    return std::vector<uint8_t>(p, p + 4);
  };
  EXPECT_EQ(at(32, 32), (std::vector<uint8_t>{0x3B, 0x82, 0xF6, 255}));
  EXPECT_EQ(at(32, 2), (std::vector<uint8_t>{0x3B, 0x82, 0xF6, 255}));  // the middle of an edge
  // Only alpha is compared in the corners; the colour bytes of a transparent pixel are left open.
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(3, 3)[3], 0);  // inside the square's box, outside its rounded corner
  EXPECT_EQ(at(63, 63)[3], 0);
}

class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl::reset();
    auto opened = ClipStore::open(dir_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    store_ = std::move(*opened);
  }
  void TearDown() override { ctl::reset(); }

  // Needs working statistics; the test that breaks them counts with all_cards() instead.
  int64_t clip_count() { return store_->stats().value().clips; }
  // Every clip, newest first.
  std::vector<v2uvad::CardRecord> all_cards() {
    // A failed load comes back as an empty list, which the callers notice through their checks for
    // exactly one card.
    auto cards = store_->load_cards(demo_search_ids(*store_, {}, "", 0));
    return cards ? std::move(*cards) : std::vector<v2uvad::CardRecord>();
  }

  test_support::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the store closes while its folder still
  // exists.
  std::unique_ptr<ClipStore> store_;
};

TEST_F(Seeding, NoClipsStillGivesIconsAndThreeEmptyPinboards) {
  test::LogCapture log("roziv::demo");
  seed_demo(*store_, 0);

  EXPECT_EQ(clip_count(), 0);
  for (const char* exe : {"explorer.exe", "notepad.exe", "cmd.exe", "chrome.exe", "code.exe", "slack.exe",
                          "winword.exe", "figma.exe"}) {
    EXPECT_TRUE(store_->has_app_icon(exe)) << exe;
  }
  auto boards = store_->list_pinboards().value();
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].name, "Snippets");
  EXPECT_EQ(boards[0].color, (v2uvad::Color{0x10, 0xB9, 0x81}));
  EXPECT_EQ(boards[1].name, "Links");
  EXPECT_EQ(boards[1].color, (v2uvad::Color{0x8B, 0x5C, 0xF6}));
  EXPECT_EQ(boards[2].name, "Design");
  EXPECT_EQ(boards[2].color, (v2uvad::Color{0xF5, 0x9E, 0x0B}));
  for (const auto& board : boards) EXPECT_EQ(board.clip_count, 0u) << board.name;

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The time taken varies, so only the text around it is compared.
  EXPECT_TRUE(lines[0].starts_with("INFO seed-demo: 0 clips in ") && lines[0].ends_with(" s")) << lines[0];
}

TEST_F(Seeding, FillsAnEmptyStoreWithClipsPinboardsTitlesAndIcons) {
  // Notepad has an icon of its own; the others get placeholders.
  ctl::IconImage blue{1, 1, {0xF0, 0x40, 0x20, 0xFF}, {}};
  // Must be registered before seed_demo runs. The store files the icon under the bare name
  // notepad.exe, not under this path.
  ctl::add_executable(u"C:\\Windows\\System32\\notepad.exe", {.version = std::nullopt, .icons = {blue}});
  test::LogCapture log("roziv::demo");

  seed_demo(*store_, 40);

  const v2uvad::StoreStats stats = store_->stats().value();
  EXPECT_EQ(stats.images, 5);  // indices 1, 9, 17, 25 and 33
  // Index 19 repeats the colour of index 14 and merges into it.
  EXPECT_EQ(stats.clips, 39);

  auto boards = store_->list_pinboards().value();
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].clip_count, 2u);  // the two build commands
  EXPECT_EQ(boards[1].clip_count, 4u);
  EXPECT_EQ(boards[2].clip_count, 4u);  // two colours and two pictures
  const std::vector<v2uvad::CardRecord> cards = all_cards();
  // The counts above would also hold with the wrong clips on a board, so this checks what the
  // pinned ones are. Cards on no board pass through unchecked.
  for (const auto& card : cards) {
    if (card.pinboard_id == boards[0].id) {
      EXPECT_TRUE(card.preview.starts_with("msbuild ")) << card.preview;
    } else if (card.pinboard_id == boards[1].id) {
      EXPECT_EQ(card.kind, ClipKind::Link) << card.preview;
    } else if (card.pinboard_id == boards[2].id) {
      EXPECT_TRUE(card.kind == ClipKind::Color || card.kind == ClipKind::Image) << card.preview;
    }
  }

  // Returns all matches, so the size checks below also prove that a title was given to one clip
  // only.
  auto titled = [&](std::string_view title) {
    std::vector<v2uvad::CardRecord> out;
    for (const auto& card : cards) {
      if (card.title == title) out.push_back(card);
    }
    return out;
  };
  auto invoice = titled("Invoice e-mail template");
  ASSERT_EQ(invoice.size(), 1u);
  EXPECT_NE(invoice[0].preview.find("fakturę FV/"), std::string::npos);
  auto query = titled("Recent images query");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_TRUE(query[0].preview.starts_with("SELECT id, created_at FROM clips")) << query[0].preview;

  auto notepad = store_->load_app_icon("notepad.exe").value();
  ASSERT_TRUE(notepad);
  // The icon was registered as F0 40 20 FF, blue first; the store gives red first, so the first
  // and third bytes change places.
  EXPECT_EQ(std::vector<uint8_t>(notepad->pixels.begin(), notepad->pixels.begin() + 4),
            (std::vector<uint8_t>{0x20, 0x40, 0xF0, 0xFF}));
  auto explorer = store_->load_app_icon("explorer.exe").value();
  ASSERT_TRUE(explorer);
  EXPECT_EQ(*explorer, placeholder_icon({0x3B, 0x82, 0xF6}));
  // Rows count from zero, so figma.exe, the eighth program, takes colour 7 modulo 5 = 2, the third
  // one.
  EXPECT_EQ(*store_->load_app_icon("figma.exe").value(), placeholder_icon({0xEC, 0x48, 0x99}));  // row 7 of 5 colours

  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // The summary gives the clips in the store after merging, 39, not the 40 asked for. Other lines
  // may come before it, so only the last is compared.
  EXPECT_TRUE(lines.back().starts_with(fmt::format("INFO seed-demo: {} clips in ", stats.clips))) << lines.back();
}

TEST_F(Seeding, AStoreWithClipsIsLeftAlone) {
  v2uvad::CapturedClip clip;
  clip.text = "a real clip";
  ASSERT_TRUE(store_->ingest(clip).has_value());
  test::LogCapture log("roziv::demo");

  seed_demo(*store_, 20);

  // Comparing the whole list also proves that nothing else was logged. One clip is enough to hold
  // back the icons and pinboards too.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO seed-demo: the store already has 1 clips; not seeding"});
  EXPECT_EQ(clip_count(), 1);
  EXPECT_TRUE(store_->list_pinboards().value().empty());
  EXPECT_FALSE(store_->has_app_icon("explorer.exe"));
}

TEST_F(Seeding, ACountThatFailsSeedsNothing) {
  v2uvad::CapturedClip clip;
  clip.text = "SELECT * FROM a real history";  // what the demo would retitle
  auto stored = store_->ingest(clip);
  ASSERT_TRUE(stored.has_value() && *stored);
  // A value the statistics query cannot read makes it fail; nothing else
  // reads it before an ingest.
  sqlite3* db = nullptr;
  // A second connection to the file the store has open. The update commits by itself, so the store
  // sees it on its next read.
  ASSERT_EQ(sqlite3_open((dir_.path() / "roziv.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value = 'unreadable' WHERE key = 'blob_bytes'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // Proves that the damage took effect; otherwise the checks below would say nothing about a
  // failing count.
  ASSERT_FALSE(store_->stats().has_value());
  test::LogCapture log("roziv::demo");

  seed_demo(*store_, 20);

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN seed-demo: could not count the clips: database: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("; not seeding")) << lines[0];
  auto cards = all_cards();
  ASSERT_EQ(cards.size(), 1u);
  // The text starts with SELECT like the demo's query clip, so a title here would mean the titling
  // step ran on the user's own clip.
  EXPECT_EQ(cards[0].title, std::nullopt);
  EXPECT_TRUE(store_->list_pinboards().value().empty());
  EXPECT_FALSE(store_->has_app_icon("explorer.exe"));
}

}  // namespace
}  // namespace roziv

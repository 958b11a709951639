// The card model against the fake window and a store of its own: the rows
// made from card records, the highlight markup, the visible window with its
// quick-paste numbers, clips that vanished while listed, paging and the
// empty texts.

#include <gtest/gtest.h>

#include <algorithm>

#include "controller_support.h"
#include "fake_ui.h"
#include "roziv/ui/cards.h"
#include "roziv/ui/perf.h"
#include "roziv/ui/search_thread.h"
#include "roziv/ui/upper_case.h"
#include "strip_state_fixture.h"
#include "v2uvad/store/pinboards.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;
using v2uvad::CardRecord;
using v2uvad::ClipKind;

// A fixed time in milliseconds. Records are dated relative to it and rows are built with it, so
// the age texts do not depend on when the test runs.
constexpr int64_t NOW = 1'800'000'000'000;

class CardModel : public ui_test::StripStateTest {
 protected:
  // The numbers in the tests below rest on this width: cards start 234 pixels apart and are 220
  // wide, so at scroll 0 a strip of 1200 shows six, the sixth one cut off at the right.
  void SetUp() override {
    StripStateTest::SetUp();
    state_.strip_width = 1200;
    set_image_scale(*state_.images, 1.0f);
  }
  ui_fake::FakeStripView& strip() { return *toolkit_.strip(); }
  // Reads what the last rebuild_cards() handed to the fake window, so a test must rebuild before
  // it looks here.
  const std::vector<CardRow>& cards() { return strip().cards(); }
  // Builds one row directly, without a rebuild: nothing is loaded from the store and the window's
  // list stays as it was. `first_full` is the index of the card that gets quick-paste number 1.
  CardRow row_of(const CardRecord& record, uint64_t index = 0, uint64_t first_full = 0) {
    return card_row(state_, record, index, first_full, NOW);
  }
  // The ids of `count` new text clips, newest first (as a search lists them).
  std::vector<int64_t> add_texts(int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
      v2uvad::CapturedClip clip;
      clip.text = "clip number " + std::to_string(i);
      // Each clip is one millisecond newer than the one before, which gives a definite order and
      // lets the retention test cut between two given clips.
      clip.captured_at = NOW - 10'000'000 + i;
      auto outcome = store_->ingest(std::move(clip));
      EXPECT_TRUE(outcome && outcome->has_value());
      // Inserting at the front turns the order round: after add_texts(20), ids[0] is "clip number
      // 19". A clip that could not be stored fails the test and leaves 0 in its place, so
      // positions still match the numbers.
      ids.insert(ids.begin(), outcome && outcome->has_value() ? (*outcome)->id : 0);
    }
    return ids;
  }

};

// A record that is not in the store, for tests of card_row() alone. It was last used 120,000 ms
// before NOW, hence "2 min ago". The character count is taken from the byte size, which agrees
// only for ASCII previews.
CardRecord record(ClipKind kind, std::string preview = "hello") {
  CardRecord r;
  r.id = 7;
  r.kind = kind;
  r.last_used_at = NOW - 120'000;
  r.preview = std::move(preview);
  r.char_count = int64_t(r.preview.size());
  r.line_count = 1;
  return r;
}

TEST(CardTexts, GroupThousandsPutsACommaEveryThreeDigits) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(group_thousands(value), text);
}

// Steps go by elapsed time, not by the calendar: "Yesterday" is 24 to 48 hours. A month is 30 days
// and a year 365, so the last millisecond before a year is 364 whole days, and 364 / 30 gives "12
// mo ago".
TEST(CardTexts, AgesStepAtTheirBoundariesAndTheFutureIsJustNow) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "Just now"},
      {59'999, "Just now"},
      {-5'000'000, "Just now"},
      {60'000, "1 min ago"},
      {3'599'999, "59 min ago"},
      {3'600'000, "1 h ago"},
      {86'399'999, "23 h ago"},
      {86'400'000, "Yesterday"},
      {172'799'999, "Yesterday"},
      {172'800'000, "2 d ago"},
      {2'591'999'999, "29 d ago"},
      {2'592'000'000, "1 mo ago"},
      {31'535'999'999, "12 mo ago"},
      {31'536'000'000, "1 y ago"},
      {3'153'600'000'000, "100 y ago"},
  };
  for (const auto& [ago, text] : cases) EXPECT_EQ(age_text(NOW, NOW - ago), text) << ago;
  // Corrupt times neither overflow nor go negative.
  EXPECT_EQ(age_text(INT64_MAX, INT64_MIN), "292471208 y ago");
  // In the check above the true difference, 2^64 - 1 ms, does not fit an int64_t. The expected
  // 292471208 is INT64_MAX ms divided by a 365-day year, so the difference is capped there. With
  // the times swapped it is far below zero and counts as the future.
  EXPECT_EQ(age_text(INT64_MIN, INT64_MAX), "Just now");
}

TEST(CardTexts, LinkHostIsTheLowerCasedHostAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://user:pw@www.Example.COM:8443/a/b?q=1#top \n", "example.com"},
      {"mailto:Ana.Lopez@Example.org", "example.org"},
      {"mailto:ana@example.org?subject=hi", "example.org"},
      {"WWW.Example.com/path", "www.example.com"},  // the prefix is compared as it stands
      {"ftp://files.example.net", "files.example.net"},
      {"example.com#frag", "example.com"},
      {"http://[::1]:80/", "["},
      {"https://ÉCOLE.fr/", "école.fr"},
      {"", ""},
  };
  for (const auto& [link, host] : cases) EXPECT_EQ(link_host(link), host) << link;
}

// One character can become several: ß gives "SS", the ligature ﬁ gives "FI" and ΐ gives three code
// points. A byte that is not valid UTF-8 gives U+FFFD. That literal is split in two because
// "\xffabc" would be read as one long hex escape.
TEST(CardTexts, InitialIsTheFirstCharacterUpperCasedByTheFullMapping) {
  const std::pair<const char*, const char*> cases[] = {
      {"notepad", "N"}, {"ßtudio", "SS"}, {"école", "É"}, {"ǆ", "Ǆ"}, {"ﬁrefox", "FI"},
      {"ΐ", "\u0399\u0308\u0301"}, {"7zip", "7"}, {"\xff" "abc", "\ufffd"}, {"", ""}, {"日本", "日"},
  };
  for (const auto& [text, initial] : cases) EXPECT_EQ(upper_first_char(text), initial) << text;
}

TEST(CardColours, ContrastRatioIsTheWcagRatioEitherWayRound) {
  const struct {
    uint32_t a, b;
    double ratio;
  } cases[] = {{0xffffff, 0x000000, 21.0}, {0x000000, 0xffffff, 21.0}, {0x3b82f6, 0x3b82f6, 1.0},
               {0xffffff, 0x767676, 4.54}, {0xffffff, 0xf59e0b, 2.15}, {0xffffff, 0x10b981, 2.54}};
  // The expected ratios are rounded to two decimals, hence the tolerance of 0.01.
  for (const auto& c : cases) {
    EXPECT_NEAR(contrast_ratio(Colour::rgb(c.a), Colour::rgb(c.b)), c.ratio, 0.01) << std::hex << c.a << " " << c.b;
  }
}

// Every kind's band keeps its colour and gets the text that reads on it; no
// opaque band anywhere in the colour cube falls under 4.5:1.
TEST(CardColours, BandTextIsWhiteOrBlackAndReadsOnEveryBand) {
  const Colour white = Colour::rgb(0xffffff), black = Colour::rgb(0x000000);
  const std::pair<uint32_t, Colour> bands[] = {{0x3b82f6, black}, {0x2563eb, white}, {0xef4444, black},
                                               {0x10b981, black}, {0x8b5cf6, black}, {0xf59e0b, black}};
  for (const auto& [band, text] : bands) EXPECT_EQ(band_text_colour(Colour::rgb(band)), text) << std::hex << band;
  // Starts at the highest ratio there can be, black on white, so the first band already lowers it
  // or leaves it equal.
  double worst = 21;
  // Steps of 5 reach both 0 and 255, so the corners of the cube are included: 52 values a channel,
  // 140,608 bands in all.
  for (uint32_t r = 0; r < 256; r += 5) {
    for (uint32_t g = 0; g < 256; g += 5) {
      for (uint32_t b = 0; b < 256; b += 5) {
        const Colour band = Colour::rgb(r << 16 | g << 8 | b);
        worst = std::min(worst, contrast_ratio(band_text_colour(band), band));
      }
    }
  }
  // The bound can be met because a band's ratios to white and to black multiply to 21. The better
  // of the two is therefore at least the square root of 21, about 4.58.
  EXPECT_GE(worst, 4.5);
}

// Blanks at the start of a line become no-break spaces, a tab four of them, while blanks inside a
// line stay as they are. Punctuation is escaped even where Markdown would not need it, as with '='
// and ';'.
TEST(CardMarkup, EscapesPunctuationKeepsLeadingBlanksAndDropsCarriageReturns) {
  const std::pair<const char*, const char*> cases[] = {
      {"a*b_c", "a\\*b\\_c"},
      {"<img src=x>&amp;", "\\<img src\\=x\\>\\&amp\\;"},
      {"  two\r\n  lines", "\u00a0\u00a0two\n\u00a0\u00a0lines"},
      {"a  b", "a  b"},
      {"\tx", "\u00a0\u00a0\u00a0\u00a0x"},
      {"x\ue541y", "xy"},
      {"~`{}|", "\\~\\`\\{\\}\\|"},
      {"é!", "é\\!"},
  };
  for (const auto& [text, want] : cases) {
    std::string out;
    // A text begins at the start of a line, so the flag starts out true; the function then updates
    // it through the reference.
    bool at_line_start = true;
    escape_markdown(out, text, at_line_start);
    EXPECT_EQ(out, want) << text;
  }
  // The line state carries over from one piece to the next.
  std::string out;
  bool at_line_start = true;
  // "a" clears the flag, so the blank of " b" stays an ordinary one. The line break sets it again,
  // and the blank of " c" becomes a no-break space. Without the carried state, a line cut into
  // pieces around a match would gain false indents.
  escape_markdown(out, "a", at_line_start);
  escape_markdown(out, " b\n", at_line_start);
  EXPECT_TRUE(at_line_start);
  escape_markdown(out, " c", at_line_start);
  EXPECT_EQ(out, "a b\n\u00a0c");
}

// Ranges are byte offsets with the end left out: "pay the " is 8 bytes and "invoice" 7, hence {8,
// 15}. In "x é y" the é takes bytes 2 and 3, so a range from 3 starts inside it and is skipped,
// while {2, 4} covers it whole.
TEST(CardMarkup, MatchesAreColouredExceptLineBreaksAndBlanksAndBadRangesAreSkipped) {
  const std::string font = "<font color=\"#fbbf24\">**";
  struct Case {
    const char* text;
    std::vector<v2uvad::HighlightRange> ranges;
    size_t start;
    std::string want;
  };
  // The third value is the byte at which the snippet starts. If it is above 0, an ellipsis stands
  // for what was left out, and a range that begins earlier is cut: {0, 5} from byte 2 colours "e
  // t".
  const Case cases[] = {
      {"pay the invoice.", {{8, 15}}, 0, "pay the " + font + "invoice**</font>\\."},
      {"a\nb", {{0, 3}}, 0, "a\nb"},             // spans a line break
      {"a   b", {{1, 4}}, 0, "a   b"},           // only blanks
      {"x é y", {{3, 4}, {2, 4}}, 0, "x " + font + "é**</font> y"},  // inside a character: left out
      {"abc", {{1, 9}}, 0, "a" + font + "bc**</font>"},             // cut at the end
      {"abc", {{5, 9}}, 0, "abc"},                                  // past the end
      {"one two", {{4, 7}}, 4, "\u2026" + font + "two**</font>"},
      {"one two", {{0, 5}}, 2, "\u2026" + font + "e t**</font>wo"},  // begins before the snippet
      {"a*b", {{0, 1}, {2, 3}}, 0, font + "a**</font>\\*" + font + "b**</font>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(highlight_markup(c.text, c.ranges, c.start, "#fbbf24"), c.want) << c.text;
  }
}

TEST(CardMarkup, SnippetStartsNearALateMatch) {
  std::string long_line;
  // Each word with its blank is 6 bytes, so the line has a blank at every offset that leaves 5
  // when divided by 6, and "needle" starts at 360.
  for (int i = 0; i < 60; ++i) long_line += "word" + std::to_string(i % 10) + " ";  // 360 bytes
  long_line += "needle and more";
  const size_t at = long_line.find("needle");
  struct Case {
    std::string text;
    uint32_t match;
    size_t want;
  };
  // Where a match is far along its line, the start goes back 40 bytes and then on to the next
  // word. For "needle" at 360 that is 320, the next blank is at 323, and the snippet starts at
  // 324. In the fourth case the line begins at 201, only 11 bytes before the match, so the line's
  // start is used.
  const Case cases[] = {
      {long_line, 10, 0},
      {long_line, 159, 0},
      {long_line, uint32_t(at), long_line.find(' ', at - 40) + 1},
      {std::string(200, 'x') + "\nshort line needle", 212, 201},  // its line starts close enough
      {std::string(500, 'x'), 400, 360},                          // no blank: 40 bytes before
      {"short", 900, 0},                                          // beyond the text
  };
  for (const Case& c : cases) {
    const v2uvad::HighlightRange range{c.match, c.match + 1};
    EXPECT_EQ(snippet_start(c.text, std::span(&range, 1)), c.want) << c.match;
  }
  // Never inside a character.
  std::string wide;
  // Each é is two bytes, so characters begin at even offsets. There is no blank to move to, and
  // 180 - 40 = 140 is the start of a character.
  for (int i = 0; i < 100; ++i) wide += "é";
  const v2uvad::HighlightRange range{180, 182};
  EXPECT_EQ(snippet_start(wide, std::span(&range, 1)), 140u);
  // The span is empty, so nothing is coloured; the ellipsis comes from the start offset of 300
  // alone.
  const std::string markup = highlight_markup(long_line, std::span(&range, 0), 300, "#b45309");
  EXPECT_TRUE(markup.starts_with("\u2026"));
}

TEST_F(CardModel, RowsCarryTheTextsOfTheirKind) {
  struct Case {
    const char* name;
    CardRecord record;
    CardRow want;  // the fields checked; the rest as a default row
  };
  auto files = record(ClipKind::Files, "");
  // Five paths are given but the count says 7, which makes the "+ 2 more". The name is the part
  // after the last slash of either sort; a separator at the very end is ignored, so the folder
  // still shows as "photos".
  files.files = {"C:\\docs\\a.txt", "C:\\docs\\photos\\", "/home/x/b.md", "c", "d/e"};
  files.file_count = 7;
  auto one_file = record(ClipKind::Files, "");
  one_file.files = {"C:\\one.txt"};
  one_file.file_count = 1;
  auto image = record(ClipKind::Image, "");
  image.size = {{1920, 1080}};
  auto code = record(ClipKind::RichText, "fn main() {}\n");
  code.is_code = true;
  code.char_count = 1234;
  code.line_count = 3;
  code.app_name = "visual Studio";
  // The blanks belong to the clip and are counted, giving "10 characters", but the shown value is
  // written anew from the parsed colour as "#10B981".
  auto colour = record(ClipKind::Color, "  #10b981 ");
  colour.color = v2uvad::Color{0x10, 0xb9, 0x81};
  auto no_colour = record(ClipKind::Color, "teal-ish");
  auto link = record(ClipKind::Link, " https://Docs.Example.com/x ");

  // Only the rich text band is dark enough for white text.
  const auto want = [](int kind, const char* badge, uint32_t kind_rgb, const char* detail, const char* initial) {
    // The row's index, the first whole card and the selected index are all 0, so each expected row
    // has shortcut "1" and is selected. Most records have no app name, and their initial then
    // comes from the badge.
    CardRow r;
    r.kind = kind;
    r.badge = badge;
    r.kind_colour = Colour::rgb(kind_rgb);
    r.band_text = Colour::rgb(kind_rgb == 0x2563eb ? 0xffffff : 0x000000);
    r.detail = detail;
    r.initial = initial;
    r.age = "2 min ago";
    r.shortcut = "1";
    r.selected = true;
    r.pinboard_colour = Colour{0, 0, 0, 255};
    return r;
  };
  std::vector<Case> cases;
  {
    CardRow w = want(0, "Text", 0x3b82f6, "5 characters", "T");
    w.preview = "hello";
    cases.push_back({"text", record(ClipKind::Text), w});
  }
  {
    // Code keeps kind 0 with its own badge and a monospace font. The initial is upper-cased from
    // the app name, but the name itself is shown as recorded.
    CardRow w = want(0, "Code", 0x2563eb, "1,234 characters \u00b7 3 lines", "V");
    w.preview = "fn main() {}\n";
    w.monospace = true;
    w.app_name = "visual Studio";
    cases.push_back({"code", code, w});
  }
  cases.push_back({"image", image, want(1, "Image", 0xef4444, "1920 \u00d7 1080", "I")});
  cases.push_back({"image without size", record(ClipKind::Image, ""), want(1, "Image", 0xef4444, "Image", "I")});
  {
    CardRow w = want(2, "Files", 0x10b981, "7 files", "F");
    w.file_text = "a.txt\nphotos\nb.md\nc\ne\n+ 2 more";
    cases.push_back({"files", files, w});
  }
  {
    CardRow w = want(2, "File", 0x10b981, "1 file", "F");
    w.file_text = "one.txt";
    cases.push_back({"one file", one_file, w});
  }
  {
    CardRow w = want(3, "Link", 0x8b5cf6, "Ctrl+O opens it", "L");
    w.link_text = "https://Docs.Example.com/x";
    w.link_host = "docs.example.com";
    cases.push_back({"link", link, w});
  }
  {
    CardRow w = want(4, "Color", 0xf59e0b, "10 characters", "C");
    w.colour_text = "#10B981";
    w.clip_colour = Colour::rgb(0x10b981);
    cases.push_back({"colour", colour, w});
  }
  {
    // A colour clip that could not be parsed shows its own text in upper case over a mid grey.
    CardRow w = want(4, "Color", 0xf59e0b, "8 characters", "C");
    w.colour_text = "TEAL-ISH";
    w.clip_colour = Colour{128, 128, 128, 255};
    cases.push_back({"unparsed colour", no_colour, w});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(row_of(c.record), c.want) << c.name;
  }
}

TEST_F(CardModel, HeaderFieldsFollowTheRecordAndTheState) {
  auto pinboard = store_->create_pinboard("Work", v2uvad::Color{0xec, 0x48, 0x99});
  ASSERT_TRUE(pinboard.has_value());
  // A row finds its pinboard in the state's list, not in the store, so the list has to be read
  // again after the pinboard is created.
  state_.pinboards = *store_->list_pinboards();
  CardRecord r = record(ClipKind::Text);
  r.app_name = "";
  r.title = "Invoice";
  r.pinboard_id = *pinboard;
  r.last_used_at = NOW - 86'400'000;
  state_.selected = 4;
  state_.scroll_x = 300;
  // Card 3 with card 2 as the first whole one has number 3 - 2 + 1 = 2, and its x is 3 × 234 - 300
  // = 402.
  CardRow row = row_of(r, 3, 2);
  EXPECT_EQ(row.initial, "T") << "an empty name gives the badge's initial";
  EXPECT_EQ(row.title, "Invoice");
  EXPECT_TRUE(row.pinned);
  EXPECT_EQ(row.pinboard_colour, Colour::rgb(0xec4899));
  EXPECT_EQ(row.age, "Yesterday");
  EXPECT_EQ(row.shortcut, "2");
  EXPECT_FALSE(row.selected);
  EXPECT_FLOAT_EQ(row.x, 3 * 234 - 300);
  EXPECT_TRUE(row_of(r, 4, 2).selected);
  // Numbers run from 1 to 9: card 10 is the ninth from card 2 and card 11 would be the tenth, so
  // it gets none. A card before the first whole one gets none either.
  EXPECT_EQ(row_of(r, 10, 2).shortcut, "9");
  EXPECT_EQ(row_of(r, 11, 2).shortcut, "");
  EXPECT_EQ(row_of(r, 1, 2).shortcut, "");
  // A pinboard the window does not list (deleted meanwhile) is no pin.
  r.pinboard_id = *pinboard + 100;
  EXPECT_FALSE(row_of(r).pinned);
  EXPECT_EQ(row_of(r).pinboard_colour, (Colour{0, 0, 0, 255}));
}

TEST_F(CardModel, MatchesGiveMarkupInTheThemesColour) {
  CardRecord text = record(ClipKind::Text, "send the invoice");
  text.highlights = {{9, 16}};
  CardRow row = row_of(text);
  EXPECT_TRUE(row.has_markup);
  // The text goes either into the plain preview or into the markup, so the card does not show it
  // twice.
  EXPECT_EQ(row.preview, "");
  EXPECT_EQ(row.preview_markup, "send the <font color=\"#fbbf24\">**invoice**</font>");
  state_.dark = false;
  EXPECT_EQ(row_of(text).preview_markup, "send the <font color=\"#b45309\">**invoice**</font>");

  // A link is highlighted whole, untrimmed, from its start.
  CardRecord link = record(ClipKind::Link, " https://example.com");
  // The offsets count the leading blank: "example" begins at byte 9 of the untrimmed link.
  // Trimming before the markup is made would move the colour one character to the right, so the
  // blank stays there as a no-break space, while link_text is trimmed.
  link.highlights = {{9, 16}};
  row = row_of(link);
  EXPECT_TRUE(row.has_markup);
  EXPECT_EQ(row.link_text, "https://example.com");
  EXPECT_EQ(row.preview_markup, "\u00a0https\\:\\/\\/<font color=\"#b45309\">**example**</font>\\.com");
}

TEST_F(CardModel, TheVisibleCardsAreBuiltAndNumberedFromTheFirstWholeOne) {
  state_.result_ids = add_texts(20);
  state_.total_clips = 20;
  state_.scroll_x = 300;
  rebuild_cards(state_);
  // 300 … 1500 covers cards 1 to 6; card 1 is cut, card 2 is the first whole.
  ASSERT_EQ(cards().size(), 6u);
  // The list begins with the first card in view, not with card 0, so cards()[0] is result 1, "clip
  // number 18", partly off the left edge.
  EXPECT_FLOAT_EQ(cards()[0].x, 234 - 300);
  EXPECT_EQ(cards()[0].preview, "clip number 18");
  EXPECT_EQ(cards()[0].shortcut, "");
  for (size_t slot = 1; slot < 6; ++slot) EXPECT_EQ(cards()[slot].shortcut, std::to_string(slot)) << slot;
  EXPECT_EQ(strip().get(TextProperty::CountText), "20 of 20 clips");

  // Less room: the model shrinks from its end.
  state_.strip_width = 400;
  rebuild_cards(state_);
  ASSERT_EQ(cards().size(), 2u);
  EXPECT_EQ(cards()[1].preview, "clip number 17");

  // Scrolled past the end: clamped to the last card's right edge.
  state_.scroll_x = 1e9f;
  rebuild_cards(state_);
  // The last card has no gap after it: 20 × 234 - 14 = 4666 is its right edge, and less the width
  // of 400 the furthest scroll is 4266. The clamped value is written back to the state.
  EXPECT_FLOAT_EQ(state_.scroll_x, 20 * 234 - 14 - 400);
  EXPECT_EQ(cards().back().preview, "clip number 0");
  // A card exactly at the left edge counts as whole (half a pixel of slack).
  state_.scroll_x = 234 * 3 + 0.4f;
  rebuild_cards(state_);
  EXPECT_EQ(cards()[0].shortcut, "1");
}

TEST_F(CardModel, RecordsAreLoadedOnceAndReusedWhileScrolling) {
  state_.result_ids = add_texts(12);
  rebuild_cards(state_);
  // At scroll 0 six cards are in view, and only their records are loaded, not all twelve.
  ASSERT_EQ(state_.card_cache.size(), 6u);
  // Change a cached record: a rebuild takes the cache's, not the store's.
  state_.card_cache.at(state_.result_ids[0]).preview = "cached";
  // Moves on by six cards to show 6 to 11. The cache grows to twelve because records that leave
  // the view are kept.
  state_.scroll_x = 234 * 6;
  rebuild_cards(state_);
  EXPECT_EQ(state_.card_cache.size(), 12u);
  state_.scroll_x = 0;
  rebuild_cards(state_);
  EXPECT_EQ(cards()[0].preview, "cached");
}

TEST_F(CardModel, VanishedClipsLeaveTheListsTheSelectionStaysOnItsClip) {
  std::vector<int64_t> ids = add_texts(30);
  std::reverse(ids.begin(), ids.end());  // oldest first: retention takes the listed cards
  state_.result_ids = ids;
  state_.recent_ids = ids;
  state_.total_clips = 30;
  state_.selected = 4;  // "clip number 4"
  // Clip i is dated NOW - 10,000,000 + i, so this limit takes clips 0 and 1 and leaves clip 2,
  // which lies exactly on it.
  ASSERT_EQ(store_->expire_clips(NOW - 10'000'000 + 2).value_or(0), 2u);
  rebuild_cards(state_);
  ASSERT_EQ(state_.result_ids.size(), 28u);
  EXPECT_EQ(state_.result_ids[0], ids[2]);
  EXPECT_EQ(state_.recent_ids, state_.result_ids);
  // The selection is an index, so with two clips gone before it, it must drop from 4 to 2 to stay
  // on "clip number 4".
  EXPECT_EQ(state_.selected, 2u);
  EXPECT_EQ(state_.total_clips, 28u);
  EXPECT_EQ(strip().get(TextProperty::CountText), "28 of 28 clips");
  ASSERT_EQ(cards().size(), 6u);
  for (const CardRow& row : cards()) EXPECT_FALSE(row.badge.empty()) << "no blank card";
  EXPECT_TRUE(cards()[2].selected);
  EXPECT_EQ(cards()[2].preview, "clip number 4");

  // The whole window gone, seen by the next search's first rebuild: the
  // cards after it move in and are loaded.
  ASSERT_EQ(store_->expire_clips(NOW - 10'000'000 + 12).value_or(0), 10u);
  // A new search starts with an empty cache. Records still cached would be reused, and the rebuild
  // would not notice that their clips are gone.
  state_.card_cache.clear();
  rebuild_cards(state_);
  EXPECT_EQ(state_.result_ids.size(), 18u);
  // Clips 2 to 11 went, the selected clip 4 among them. Clip 12 is the next one left and now has
  // index 0.
  EXPECT_EQ(state_.selected, 0u) << "its clip went: the next one";
  EXPECT_EQ(cards()[0].preview, "clip number 12");
  for (const CardRow& row : cards()) EXPECT_FALSE(row.badge.empty());
}

TEST_F(CardModel, TheNextPageIsAskedForFortyCardsBeforeTheEndOnceAtATime) {
  const std::vector<int64_t> ids = add_texts(43);
  // The thread is there so that a request can be sent; its answers are dropped, and the test looks
  // only at what the rebuild writes to the state.
  state_.search = std::make_unique<SearchThread>(store_, [](v2uvad::SearchResponse) {});
  state_.strip_width = 400;  // cards 0 and 1: end = 2
  // With two cards in view, 42 results leave 42 - 2 = 40 beyond them, which asks for more; 43
  // leave 41, which does not yet.
  for (const auto& [listed, asks] : {std::pair{42, true}, std::pair{43, false}}) {
    SCOPED_TRACE(listed);
    state_.result_ids.assign(ids.begin(), ids.begin() + listed);
    state_.has_more = true;
    state_.loading_more = false;
    state_.search_offset = 0;
    const uint64_t generation = state_.search_generation;
    rebuild_cards(state_);
    // A request shows in three places: the flag that holds back further ones, the offset where the
    // next page starts, which is the number already listed, and a new generation.
    EXPECT_EQ(state_.loading_more, asks);
    EXPECT_EQ(state_.search_offset, asks ? uint64_t(listed) : 0);
    EXPECT_EQ(state_.search_generation != generation, asks);
  }
  state_.result_ids.assign(ids.begin(), ids.begin() + 42);
  state_.loading_more = true;
  const uint64_t generation = state_.search_generation;
  rebuild_cards(state_);
  EXPECT_EQ(state_.search_generation, generation) << "one request at a time";
  // Without a search thread the request is dropped.
  state_.search.reset();
  state_.loading_more = false;
  rebuild_cards(state_);
  EXPECT_FALSE(state_.loading_more);
  // The plus sign says that more results exist than are listed. The total is 0 because this test
  // leaves total_clips unset.
  EXPECT_EQ(strip().get(TextProperty::CountText), "42+ of 0 clips");
}

TEST_F(CardModel, EmptyTextsFollowTheFiltersInOrder) {
  struct Case {
    const char* query;
    bool pinboard;
    unsigned kind, date;
    bool app;
    const char* text;
  };
  // A query that is not blank decides first, whatever the filters are. Then comes a pinboard with
  // no other filter, then any filter at all, then the text for an empty history. Blanks around the
  // query are trimmed, including U+3000 and U+00A0, so a query made of blanks counts as none.
  const Case cases[] = {
      {"", false, 0, 0, false, "Nothing copied yet. Copy something and it shows up here."},
      {"   ", false, 0, 0, false, "Nothing copied yet. Copy something and it shows up here."},
      {"\u3000\u00a0", false, 0, 0, false, "Nothing copied yet. Copy something and it shows up here."},
      {"  tax form ", false, 0, 0, false, "Nothing matches \u201ctax form\u201d"},
      {"\u3000tax\u00a0", false, 0, 0, false, "Nothing matches \u201ctax\u201d"},
      {"tax", true, 0, 0, false, "Nothing matches \u201ctax\u201d"},
      {"tax", false, 2, 1, true, "Nothing matches \u201ctax\u201d"},
      {"", true, 0, 0, false, "This pinboard is empty. Press Ctrl+P on a card to pin it here."},
      {"", true, 1, 0, false, "No clips match these filters."},
      {"", true, 0, 0, true, "No clips match these filters."},
      {"", false, 3, 0, false, "No clips match these filters."},
      {"", false, 0, 2, false, "No clips match these filters."},
      {"", false, 0, 0, true, "No clips match these filters."},
  };
  for (const Case& c : cases) {
    state_.query = c.query;
    // Only whether a pinboard is chosen matters for the text, so the id need not belong to one in
    // the store.
    state_.selected_pinboard = c.pinboard ? std::optional<int64_t>(1) : std::nullopt;
    state_.kind_filter = c.kind;
    state_.date_filter = c.date;
    state_.app_filter = c.app ? std::optional<std::string>("code.exe") : std::nullopt;
    rebuild_cards(state_);
    EXPECT_EQ(strip().get(TextProperty::EmptyText), c.text) << c.query << c.pinboard << c.kind << c.date << c.app;
  }
}

TEST_F(CardModel, HiddenStripBuildsNothingAndTheTraceNamesTheNumberedCards) {
  state_.result_ids = add_texts(5);
  state_.visible = false;
  // A rebuild while hidden loads no records either, so the rename below is seen when the cards are
  // first loaded.
  rebuild_cards(state_);
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(state_.card_cache.empty());

  state_.visible = true;
  state_.strip_width = 500;
  state_.scroll_x = 100;
  ASSERT_TRUE(store_->rename_clip(state_.result_ids[1], std::string_view("named")).has_value());
  testing::internal::CaptureStderr();
  roziv::ui::set_perf_trace(true);
  rebuild_cards(state_);
  roziv::ui::set_perf_trace(false);
  const std::string trace = testing::internal::GetCapturedStderr();
  const auto& ids = state_.result_ids;
  // The view runs from 100 to 600: card 0 is cut at the left, card 1 starts at 234 - 100 = 134 and
  // is the first whole one, and card 2 runs past the right edge but is still numbered. That makes
  // three slots out of five results.
  const std::string want = "first=0 x0=-100 numbered=1 xn=134 slots=3 n=5 badged=" + std::to_string(ids[1]) + "," +
                           std::to_string(ids[2]) + " titled=" + std::to_string(ids[1]) + "\n";
  // The counter value after "qpc=" differs from run to run, so only the text before it and the end
  // of the line are compared.
  EXPECT_NE(trace.find("Q2PERF cards qpc="), std::string::npos) << trace;
  EXPECT_TRUE(trace.ends_with(want)) << trace;
}

}  // namespace

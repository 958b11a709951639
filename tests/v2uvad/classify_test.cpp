/*
 * Checks how copied content is sorted into kinds, from the single text tests up to the choice for
 * a whole capture. `parse_color`, `is_link` and `detect_code` are each fed tables of texts close
 * to the border between yes and no. `clip_kind` is then tested for precedence: text that is not
 * blank decides first, as colour, link, rich text or plain text in that order, then an image, then
 * files. It is called both with a small set of flags and with a real capture, and the two must
 * follow the same order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "v2uvad/clip/classify.h"

namespace v2uvad {
namespace {

// Surrounding whitespace goes first, Unicode spaces such as U+3000 included, then at most one "#";
// exactly six hex digits must remain. Without the "#" at least one of them has to be a letter, so
// "12345a" is a colour and "123456" is not, while "#123456" is.
TEST(ParseColor, ReadsSixHexDigitsWithOrWithoutHash) {
  struct Case {
    std::string text;
    std::optional<Color> want;
  };
  // Some literals are split in two because a C++ hex escape takes in every hex digit that follows:
  // joined, "\x91" and "23456" would be read as one escape.
  const Case cases[] = {
      {"1A2B3C", Color{0x1A, 0x2B, 0x3C}},
      {"#1a2B3c", Color{0x1A, 0x2B, 0x3C}},
      {"  #ff8000\r\n", Color{0xFF, 0x80, 0x00}},
      {"\u3000abcdef\u00a0", Color{0xAB, 0xCD, 0xEF}},
      {"#123456", Color{0x12, 0x34, 0x56}},
      {"123456", std::nullopt},       // a number, not a colour
      {"12345a", Color{0x12, 0x34, 0x5A}},
      {"#abc", std::nullopt},
      {"#1234567", std::nullopt},
      {"1234567", std::nullopt},
      {"##12345", std::nullopt},      // only one "#" is dropped
      {"##123456", std::nullopt},
      {"#12g456", std::nullopt},
      {"#12 456", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"#\xEF\xBC\x91" "23456", std::nullopt},  // a fullwidth digit is no hex digit
      {"\xC3\xA9" "bcdef", std::nullopt},        // six bytes but not six digits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << c.text;
}

TEST(IsLink, AcceptsOneAddressOfTheKnownSchemes) {
  struct Case {
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"http://", false},
      {"http:///", false},
      {"http://example.com", true},
      {"HTTP://Example.com", true},
      {"HtTpS://x", true},
      {"https://[::1]:8080/", true},
      {"https://9gag.com", true},
      {"https://\xC3\xA9t\xC3\xA9.fr", true},  // Unicode letter first
      {"https://-bad", false},
      {"ftp://files.example.org/a", true},
      {"FTP://", false},
      {"mailto:someone", false},
      {"mailto:someone@example.org", true},
      {"MAILTO:@", true},
      {"www.", false},
      {"www.example", false},
      {"www.example.com", true},
      {"WWW.a.b", true},
      {"example.com", false},
      {"file:///etc/passwd", false},
      {"  https://example.com\r\n", true},
      {"https://example.com/a b", false},
      {"https://example.com/a\nb", false},
      {"https://example.com/a\u00a0b", false},
      {"https://example.com/a\u2028b", false},
      {"", false},
      {" \t ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_link(c.text), c.want) << c.text;
}

TEST(IsLink, RejectsMoreThan8192BytesAfterTrimming) {
  std::string at_limit = "https://a" + std::string(8192 - 9, 'b');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_TRUE(is_link(at_limit));
  // Three bytes of whitespace make this 8,195 bytes long, which passes only because the length is
  // measured after trimming.
  EXPECT_TRUE(is_link("  " + at_limit + "\n"));
  EXPECT_FALSE(is_link(at_limit + "c"));
}

// A line can give several signals: a keyword at its start, a typical ending, an operator, an
// indent. One signal on a lone line is too few, but "let x = 1;" gives two, keyword and ending,
// and passes. Signals are weighed against the lines that are not blank, so the plain lines in some
// cases are there to dilute the count and show that repeated operators or keywords on one line add
// only one signal.
TEST(DetectCode, CountsSignalsAgainstNonBlankLines) {
  struct Case {
    const char* why;
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"blank lines only", " \n\t\r\n\n", false},
      {"lone line with only an ending", "hello world;", false},
      {"lone line with keyword and ending", "let x = 1;", true},
      {"lone line with keyword and operator", "return a == b", true},
      {"one of two lines ends with ;", "first;\nsecond", false},
      {"both lines end with ;", "first;\nsecond;", true},
      {"blank lines do not dilute", "first;\n\n   \n\nsecond;\n", true},
      {"CRLF endings are removed", "a {\r\nb }\r\n", true},
      {"lone CR at the end", "a;\r\nb;\r", true},
      {"ending ignores trailing whitespace", "a,  \nb):\t\n", true},
      {"tab indent", "\tx\n\ty\n", true},
      {"four-space indent", "    x\n    y\n", true},
      {"three-space indent", "   x\n   y\n", false},
      {"SELECT in capitals", "SELECT * FROM t\nSELECT 1\n", true},
      {"select in lower case", "select * from t\nselect 1\n", false},
      {"keyword needs its trailing space", "fn\nfn\n", false},
      {"keyword after leading space", "  def f():\n  def g():\n", true},  // keyword and "):"
      {"dollar start", "$x\n$y\n", true},
      {"include", "#include <a>\n#include <b>\n", true},
      {"arrow operator", "a -> b\nc => d\n", true},
      {"scope operator", "std::x\nstd::y\n", true},
      {"several operators count once", "a == b && c\nplain\nplain\n", false},
      {"several keywords count once", "from import x\nplain\nplain\n", false},
      {"prose", "Dear team,\nthe meeting moved to Friday.\nThanks\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_code(c.text), c.want) << c.why;
}

// The limit counts characters, not bytes. The "é" ending each prose line makes the two differ: 39
// lines are 3,900 characters but 3,939 bytes. A limit of 4,000 bytes would leave room for only
// eight whole code lines of the 14.
TEST(DetectCode, ReadsOnlyTheFirst4000Characters) {
  // Lines of 100 characters (101 bytes): prose that carries no signal.
  auto prose = [](int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += std::string(98, 'a') + "\xC3\xA9\n";
    return out;
  };
  std::string code;
  for (int i = 0; i < 14; ++i) code += "let a;\n";  // 98 characters, two signals a line

  // 3,998 characters in all, but 4,037 bytes: every code line is in the sample.
  EXPECT_TRUE(detect_code(prose(39) + code));
  // 4,000 characters of prose first: the code is never seen.
  EXPECT_FALSE(detect_code(prose(40) + code + code + code));
}

TEST(DetectCode, IllFormedUtf8IsReadSafely) {
  EXPECT_FALSE(detect_code(std::string("\xFF\xFE\x80\xC3", 4)));
  using namespace std::string_view_literals;
  // Only the keyword is left as a signal here, and one is too few for a lone line.
  EXPECT_FALSE(detect_code("let \xFF = 1;\xE2\x80"sv));  // the cut sequence hides the ";"
  // With the cut sequence moved to a line of its own, the first line ends in ";" again and gives
  // two signals.
  EXPECT_TRUE(detect_code("let \xFF = 1;\n\xE2\x80"sv));
}

// Fields left out of an input keep their defaults, which stand for no such format, so each case
// names just the formats it is about. Blank text counts as no text, and HTML or RTF beside it
// cannot make a clip: without an image or a file the result is none.
TEST(ClipKind, FollowsTextThenImageThenFiles) {
  struct Case {
    const char* why;
    KindInput in;
    std::optional<ClipKind> want;
  };
  const Case cases[] = {
      {"plain text", {.text = "hello"}, ClipKind::Text},
      {"text with html", {.text = "hello", .has_html = true}, ClipKind::RichText},
      {"text with rtf", {.text = "hello", .has_rtf = true}, ClipKind::RichText},
      {"colour beats html", {.text = "#336699", .has_html = true}, ClipKind::Color},
      {"link beats rtf", {.text = "https://example.com", .has_rtf = true}, ClipKind::Link},
      {"colour before link", {.text = " 1a2b3c "}, ClipKind::Color},
      {"text beats image and files", {.text = "x", .has_image = true, .file_count = 2}, ClipKind::Text},
      {"blank text with image", {.text = " \r\n ", .has_image = true, .file_count = 1}, ClipKind::Image},
      {"blank text with files", {.text = "\u3000\n", .file_count = 1}, ClipKind::Files},
      {"blank text with empty file list", {.text = "  \n"}, std::nullopt},
      {"blank text with html only", {.text = " ", .has_html = true}, std::nullopt},
      {"no text, image", {.text = std::nullopt, .has_image = true}, ClipKind::Image},
      {"no text, files", {.text = std::nullopt, .file_count = 3}, ClipKind::Files},
      {"empty text", {.text = "", .file_count = 1}, ClipKind::Files},
      {"nothing", {.text = std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_kind(c.in), c.want) << c.why;
}

// One capture is built up step by step and nothing is taken away again, so each new field has to
// win over those already set, or, like the blank text, leave the result as it was.
TEST(ClipKind, ReadsTheFieldsOfACapture) {
  CapturedClip clip;
  EXPECT_EQ(clip_kind(clip), std::nullopt);
  clip.files = std::vector<std::string>{};
  EXPECT_EQ(clip_kind(clip), std::nullopt);  // an empty file list holds no path
  clip.files->push_back("C:\\a.txt");
  EXPECT_EQ(clip_kind(clip), ClipKind::Files);
  // Four bytes are no complete picture; that the image is present is enough to decide the kind.
  clip.image = ClipImage{ClipImage::Png{{0x89, 'P', 'N', 'G'}}};
  EXPECT_EQ(clip_kind(clip), ClipKind::Image);
  clip.text = "\n \n";
  EXPECT_EQ(clip_kind(clip), ClipKind::Image);
  clip.text = "words";
  EXPECT_EQ(clip_kind(clip), ClipKind::Text);
  clip.rtf = std::vector<uint8_t>{};  // empty, still present
  EXPECT_EQ(clip_kind(clip), ClipKind::RichText);
  // RTF and HTML are both present by now, and the colour still comes before them.
  clip.text = "#000000";
  clip.html = "";
  EXPECT_EQ(clip_kind(clip), ClipKind::Color);
}

}  // namespace
}  // namespace v2uvad

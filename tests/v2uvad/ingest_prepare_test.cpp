/*
 * Checks the steps between a raw capture and a stored clip without opening a store. A capture goes
 * through prepare_clip, which settles on one kind, drops the parts that kind does not use and
 * hashes the content. The prepared clip then feeds derive_new_clip_fields, which works out
 * preview, counts and index text, or the payload writer, which puts large parts into blob files.
 * The hash depends on content alone, so the same content arriving in another format can be
 * recognised.
 */
#include "v2uvad/clip/ingest_prepare.h"
#include "v2uvad/text/utf8.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace v2uvad {
namespace {

// Deterministic pixels, so two calls with one size give equal images. Alpha varies as well: pixel
// 0 is 0, 7, 14, 21. Values wrap at 256, and byte 13 is 91 + 1 = 92.
RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{4} * w * h);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return img;
}

// The capture time is positive, so prepare_clip keeps it instead of using its own time argument.
CapturedClip text_clip(std::string text) {
  CapturedClip c;
  c.text = std::move(text);
  c.captured_at = 1'700'000'000'000;
  return c;
}

// For clips that must yield something: the outer layer is success or error, the inner one is empty
// when there is nothing to store. Tests of those two outcomes call prepare_clip directly. The 42
// stands in for the current time.
PreparedClip prepared(CapturedClip clip) {
  auto p = prepare_clip(std::move(clip), 42);
  EXPECT_TRUE(p.has_value() && p->has_value());
  return std::move(**p);
}

TEST(IngestPrepare, HashIsTagAndCanonicalContent) {
  EXPECT_EQ(text_content_hash("hello"), blake3("Thello"));
  std::vector<std::string> paths{"C:\\a.txt", "C:\\b.txt"};
  EXPECT_EQ(files_content_hash(paths), blake3("FC:\\a.txt\nC:\\b.txt"));

  // The image hash covers the tag, then width and height as four little-endian bytes each, then
  // the raw pixels. The explicit length 8 matters, because the literal would otherwise end at its
  // first zero byte.
  RgbaImage img = gradient(2, 1);
  std::string bytes = "I";
  bytes += std::string("\x02\x00\x00\x00\x01\x00\x00\x00", 8);
  bytes.append(img.pixels.begin(), img.pixels.end());
  EXPECT_EQ(image_content_hash(img), blake3(bytes));
}

TEST(IngestPrepare, HtmlAppAndTimeDoNotEnterTheHash) {
  CapturedClip plain = text_clip("same words");
  CapturedClip rich = text_clip("same words");
  rich.html = "<b>same words</b>";
  rich.rtf = std::vector<uint8_t>{'{', '}'};
  rich.app = CapturedApp{"C:\\x.exe", "X"};
  rich.captured_at = 5;
  PreparedClip a = prepared(std::move(plain));
  PreparedClip b = prepared(std::move(rich));
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.kind, ClipKind::Text);
  EXPECT_EQ(b.kind, ClipKind::RichText);
}

// Blankness is judged by ignoring whitespace, but the hash is taken over the untrimmed text, and
// over file paths in their given order.
TEST(IngestPrepare, WhitespaceAndOrderMakeDifferentContent) {
  EXPECT_NE(prepared(text_clip("abc")).hash, prepared(text_clip(" abc")).hash);
  EXPECT_NE(prepared(text_clip("abc")).hash, prepared(text_clip("abc\n")).hash);
  CapturedClip ab, ba;
  ab.files = std::vector<std::string>{"a", "b"};
  ba.files = std::vector<std::string>{"b", "a"};
  EXPECT_NE(prepared(std::move(ab)).hash, prepared(std::move(ba)).hash);
}

// A PNG is decoded before hashing, so only its pixels count. Its original bytes are kept next to
// the decoded image, while a bitmap has no PNG at this stage.
TEST(IngestPrepare, PngAndBitmapOfTheSamePixelsHashAlike) {
  RgbaImage img = gradient(5, 3);
  auto png = encode_png(img);
  ASSERT_TRUE(png.has_value());
  CapturedClip as_png, as_rgba;
  as_png.image = ClipImage{ClipImage::Png{*png}};
  as_rgba.image = ClipImage{img};
  PreparedClip a = prepared(std::move(as_png));
  PreparedClip b = prepared(std::move(as_rgba));
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.kind, ClipKind::Image);
  ASSERT_TRUE(a.png.has_value());
  EXPECT_EQ(*a.png, *png);
  EXPECT_FALSE(b.png.has_value());
  EXPECT_EQ(*a.image, img);
}

// Text that is not blank wins over an image and files. Blank text gives way to the image, and the
// image wins over files. HTML and the source URL survive beside the winner.
TEST(IngestPrepare, KindDecidesWhatIsKept) {
  CapturedClip text = text_clip("words");
  text.image = ClipImage{gradient(1, 1)};
  text.files = std::vector<std::string>{"C:\\f"};
  text.source_url = "https://example.org";
  PreparedClip t = prepared(std::move(text));
  EXPECT_FALSE(t.image.has_value());
  EXPECT_FALSE(t.files.has_value());
  EXPECT_EQ(t.source_url, "https://example.org");

  CapturedClip image = text_clip("  \n ");
  image.image = ClipImage{gradient(1, 1)};
  image.html = "<img>";
  image.files = std::vector<std::string>{"C:\\f"};
  PreparedClip i = prepared(std::move(image));
  EXPECT_EQ(i.kind, ClipKind::Image);
  EXPECT_FALSE(i.text.has_value());
  EXPECT_FALSE(i.files.has_value());
  EXPECT_EQ(i.html, "<img>");

  CapturedClip files = text_clip(" ");
  files.files = std::vector<std::string>{"C:\\f"};
  PreparedClip f = prepared(std::move(files));
  EXPECT_EQ(f.kind, ClipKind::Files);
  EXPECT_FALSE(f.text.has_value());
}

TEST(IngestPrepare, BlankCopyStoresNothing) {
  // Nothing to store is a success with an empty inner value, not an error.
  auto p = prepare_clip(text_clip(" \t\n"), 1);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->has_value());
}

TEST(IngestPrepare, CaptureTimeZeroOrNegativeMeansNow) {
  for (int64_t at : {int64_t{0}, int64_t{-3}}) {
    CapturedClip c = text_clip("x");
    c.captured_at = at;
    EXPECT_EQ(prepared(std::move(c)).captured_at, 42);
  }
  EXPECT_EQ(prepared(text_clip("x")).captured_at, 1'700'000'000'000);
}

TEST(IngestPrepare, UndecodablePngIsAnImageError) {
  CapturedClip c;
  c.image = ClipImage{ClipImage::Png{{0x89, 'P', 'N', 'G', 1, 2, 3}}};
  auto p = prepare_clip(std::move(c), 1);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().kind(), StoreError::Kind::Image);
}

TEST(IngestPrepare, LineAndCharacterCounts) {
  struct Case {
    std::string text;
    int64_t lines;
    int64_t chars;
  };
  // A final line break ends a line without opening another, so "a\n\n" has 2 lines, and empty text
  // still counts as 1. Characters are code points, with one for each undecodable byte here: 16
  // letters, 0xff and 7 breaks make 24.
  const Case cases[] = {
      {"one line", 1, 8},   {"ends\n", 1, 5},      {"a\nb", 2, 3},  {"a\n\n", 2, 3},
      {"\n", 1, 1},         {"", 1, 0},            {"é€😀", 1, 3}, {std::string("\xff\xfe", 2), 1, 2},
      {std::string(20, 'a') + "é" + std::string(9, 'b'), 1, 30},
      {std::string(16, 'a') + "\xff" + std::string(7, '\n'), 7, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_lines(c.text), c.lines) << c.text;
    EXPECT_EQ(count_chars(c.text), c.chars) << c.text;
  }
}

TEST(IngestPrepare, IndexCutBacksOffToACharacterStart) {
  // "€" is three bytes; with two ASCII bytes first, byte 4 is inside one.
  std::string text = "ab€€";
  // The characters start at bytes 0, 1, 2 and 5. A limit of 5 falls exactly on a start, so the
  // first "€" stays whole.
  EXPECT_EQ(cut_at_char_boundary(text, 4), "ab");
  EXPECT_EQ(cut_at_char_boundary(text, 5), "ab€");
  EXPECT_EQ(cut_at_char_boundary(text, 100), text);
  EXPECT_EQ(first_chars("ab€€x", 3), "ab€");
}

TEST(IngestPrepare, NewFieldsOfTextAndFiles) {
  std::string long_text;
  for (int i = 0; i < 700; ++i) long_text += "é";
  // The 700 characters take 1,400 bytes. The preview stops after 600 characters, not bytes, which
  // gives 600 * 2 = 1,200 bytes.
  NewClipFields t = derive_new_clip_fields(prepared(text_clip(long_text)), 65'536);
  EXPECT_EQ(t.preview.size(), 1200u);
  EXPECT_EQ(t.char_count, 700);
  EXPECT_EQ(t.line_count, 1);
  EXPECT_FALSE(t.files_text.has_value());
  EXPECT_EQ(t.file_count, 0);

  CapturedClip files;
  files.files = std::vector<std::string>{"C:\\One.txt", "C:\\Two.txt"};
  NewClipFields f = derive_new_clip_fields(prepared(std::move(files)), 65'536);
  EXPECT_EQ(f.files_text, "C:\\One.txt\nC:\\Two.txt");
  EXPECT_EQ(f.file_count, 2);
  EXPECT_EQ(f.preview, "C:\\One.txt\nC:\\Two.txt");
  // Character and line counts describe clip text only, so they stay 0 for files even though the
  // preview shows two lines.
  EXPECT_EQ(f.char_count, 0);
  EXPECT_EQ(f.line_count, 0);
  EXPECT_EQ(f.index_text, "c:\\one.txt\nc:\\two.txt");

  CapturedClip image;
  image.image = ClipImage{gradient(2, 2)};
  NewClipFields i = derive_new_clip_fields(prepared(std::move(image)), 65'536);
  EXPECT_EQ(i.preview, "");
  EXPECT_EQ(i.index_text, "");
}

TEST(IngestPrepare, MissingBlobIsWrittenAgainFromMemory) {
  test_support::TempDir dir;
  auto blobs = dir.path() / "blobs";
  // Both parts are one byte over their inline limits, which forces each into a blob file.
  CapturedClip c = text_clip(std::string(kInlineTextMax + 1, 'x'));
  c.html = std::string(kInlinePayloadMax + 1, 'h');
  PreparedClip p = prepared(std::move(c));
  auto payloads = write_new_clip_payloads(p, blobs, 480, 360);
  ASSERT_TRUE(payloads.has_value()) << payloads.error().text();
  ASSERT_TRUE(payloads->text_blob && payloads->html_blob);
  EXPECT_EQ(payloads->blob_bytes, int64_t(kInlineTextMax + 1 + kInlinePayloadMax + 1));
  EXPECT_EQ(*payloads->text_blob, blob_name(hash_hex(p.hash), BlobKind::Txt));

  auto text_file = *blob_path(blobs, *payloads->text_blob);
  auto html_file = *blob_path(blobs, *payloads->html_blob);
  // Only the text file is removed. The call must restore it from the prepared clip and leave the
  // HTML file at its full size.
  std::filesystem::remove(text_file);
  ASSERT_TRUE(ensure_blobs_present(p, *payloads, blobs).has_value());
  EXPECT_EQ(std::filesystem::file_size(text_file), kInlineTextMax + 1);
  EXPECT_EQ(std::filesystem::file_size(html_file), kInlinePayloadMax + 1);
}

}  // namespace
}  // namespace v2uvad

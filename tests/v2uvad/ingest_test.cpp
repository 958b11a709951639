/*
 * Runs captures through a real store and compares the places where a clip leaves traces: its
 * database row, the in-memory search index, the blob files and the running blob total in the meta
 * table. Tests call ingest, then read the row over a separate raw connection, the index under its
 * lock, and the payload through the store. A repeated copy must merge into its old row, and row
 * and index must agree afterwards. Tests that delete a clip by hand therefore remove it from both,
 * holding the writer mutex while they do so.
 */
#include "v2uvad/store/ingest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/payload.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/store_fixture.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/utf8.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(size_t{4} * w * h);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
  return img;
}

// On failure the test is marked failed and an empty vector comes back, so the caller can carry on.
std::vector<uint8_t> png_of(const RgbaImage& img) {
  auto png = encode_png(img);
  EXPECT_TRUE(png.has_value());
  return png ? *png : std::vector<uint8_t>{};
}

// The default time of 0 makes the store use its own clock, which the fixture sets to kStartMs.
CapturedClip text_clip(std::string text, int64_t at = 0) {
  CapturedClip c;
  c.text = std::move(text);
  c.captured_at = at;
  return c;
}

// The stored columns a test looks at.
struct Row {
  // Nullable columns are optionals, so a test can tell NULL from an empty string or a zero. Inline
  // RTF has no member here; tests read it through read_payload.
  int64_t seq = 0, created_at = 0, last_used_at = 0, kind = 0;
  std::optional<int64_t> app_id;
  std::optional<std::string> text, text_blob, html, html_blob, rtf_blob, files, image_blob;
  int64_t char_count = 0, line_count = 0, file_count = 0, blob_bytes = 0;
  std::string preview;
  std::optional<int64_t> width, height, thumb_fmt;
  bool has_thumb = false;
};

// Gives each test a store plus helpers that look behind its public interface. The helpers report a
// failed lookup as a test failure and return a fallback value rather than stopping the test.
class IngestTest : public StoreFixture {
 protected:
  // For captures that must be stored or merged: both an error and an empty outcome fail the test.
  // The error text is read only when the first check has failed, since gtest evaluates the
  // streamed message only then.
  IngestOutcome ingest_ok(CapturedClip clip) {
    auto out = store_->ingest(std::move(clip));
    EXPECT_TRUE(out.has_value()) << out.error().text();
    EXPECT_TRUE(out && out->has_value());
    return out && *out ? **out : IngestOutcome{};
  }

  // The query must yield a non-NULL integer. The fallback of -1 cannot pass for a valid count or
  // byte total.
  int64_t scalar(const std::string& sql) {
    auto conn = raw_connection();
    auto v = conn->query_value<int64_t>(sql);
    EXPECT_TRUE(v && *v) << sql;
    return v && *v ? **v : -1;
  }

  // Columns are read by position, so the SELECT list and the numbers below must change together.
  Row row(int64_t id) {
    auto conn = raw_connection();
    auto stmt = conn->prepare(
        "SELECT seq, created_at, last_used_at, kind, app_id, text, text_blob, html, html_blob, rtf_blob, files, "
        "image_blob, char_count, line_count, file_count, blob_bytes, preview, width, height, thumb_fmt, "
        "thumb IS NOT NULL FROM clips WHERE id = ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(id));
    Row r;
    auto has = stmt->step();
    EXPECT_TRUE(has && *has) << "no row " << id;
    if (!has || !*has) return r;
    r.seq = stmt->column<int64_t>(0).value();
    r.created_at = stmt->column<int64_t>(1).value();
    r.last_used_at = stmt->column<int64_t>(2).value();
    r.kind = stmt->column<int64_t>(3).value();
    r.app_id = stmt->column<std::optional<int64_t>>(4).value();
    // Seven nullable string columns sit side by side at positions 5 to 11, in the order of this
    // array. Position 12, char_count, follows directly.
    std::optional<std::string>* texts[] = {&r.text, &r.text_blob, &r.html, &r.html_blob,
                                           &r.rtf_blob, &r.files, &r.image_blob};
    for (int i = 0; i < 7; ++i) *texts[i] = stmt->column<std::optional<std::string>>(5 + i).value();
    r.char_count = stmt->column<int64_t>(12).value();
    r.line_count = stmt->column<int64_t>(13).value();
    r.file_count = stmt->column<int64_t>(14).value();
    r.blob_bytes = stmt->column<int64_t>(15).value();
    r.preview = stmt->column<std::string>(16).value();
    r.width = stmt->column<std::optional<int64_t>>(17).value();
    r.height = stmt->column<std::optional<int64_t>>(18).value();
    r.thumb_fmt = stmt->column<std::optional<int64_t>>(19).value();
    r.has_thumb = stmt->column<int64_t>(20).value() != 0;
    return r;
  }

  int64_t clip_count() { return scalar("SELECT COUNT(*) FROM clips"); }
  // The total the store keeps across clips, as opposed to the blob_bytes of a single row.
  int64_t meta_blob_bytes() { return scalar("SELECT value FROM meta WHERE key = 'blob_bytes'"); }

  // The live index record and text of a clip.
  std::optional<std::pair<ItemRecord, std::string>> indexed(int64_t id) {
    // The record and text are copied while the read lock is held, so the result stays valid after
    // the lock is released. A clip without a live slot gives nullopt.
    auto index = inner().index.read();
    uint32_t slot = index->live_slot(static_cast<uint64_t>(id));
    if (slot == NO_SLOT) return std::nullopt;
    return std::pair{index->items()[slot], std::string(index->text(slot))};
  }

  // A blobs directory that does not exist sets the error code and gives an empty list, which is
  // what a store without blobs should report.
  std::vector<fs::path> blob_files() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(inner().blobs_dir, ec); !ec && it != fs::end(it); ++it) {
      if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
  }
};

// Each case is compared as a whole payload, so a part that should be absent fails the test just as
// a missing one does.
TEST_F(IngestTest, EveryKindRoundTripsThroughReadPayload) {
  RgbaImage img = gradient(40, 30);
  std::vector<uint8_t> png = png_of(img);
  struct Case {
    const char* name;
    CapturedClip clip;
    ClipKind kind;
    ClipPayload expected;
  };
  std::vector<Case> cases;
  {
    Case c{"text", text_clip("plain words\nsecond line"), ClipKind::Text, {}};
    c.expected.text = "plain words\nsecond line";
    cases.push_back(std::move(c));
  }
  {
    Case c{"rich", text_clip("bold words"), ClipKind::RichText, {}};
    c.clip.html = "Version:0.9\r\n<b>bold words</b>";
    // The zero and 0xff bytes show that RTF is handled as binary data: treating it as a C string
    // or as UTF-8 text would lose or alter them.
    c.clip.rtf = std::vector<uint8_t>{'{', '\\', 'r', 't', 'f', '1', '}', 0, 0xff};
    c.expected.text = "bold words";
    c.expected.html = c.clip.html;
    c.expected.rtf = c.clip.rtf;
    cases.push_back(std::move(c));
  }
  {
    Case c{"link", text_clip("https://example.org/a?b=c"), ClipKind::Link, {}};
    c.expected.text = "https://example.org/a?b=c";
    cases.push_back(std::move(c));
  }
  {
    Case c{"color", text_clip("#ff8800"), ClipKind::Color, {}};
    c.expected.text = "#ff8800";
    cases.push_back(std::move(c));
  }
  {
    Case c{"png", {}, ClipKind::Image, {}};
    c.clip.image = ClipImage{ClipImage::Png{png}};
    c.expected.png = png;
    cases.push_back(std::move(c));
  }
  {
    // Other pixels, so it is not merged into the PNG copy.
    RgbaImage other = gradient(30, 40);
    Case c{"rgba", {}, ClipKind::Image, {}};
    c.clip.image = ClipImage{other};
    cases.push_back(std::move(c));
  }
  {
    Case c{"files", {}, ClipKind::Files, {}};
    // The empty middle entry must survive. Paths are stored joined by line breaks, so it becomes
    // two breaks in a row and has to split back into three entries.
    c.clip.files = std::vector<std::string>{"C:\\a.txt", "", "D:\\b c\\d.png"};
    c.expected.files = c.clip.files;
    cases.push_back(std::move(c));
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    IngestOutcome out = ingest_ok(std::move(c.clip));
    EXPECT_EQ(out.kind, IngestOutcome::Kind::Inserted);
    EXPECT_EQ(row(out.id).kind, static_cast<int64_t>(c.kind));
    auto payload = store_->read_payload(out.id);
    ASSERT_TRUE(payload) << payload.error().text();
    // The store encodes a bitmap to PNG itself, so the test checks the decoded pixels rather than
    // exact bytes. Clearing the PNG afterwards lets the common comparison below confirm that the
    // other parts are empty.
    if (std::string(c.name) == "rgba") {
      ASSERT_TRUE(payload->png.has_value());
      auto decoded = decode_png(*payload->png);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(*decoded, gradient(30, 40));
      payload->png.reset();
    }
    EXPECT_EQ(*payload, c.expected);
  }
  EXPECT_EQ(clip_count(), 7);
  // The seven clips above are the only rows, so this id has none. An unknown id is an error here,
  // not an empty payload.
  auto missing = store_->read_payload(999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::not_found(999));
}

// A merge keeps the id and creation time, but moves the last use forward and takes a higher
// sequence number. The index record has to follow, or search would still order the clip by its old
// values.
TEST_F(IngestTest, CopyingTwiceMergesIntoOneRow) {
  IngestOutcome first = ingest_ok(text_clip("copied twice", kStartMs));
  Row before = row(first.id);
  IngestOutcome second = ingest_ok(text_clip("copied twice", kStartMs + 5'000));
  EXPECT_EQ(first.kind, IngestOutcome::Kind::Inserted);
  EXPECT_EQ(second, IngestOutcome::merged(first.id));
  Row after = row(first.id);
  EXPECT_GT(after.seq, before.seq);
  EXPECT_EQ(after.created_at, kStartMs);
  EXPECT_EQ(after.last_used_at, kStartMs + 5'000);
  EXPECT_EQ(clip_count(), 1);
  auto item = indexed(first.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.seq, static_cast<uint32_t>(after.seq));
  EXPECT_EQ(item->first.time, index_time(kStartMs + 5'000));
}

TEST_F(IngestTest, BlankCopyStoresNothing) {
  auto out = store_->ingest(text_clip(" \n\t "));
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(clip_count(), 0);
}

TEST_F(IngestTest, TextOverOneMebibyteGoesToABlobWithFullCountsAndACutIndexText) {
  // Two ASCII bytes, then three-byte characters: byte 65,536 is the last
  // byte of the character that starts at byte 65,534.
  std::string big = "a\n";
  while (big.size() < kInlineTextMax + 1) big += "€";
  // Holds only because the limit minus one divides by three: 2 + 3 * 349,525 = 1,048,577 bytes,
  // one more than a mebibyte.
  ASSERT_EQ(big.size(), kInlineTextMax + 1);

  // Exactly at the limit the text stays in the row and adds nothing to the blob totals; one byte
  // more moves it to a file.
  std::string exact = std::string(kInlineTextMax - 1, 'y') + "z";
  IngestOutcome inline_out = ingest_ok(text_clip(exact));
  Row inline_row = row(inline_out.id);
  EXPECT_EQ(inline_row.text, exact);
  EXPECT_FALSE(inline_row.text_blob);
  EXPECT_EQ(inline_row.blob_bytes, 0);
  EXPECT_EQ(meta_blob_bytes(), 0);

  IngestOutcome blob_out = ingest_ok(text_clip(big));
  Row r = row(blob_out.id);
  EXPECT_FALSE(r.text);
  ASSERT_TRUE(r.text_blob);
  EXPECT_TRUE(r.text_blob->ends_with(".txt"));
  // A text blob takes its name from the clip's content hash, so its name follows from the text
  // alone.
  EXPECT_EQ(*r.text_blob, blob_name(hash_hex(text_content_hash(big)), BlobKind::Txt));
  EXPECT_EQ(r.blob_bytes, int64_t(kInlineTextMax + 1));
  EXPECT_EQ(meta_blob_bytes(), int64_t(kInlineTextMax + 1));
  // Counts cover the full text, not the part that is indexed: "a", the line break and 349,525
  // three-byte characters make 349,527.
  EXPECT_EQ(r.char_count, 2 + int64_t(kInlineTextMax - 1) / 3);
  EXPECT_EQ(r.line_count, 2);
  EXPECT_EQ(r.preview, std::string(first_chars(big, 600)));
  EXPECT_EQ(count_chars(r.preview), 600);

  auto item = indexed(blob_out.id);
  ASSERT_TRUE(item);
  // The index limit of 65,536 bytes would split a character, so the cut moves back to its start at
  // 65,534 before the text is normalized.
  EXPECT_EQ(item->second, normalize(std::string_view(big).substr(0, 65'534)));

  auto payload = store_->read_payload(blob_out.id);
  ASSERT_TRUE(payload) << payload.error().text();
  EXPECT_EQ(payload->text, big);
}

TEST_F(IngestTest, HtmlOverTheInlineLimitGoesToABlobNamedByItsOwnDigest) {
  std::string at_limit(kInlinePayloadMax, 'h');
  std::string over(kInlinePayloadMax + 1, 'h');
  IngestOutcome a = ingest_ok([&] {
    CapturedClip c = text_clip("first");
    c.html = at_limit;
    return c;
  }());
  IngestOutcome b = ingest_ok([&] {
    CapturedClip c = text_clip("second");
    c.html = over;
    return c;
  }());
  Row ra = row(a.id), rb = row(b.id);
  EXPECT_EQ(ra.html, at_limit);
  EXPECT_FALSE(ra.html_blob);
  EXPECT_FALSE(rb.html);
  ASSERT_TRUE(rb.html_blob);
  // HTML is not part of the clip's content hash, so its blob is named by a digest of the HTML
  // bytes themselves. Copies with equal text but different HTML would otherwise compete for one
  // name.
  EXPECT_EQ(*rb.html_blob, blob_name(payload_hex(std::as_bytes(std::span(over))), BlobKind::Html));
  EXPECT_EQ(rb.blob_bytes, int64_t(over.size()));
  // Only the second clip adds to the total, since HTML of exactly kInlinePayloadMax bytes stays in
  // its row.
  EXPECT_EQ(meta_blob_bytes(), int64_t(over.size()));
  EXPECT_EQ(store_->read_payload(b.id)->html, over);
}

TEST_F(IngestTest, PlainThenRichTurnsTextIntoRichTextInRowAndIndex) {
  IngestOutcome plain = ingest_ok(text_clip("same text"));
  EXPECT_EQ(row(plain.id).kind, static_cast<int64_t>(ClipKind::Text));
  CapturedClip rich = text_clip("same text");
  rich.html = "<i>same text</i>";
  rich.source_url = "https://example.org/page";
  // The hash ignores HTML, so the rich copy finds the plain row. The merge fills in the format
  // that row lacks and raises its kind from Text to RichText.
  EXPECT_EQ(ingest_ok(std::move(rich)), IngestOutcome::merged(plain.id));
  Row r = row(plain.id);
  EXPECT_EQ(r.kind, static_cast<int64_t>(ClipKind::RichText));
  EXPECT_EQ(r.html, "<i>same text</i>");
  auto item = indexed(plain.id);
  // The index keeps its own copy of the kind, so the merge must update it there as well.
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.kind, static_cast<uint8_t>(ClipKind::RichText));

  // A later copy with other HTML neither replaces it nor changes the kind.
  CapturedClip again = text_clip("same text");
  again.html = "<u>other</u>";
  ingest_ok(std::move(again));
  EXPECT_EQ(row(plain.id).html, "<i>same text</i>");
  EXPECT_EQ(clip_count(), 1);
}

// Merging only adds formats. A plain copy that arrives later must not strip the RTF or turn the
// clip back into Text.
TEST_F(IngestTest, RichThenPlainKeepsRichText) {
  CapturedClip rich = text_clip("formatted");
  rich.rtf = std::vector<uint8_t>{'{', '}'};
  IngestOutcome first = ingest_ok(std::move(rich));
  EXPECT_EQ(ingest_ok(text_clip("formatted")), IngestOutcome::merged(first.id));
  Row r = row(first.id);
  EXPECT_EQ(r.kind, static_cast<int64_t>(ClipKind::RichText));
  EXPECT_EQ(store_->read_payload(first.id)->rtf, (std::vector<uint8_t>{'{', '}'}));
}

// Gaining HTML changes the kind only when it was plain Text. The merge also writes a blob here, so
// both the row's byte count and the meta total must rise from 0 to the size of the new HTML.
TEST_F(IngestTest, LinkGainingHtmlStaysALink) {
  IngestOutcome link = ingest_ok(text_clip("https://example.org"));
  CapturedClip rich = text_clip("https://example.org");
  rich.html = std::string(kInlinePayloadMax + 1, 'x');
  ingest_ok(std::move(rich));
  Row r = row(link.id);
  EXPECT_EQ(r.kind, static_cast<int64_t>(ClipKind::Link));
  ASSERT_TRUE(r.html_blob);
  EXPECT_EQ(r.blob_bytes, int64_t(kInlinePayloadMax + 1));
  EXPECT_EQ(meta_blob_bytes(), int64_t(kInlinePayloadMax + 1));
}

TEST_F(IngestTest, SamePixelsAsPngAndAsBitmapAreOneClip) {
  RgbaImage img = gradient(64, 48);
  std::vector<uint8_t> png = png_of(img);
  CapturedClip as_png, as_rgba;
  as_png.image = ClipImage{ClipImage::Png{png}};
  as_rgba.image = ClipImage{img};
  IngestOutcome first = ingest_ok(std::move(as_png));
  EXPECT_EQ(ingest_ok(std::move(as_rgba)), IngestOutcome::merged(first.id));
  EXPECT_EQ(clip_count(), 1);
  Row r = row(first.id);
  EXPECT_EQ(r.width, 64);
  EXPECT_EQ(r.height, 48);
  EXPECT_TRUE(r.has_thumb);
  EXPECT_EQ(r.preview, "");
  // The stored file is the PNG as first captured, and the later bitmap adds no second one. The
  // thumbnail lives in the row and is not counted as blob bytes.
  EXPECT_EQ(r.blob_bytes, int64_t(png.size()));
  EXPECT_EQ(store_->read_payload(first.id)->png, png);
  auto thumb = store_->read_thumbnail(first.id);
  ASSERT_TRUE(thumb && *thumb);
  // The image already fits the thumbnail box, so its width of 64 is kept rather than enlarged.
  EXPECT_EQ((*thumb)->width, 64u);
  auto item = indexed(first.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->second, "");
}

TEST_F(IngestTest, LargeImageGetsAThumbnailInsideTheBox) {
  CapturedClip c;
  c.image = ClipImage{gradient(1000, 500)};
  // Blank text does not compete with the image and is dropped, while the HTML is kept.
  c.text = "  ";
  c.html = "<img src=x>";
  IngestOutcome out = ingest_ok(std::move(c));
  Row r = row(out.id);
  EXPECT_FALSE(r.text);
  EXPECT_EQ(r.html, "<img src=x>");
  EXPECT_EQ(r.width, 1000);
  auto thumb = store_->read_thumbnail(out.id);
  ASSERT_TRUE(thumb && *thumb) << (thumb ? "" : thumb.error().text());
  // The width limit decides the scale: 480 / 1000 = 0.48, and 500 * 0.48 = 240 keeps the
  // proportions.
  EXPECT_EQ((*thumb)->width, 480u);
  EXPECT_EQ((*thumb)->height, 240u);
}

TEST_F(IngestTest, UndecodablePngLeavesNoFileAndNoRow) {
  CapturedClip c;
  c.image = ClipImage{ClipImage::Png{{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3}}};
  // HTML this long needs a blob file. If it were written before the PNG had been decoded, the
  // failed ingest would leave that file behind.
  c.html = std::string(kInlinePayloadMax + 10, 'h');
  auto out = store_->ingest(std::move(c));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), StoreError::Kind::Image);
  EXPECT_EQ(clip_count(), 0);
  EXPECT_TRUE(blob_files().empty());
  EXPECT_EQ(meta_blob_bytes(), 0);
}

TEST_F(IngestTest, BitmapOfTheWrongLengthIsRefused) {
  // A 4 by 4 image needs 4 * 4 * 4 = 64 bytes and this one has 63. Reading it by its stated size
  // would run past the end of the buffer.
  RgbaImage bad = gradient(4, 4);
  bad.pixels.pop_back();
  CapturedClip c;
  c.image = ClipImage{bad};
  auto out = store_->ingest(std::move(c));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), StoreError::Kind::Image);
  EXPECT_EQ(clip_count(), 0);
}

// A clip in the trash can come back under its own id, so new ids must stay above those in the
// trash as well as those in the clips table.
TEST_F(IngestTest, IdOfADeletedNewestClipIsNotReused) {
  IngestOutcome a = ingest_ok(text_clip("first"));
  IngestOutcome b = ingest_ok(text_clip("second"));
  ASSERT_EQ(b.id, a.id + 1);
  // Delete the newest clip into the trash, as a delete with undo does.
  {
    // The guard lives in its own block because ingest needs the same mutex: holding it across the
    // next call would block this thread forever.
    auto writer = inner().writer.lock();
    // The trash table has one extra leading column, filled with 1 here, followed by the clip
    // columns in table order.
    ASSERT_TRUE(writer->conn->execute("INSERT INTO trash SELECT 1, * FROM clips WHERE id = ?1", b.id));
    ASSERT_TRUE(writer->conn->execute("DELETE FROM clips WHERE id = ?1", b.id));
    ASSERT_TRUE(inner().index.write()->remove(static_cast<uint64_t>(b.id)));
  }
  IngestOutcome c = ingest_ok(text_clip("third"));
  EXPECT_EQ(c.kind, IngestOutcome::Kind::Inserted);
  EXPECT_EQ(c.id, b.id + 1);
  // Undo can put the trashed clip back under its own id.
  EXPECT_TRUE(raw_connection()->execute(
      "INSERT INTO clips SELECT id, seq + 100, created_at, last_used_at, kind, app_id, pinboard_id, hash, title, "
      "text, text_blob, char_count, line_count, is_code, preview, html, html_blob, rtf, rtf_blob, files, "
      "file_count, image_blob, width, height, thumb, thumb_fmt, source_url, blob_bytes FROM trash"));
  // The first, the third and the restored second clip. Had the third taken the second one's id,
  // the restored row would have collided with it.
  EXPECT_EQ(clip_count(), 3);
}

TEST_F(IngestTest, ClipDeletedBetweenLookupAndMergeIsInsertedAsNew) {
  // Long enough to be looked up before the writer mutex.
  const std::string text = "vanishing " + std::string(20'000, 'v');
  IngestOutcome first = ingest_ok(text_clip(text));
  // Keep every pooled reader busy, so the ingest's lookup opens a connection
  // of its own and its return shows that the lookup is done.
  std::vector<std::unique_ptr<db::Connection>> held;
  while (inner().readers.idle_count() > 0) held.push_back(std::move(*inner().take_reader()));

  // Holds an empty placeholder until the worker assigns it. The main thread reads it only after
  // the join, so it needs no lock of its own.
  StoreResult<std::optional<IngestOutcome>> result = std::nullopt;
  std::thread worker;
  {
    // Taken before the worker starts. Otherwise the worker could finish its merge before the row
    // is deleted, and the case under test would never occur.
    auto writer = inner().writer.lock();
    worker = std::thread([&] { result = store_->ingest(text_clip(text)); });
    while (inner().readers.idle_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The ingest found the row and now waits for the writer mutex to merge.
    ASSERT_TRUE(writer->conn->execute("DELETE FROM clips WHERE id = ?1", first.id));
    // The index entry goes too, as a real delete would do, so that neither place still knows the
    // old clip. Leaving the block then releases the mutex and lets the worker continue.
    ASSERT_TRUE(inner().index.write()->remove(static_cast<uint64_t>(first.id)));
  }
  // The worker must finish before its result is read and the borrowed connections go back to the
  // pool.
  worker.join();
  for (auto& conn : held) inner().put_reader(std::move(conn));
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(result->has_value());
  // The merge finds no row, so ingest falls back to inserting. Reporting a merge here would lose
  // the copy.
  EXPECT_EQ((*result)->kind, IngestOutcome::Kind::Inserted);
  EXPECT_EQ(clip_count(), 1);
  EXPECT_TRUE(row((*result)->id).preview.starts_with("vanishing"));
  EXPECT_TRUE(indexed((*result)->id));
}

TEST_F(IngestTest, MergeOfAMissingClipStoresNothing) {
  auto prepared = prepare_clip(text_clip("nobody"), kStartMs);
  ASSERT_TRUE(prepared && *prepared);
  // Calls the merge step directly with an id that has no row. It succeeds with an empty outcome,
  // which tells the caller that nothing was merged.
  auto out = merge_recopy(inner_of(*store_), 12345, **prepared);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->has_value());
}

// The lookup and the insert must act as one step between threads: one thread inserts, and the
// others have to find that row and merge into it.
TEST_F(IngestTest, ConcurrentCopiesOfOneContentMakeOneRow) {
  constexpr int kThreads = 4;
  // Sized up front so that each thread writes only its own element and the vector never
  // reallocates while they run.
  std::vector<int64_t> ids(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto out = store_->ingest(text_clip("raced"));
      if (out && *out) ids[t] = (*out)->id;
    });
  }
  for (auto& th : threads) th.join();
  for (int64_t id : ids) EXPECT_EQ(id, ids[0]);
  // Threads that fail leave their id at 0, so the equality check alone would pass if they had all
  // failed.
  EXPECT_GT(ids[0], 0);
  EXPECT_EQ(clip_count(), 1);
}

// An app is identified by its path, compared with case, and the name seen first stays even when a
// later capture brings another one.
TEST_F(IngestTest, AppsAreKeyedByExactPathAndKeepTheirFirstName) {
  auto from = [](std::string text, std::string path, std::string name) {
    CapturedClip c = text_clip(std::move(text));
    c.app = CapturedApp{std::move(path), std::move(name)};
    return c;
  };
  IngestOutcome a = ingest_ok(from("one", "C:\\Tools\\Édit.EXE", "Editor"));
  IngestOutcome b = ingest_ok(from("two", "C:\\Tools\\Édit.EXE", "Renamed"));
  IngestOutcome c = ingest_ok(from("three", "c:\\tools\\édit.exe", "Editor"));
  EXPECT_EQ(row(a.id).app_id, row(b.id).app_id);
  EXPECT_NE(row(a.id).app_id, row(c.id).app_id);
  // A re-copy from another app merges into the clip and keeps its app, a
  // short one (looked up under the writer mutex only) and a long one
  // (looked up before it) alike.
  const std::string long_text(20'000, 'l');
  ingest_ok(from(long_text, "C:\\Tools\\Édit.EXE", "Editor"));
  for (const std::string& text : {std::string("one"), long_text}) {
    IngestOutcome again = ingest_ok(from(text, "C:\\Other.exe", "Other"));
    EXPECT_EQ(again.kind, IngestOutcome::Kind::Merged);
    EXPECT_EQ(row(again.id).app_id, row(a.id).app_id);
  }
  // Two rows for the two spellings of the path. C:\Other.exe is absent, because a merge does not
  // register the app it came from.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM apps"), 2);
  auto conn = raw_connection();
  EXPECT_EQ(conn->query_value<std::string>("SELECT name FROM apps WHERE id = ?1", *row(a.id).app_id).value(),
            "Editor");
  // The file name is stored in lower case, including the non-ASCII "É", although the full path
  // keeps its case.
  EXPECT_EQ(conn->query_value<std::string>("SELECT exe_name FROM apps WHERE id = ?1", *row(a.id).app_id).value(),
            "édit.exe");
  auto apps = inner().apps.read();
  // The in-memory app list must match the table. Its search text joins display name and file name,
  // so an app can be found by either.
  ASSERT_EQ(apps->entries.size(), 2u);
  EXPECT_EQ(apps->entries[0].exe_name, "édit.exe");
  EXPECT_EQ(apps->entries[0].search_text, normalize("Editor édit.exe"));
  auto item = indexed(a.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.app_id, static_cast<uint16_t>(*row(a.id).app_id));
}

// Index records hold app ids in 16 bits. Plain truncation would turn 70,000 into 70,000 - 65,536 =
// 4,464, which could be a different app, so larger ids are held at 65,535.
TEST_F(IngestTest, AppIdsPastSixteenBitsAreClampedInTheIndexOnly) {
  raw_exec("INSERT INTO apps (id, exe_path, exe_name, name) VALUES (70000, 'C:\\big.exe', 'big.exe', 'Big')");
  CapturedClip c = text_clip("from a big id");
  // The path matches the row inserted above, so that row's id is used despite the different name.
  c.app = CapturedApp{"C:\\big.exe", "Other name"};
  IngestOutcome out = ingest_ok(std::move(c));
  EXPECT_EQ(row(out.id).app_id, 70000);
  auto item = indexed(out.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.app_id, 65535);
}

TEST_F(IngestTest, FilesAndTextShapes) {
  CapturedClip files;
  files.files = std::vector<std::string>{"C:\\Only.txt"};
  Row f = row(ingest_ok(std::move(files)).id);
  EXPECT_EQ(f.file_count, 1);
  EXPECT_EQ(f.files, "C:\\Only.txt");
  EXPECT_EQ(f.preview, "C:\\Only.txt");
  EXPECT_FALSE(f.text);

  // Text wins over the files and the image, so their columns stay NULL and no thumbnail is made.
  // The final line break does not count as a second line.
  CapturedClip text = text_clip("ends with a break\n");
  text.files = std::vector<std::string>{"C:\\ignored.txt"};
  text.image = ClipImage{gradient(2, 2)};
  Row t = row(ingest_ok(std::move(text)).id);
  EXPECT_FALSE(t.files);
  EXPECT_EQ(t.file_count, 0);
  EXPECT_EQ(t.line_count, 1);
  EXPECT_FALSE(t.image_blob);
  EXPECT_FALSE(t.width);
  EXPECT_FALSE(t.has_thumb);
}

TEST_F(IngestTest, IndexRecordOfANewClip) {
  CapturedClip c = text_clip("Café Crème", 1'000);  // before 2020: index time 0
  IngestOutcome out = ingest_ok(std::move(c));
  auto item = indexed(out.id);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.clip_id, static_cast<uint32_t>(out.id));
  EXPECT_EQ(item->first.seq, static_cast<uint32_t>(row(out.id).seq));
  EXPECT_EQ(item->first.time, 0u);
  // A clip captured without an app has id 0 in its index record.
  EXPECT_EQ(item->first.app_id, 0);
  EXPECT_EQ(item->first.kind, static_cast<uint8_t>(ClipKind::Text));
  EXPECT_EQ(item->second, normalize("Café Crème"));

  IngestOutcome now = ingest_ok(text_clip("now", 0));
  // A capture time of 0 is replaced by the store's clock.
  EXPECT_EQ(row(now.id).created_at, kStartMs);
}

TEST_F(IngestTest, StatsCountClipsPinnedImagesAndBytes) {
  auto empty = store_->stats();
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(empty->clips, 0);
  EXPECT_EQ(empty->blob_bytes, 0u);
  EXPECT_GT(empty->disk_bytes, 0u);

  CapturedClip image;
  image.image = ClipImage{gradient(8, 8)};
  IngestOutcome img = ingest_ok(std::move(image));
  IngestOutcome text = ingest_ok(text_clip("pinned one"));
  // Five bytes over the inline limit, so this text counts towards the blob total, while the short
  // pinned clip does not.
  ingest_ok(text_clip(std::string(kInlineTextMax + 5, 'q')));
  raw_exec("INSERT INTO pinboards (id, name, color, pos) VALUES (1, 'Work', 255, 0)");
  // A clip counts as pinned once it has a pinboard id, so setting the column is enough here.
  raw_exec("UPDATE clips SET pinboard_id = 1 WHERE id = " + std::to_string(text.id));

  auto stats = store_->stats();
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->clips, 3);
  EXPECT_EQ(stats->pinned, 1);
  EXPECT_EQ(stats->images, 1);
  EXPECT_EQ(stats->blob_bytes, uint64_t(row(img.id).blob_bytes) + kInlineTextMax + 5);
  uint64_t files = 0;
  // The database and its write-ahead log are lower bounds for the disk figure. A file that does
  // not exist sets the error code and is skipped.
  for (const char* name : {"roziv.db", "roziv.db-wal"}) {
    std::error_code ec;
    auto size = fs::file_size(data_dir() / name, ec);
    if (!ec) files += size;
  }
  EXPECT_GE(stats->disk_bytes, files);

  // The total is reported as unsigned, so a negative stored value must become 0. A plain
  // conversion of -5 would give a number near 2 to the power of 64.
  raw_exec("UPDATE meta SET value = -5 WHERE key = 'blob_bytes'");
  EXPECT_EQ(store_->stats()->blob_bytes, 0u);
}

TEST_F(IngestTest, ReadPayloadOfAMissingBlobFileIsAnIoError) {
  IngestOutcome out = ingest_ok(text_clip(std::string(kInlineTextMax + 1, 'm')));
  // The row still names the blob, so this is a read failure and must not look like an unknown
  // clip.
  for (const auto& file : blob_files()) fs::remove(file);
  auto payload = store_->read_payload(out.id);
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().kind(), StoreError::Kind::Io);
}

TEST_F(IngestTest, ReadThumbnailOfUnknownFormatOrMissingClip) {
  CapturedClip image;
  image.image = ClipImage{gradient(3, 3)};
  IngestOutcome out = ingest_ok(std::move(image));
  // A missing clip gives an empty result here, unlike read_payload, which returns a not-found
  // error for it.
  EXPECT_FALSE(store_->read_thumbnail(4242)->has_value());
  for (int fmt : {0, 3}) {
    raw_exec("UPDATE clips SET thumb_fmt = " + std::to_string(fmt));
    auto thumb = store_->read_thumbnail(out.id);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().text(), "image: unknown thumbnail format " + std::to_string(fmt));
  }
  // Without a format the clip counts as having no thumbnail, even though the thumbnail bytes are
  // still in the row.
  raw_exec("UPDATE clips SET thumb_fmt = NULL");
  EXPECT_FALSE(store_->read_thumbnail(out.id)->has_value());
}

TEST_F(IngestTest, InvalidUtf8InABlobReadsWithReplacementCharacters) {
  std::string big(kInlineTextMax + 1, 'a');
  IngestOutcome out = ingest_ok(text_clip(big));
  auto file = *blob_path(inner().blobs_dir, *row(out.id).text_blob);
  // The stray 0xff becomes one replacement character. The two bytes at the end begin a three-byte
  // character that never completes, and together they also become one, not two.
  std::string damaged = std::string("\xff", 1) + "ok" + std::string("\xe2\x82", 2);
  ASSERT_TRUE(base::replace_file_atomic(file, damaged));
  EXPECT_EQ(store_->read_payload(out.id)->text, "\xEF\xBF\xBDok\xEF\xBF\xBD");
  // A replacement character that is already encoded correctly passes through unchanged.
  EXPECT_EQ(utf8_lossy({'a', 0xEF, 0xBF, 0xBD}), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace v2uvad

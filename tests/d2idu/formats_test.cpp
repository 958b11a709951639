/*
 * Checks the conversions between clipboard payloads and the program's own data byte by byte:
 * bitmaps, file lists, text, HTML fragments and registered format ids. Small builders put
 * little-endian input together in the order the decoder reads it, a header first, then masks,
 * colour table and pixels. Tables of cases run through one loop each. Refused bitmaps are compared
 * by error text, so the order of the decoder's checks is tested as well as the checks. The
 * registration test makes one name fail through shared controls and resets them before it goes on.
 */
#include "d2idu/formats.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#ifndef _WIN32
#include "win32/testctl.h"
#endif

namespace d2idu {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first, so 0x00102030 becomes 30 20 10 00. The vector grows with zeros when
// the value reaches past its end, which append32 relies on.
void put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Does not grow the vector, unlike put32: the two bytes must exist already, as they do in a header
// allocated at full size.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void append32(Bytes& b, uint32_t v) { put32(b, b.size(), v); }
void append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A bitmap header of `header` bytes; the caller appends masks, table, pixels.
Bytes dib_header(uint32_t header, int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                 uint32_t colours_used = 0) {
  // The offsets are those of BITMAPINFOHEADER: size 0, width 4, height 8, planes 12, bit count 14,
  // compression 16, colours used 32. Everything else stays zero, including the image size at 20
  // and any masks from 40 on.
  Bytes b(header, 0);
  put32(b, 0, header);
  put32(b, 4, static_cast<uint32_t>(width));
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF and still
  // reads as negative.
  put32(b, 8, static_cast<uint32_t>(height));
  put16(b, 12, 1);
  put16(b, 14, bits);
  put32(b, 16, compression);
  put32(b, 32, colours_used);
  return b;
}

Bytes rgba(std::initializer_list<uint32_t> pixels) {  // 0xRRGGBBAA each
  Bytes out;
  for (uint32_t p : pixels) {
    out.push_back(static_cast<uint8_t>(p >> 24));
    out.push_back(static_cast<uint8_t>(p >> 16));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p));
  }
  return out;
}

// `pixels` is the expected result, four bytes RGBA for each pixel, top row first, whatever the
// order and padding in `data`.
struct DecodeCase {
  const char* name;
  Bytes data;
  uint32_t width;
  uint32_t height;
  Bytes pixels;
};

std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  {
    // 1 bit, 2 colours, 3 pixels in a 4-byte row.
    Bytes b = dib_header(40, 3, 1, 1);
    append32(b, 0x00000000);  // black
    append32(b, 0x00FFFFFF);  // white
    // The highest bit is the leftmost pixel: 1, 0, 1 picks white, black, white. The other five
    // bits and three bytes are row padding.
    b.insert(b.end(), {0b10100000, 0, 0, 0});
    cases.push_back({"1 bit", b, 3, 1, rgba({0xFFFFFFFF, 0x000000FF, 0xFFFFFFFF})});
  }
  {
    // Four bits allow 16 colours, but the header names 3, so the pixels start after 12 bytes of
    // table, not 64.
    Bytes b = dib_header(40, 2, 1, 4, 0, 3);
    append32(b, 0x00102030);
    append32(b, 0x00405060);
    append32(b, 0x00708090);
    // The high half of the byte comes first: 0x21 is index 2, then index 1.
    b.insert(b.end(), {0x21, 0, 0, 0});
    cases.push_back({"4 bit with 3 colours used", b, 2, 1, rgba({0x708090FF, 0x405060FF})});
  }
  {
    // An index past the colours used is black.
    Bytes b = dib_header(40, 2, 1, 8, 0, 16);
    for (uint32_t i = 0; i < 16; ++i) append32(b, 0x00010203 * i);
    b.insert(b.end(), {1, 200, 0, 0});
    cases.push_back({"8 bit index past the table", b, 2, 1, rgba({0x010203FF, 0x000000FF})});
  }
  {
    Bytes b = dib_header(40, 2, 1, 16);
    // Five bits scale to eight with rounding. Red 31 of 31 gives 255; the blue 16 of 31 below
    // gives 16 * 255 / 31 = 131.6, so 132 or 0x84.
    append16(b, 0x7C00);
    append16(b, 0x0010);
    cases.push_back({"16 bit 5-5-5", b, 2, 1, rgba({0xFF0000FF, 0x000084FF})});
  }
  {
    // Masks right after a plain header, 5-6-5.
    Bytes b = dib_header(40, 4, 1, 16, 3);
    append32(b, 0xF800);
    append32(b, 0x07E0);
    append32(b, 0x001F);
    append16(b, 0xF800);
    append16(b, 0x07E0);
    append16(b, 0x001F);
    // Green has six bits here: 0x0400 >> 5 = 32, and 32 * 255 / 63 = 129.5 rounds to 130, or 0x82.
    append16(b, 0x0400);
    cases.push_back({"16 bit bitfields after the header", b, 4, 1,
                     rgba({0xFF0000FF, 0x00FF00FF, 0x0000FFFF, 0x008200FF})});
  }
  {
    Bytes b = dib_header(40, 1, 1, 24);
    // Stored as blue, green, red; the fourth byte pads the row to a multiple of four.
    b.insert(b.end(), {0x30, 0x20, 0x10, 0});
    cases.push_back({"24 bit", b, 1, 1, rgba({0x102030FF})});
  }
  {
    Bytes b = dib_header(40, 2, 1, 32);
    // The fourth byte is zero in every pixel, which is taken as no alpha at all, so both pixels
    // come out opaque.
    b.insert(b.end(), {1, 2, 3, 0, 4, 5, 6, 0});
    cases.push_back({"32 bit with empty alpha is opaque", b, 2, 1, rgba({0x030201FF, 0x060504FF})});
  }
  {
    Bytes b = dib_header(40, 2, 1, 32);
    // A single alpha of 9 makes the channel count for the whole image, so the first pixel keeps
    // its 0.
    b.insert(b.end(), {1, 2, 3, 0, 4, 5, 6, 9});
    cases.push_back({"32 bit keeps alpha, zeros too", b, 2, 1, rgba({0x03020100, 0x06050409})});
  }
  {
    // Alpha bitfields after a plain header.
    Bytes b = dib_header(40, 1, 1, 32, 6);
    // Compression 6 puts four masks after the header instead of three. Red is the lowest byte
    // here, so 0x80332211 reads as red 11, green 22, blue 33, alpha 80.
    append32(b, 0x000000FF);
    append32(b, 0x0000FF00);
    append32(b, 0x00FF0000);
    append32(b, 0xFF000000);
    append32(b, 0x80332211);
    cases.push_back({"32 bit alpha bitfields", b, 1, 1, rgba({0x11223380})});
  }
  {
    // Masks of 26 bits scale exactly (they overflow 32-bit arithmetic).
    Bytes b = dib_header(56, 2, 1, 32, 3);
    // A 56-byte header holds the masks itself, at 40 to 55, so the pixels follow it directly. The
    // second pixel has red 2^25 of 2^26 - 1, which scales to 127.5 and a little more, so 128; the
    // product 2^25 * 255 needs more than 32 bits. An empty blue mask gives 0, an empty alpha mask
    // 255.
    put32(b, 40, 0x03FFFFFF);
    put32(b, 44, 0xFC000000);
    put32(b, 48, 0);
    put32(b, 52, 0);
    append32(b, 0xFC000000 | 0x03FFFFFF);
    append32(b, 0x02000000);
    cases.push_back({"wide masks", b, 2, 1, rgba({0xFFFF00FF, 0x800000FF})});
  }
  {
    // Three masks repeated after a V5 header: exactly 12 surplus bytes are skipped.
    Bytes b = dib_header(124, 1, 1, 32, 3);
    put32(b, 40, 0x00FF0000);
    put32(b, 44, 0x0000FF00);
    put32(b, 48, 0x000000FF);
    append32(b, 0x00FF0000);
    append32(b, 0x0000FF00);
    append32(b, 0x000000FF);
    append32(b, 0x00102030);
    cases.push_back({"V5 with repeated masks", b, 1, 1, rgba({0x102030FF})});
    // The counterpart to the case above: the pixel follows the header at once and 11 stray bytes
    // come after it. Skipping anything would read 0xEE into the pixel. The case with 13 bytes
    // guards the other side of 12.
    Bytes eleven(b.begin(), b.begin() + 124);
    eleven.insert(eleven.end(), {0x30, 0x20, 0x10, 0x00});
    eleven.insert(eleven.end(), 11, 0xEE);
    cases.push_back({"V5 with 11 surplus bytes", eleven, 1, 1, rgba({0x102030FF})});
    Bytes thirteen(b.begin(), b.begin() + 124);
    thirteen.insert(thirteen.end(), {0x30, 0x20, 0x10, 0x00});
    thirteen.insert(thirteen.end(), 13, 0xEE);
    cases.push_back({"V5 with 13 surplus bytes", thirteen, 1, 1, rgba({0x102030FF})});
  }
  {
    // Rows stored bottom-up (positive height) and top-down (negative).
    Bytes up = dib_header(40, 1, 2, 24);
    // Each row is one pixel of three bytes plus one of padding: red first in memory, then blue.
    // Bottom-up puts blue on top; the same bytes with height -2 put red on top.
    up.insert(up.end(), {0, 0, 0xFF, 0, 0xFF, 0, 0, 0});
    cases.push_back({"bottom-up rows", up, 1, 2, rgba({0x0000FFFF, 0xFF0000FF})});
    Bytes down = dib_header(40, 1, -2, 24);
    down.insert(down.end(), {0, 0, 0xFF, 0, 0xFF, 0, 0, 0});
    cases.push_back({"top-down rows", down, 1, 2, rgba({0xFF0000FF, 0x0000FFFF})});
  }
  return cases;
}

TEST(DecodeDib, DecodesEveryAcceptedDepthAndLayout) {
  for (const DecodeCase& c : decode_cases()) {
    auto image = decode_dib(c.data);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().text();
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_EQ(image->pixels, c.pixels) << c.name;
  }
}

TEST(DecodeDib, ReportsTheFirstFailedCheck) {
  struct Case {
    const char* name;
    Bytes data;
    std::string error;
  };
  // Adds zero bytes behind the header, so that a case fails for the reason it names and not for
  // missing data.
  auto with_tail = [](Bytes b, size_t tail) {
    b.resize(b.size() + tail, 0);
    return b;
  };
  // Built as a valid bitmap, then only the size field is changed to 12, so nothing else can be the
  // cause of the error.
  Bytes core = with_tail(dib_header(40, 1, 1, 24), 4);
  put32(core, 0, 12);
  // Pairs of cases fix the order of the checks. 16384 * 16384 pixels passes the size limit and
  // fails for missing data, while one row more is BadDimensions. A depth of 2 bits is reported
  // only when enough bytes follow, otherwise TooShort. The huge stride and the table of 0xFFFFFFFF
  // entries, at four bytes each, exceed 32 bits and must still count as too short.
  std::vector<Case> cases = {
      {"three bytes", Bytes{40, 0, 0}, "TooShort"},
      {"core header", core, "UnsupportedHeader(12)"},
      {"header past the data", Bytes{124, 0, 0, 0, 1, 0, 0, 0}, "UnsupportedHeader(124)"},
      {"zero width", with_tail(dib_header(40, 0, 1, 24), 4), "BadDimensions"},
      {"negative width", with_tail(dib_header(40, -1, 1, 24), 4), "BadDimensions"},
      {"zero height", with_tail(dib_header(40, 1, 0, 24), 4), "BadDimensions"},
      {"most negative height", with_tail(dib_header(40, 1, INT32_MIN, 24), 4), "BadDimensions"},
      {"one row past the pixel limit", dib_header(40, 16384, 16385, 32), "BadDimensions"},
      {"at the pixel limit, data short", dib_header(40, 16384, 16384, 32), "TooShort"},
      {"run-length", with_tail(dib_header(40, 1, 1, 8, 1), 8), "UnsupportedCompression(1)"},
      {"bitfields cut short", with_tail(dib_header(40, 1, 1, 16, 3), 8), "TooShort"},
      {"alpha bitfields cut short", with_tail(dib_header(40, 1, 1, 32, 6), 12), "TooShort"},
      {"huge row stride", dib_header(40, 1 << 28, 1, 65535), "TooShort"},
      {"huge skipped table", with_tail(dib_header(40, 1, 1, 32, 0, 0xFFFFFFFF), 4), "TooShort"},
      {"pixels cut short", with_tail(dib_header(40, 2, 2, 24), 15), "TooShort"},
      {"2 bits", with_tail(dib_header(40, 1, 1, 2), 32), "UnsupportedBitCount(2)"},
      {"bit count checked after the length", dib_header(40, 1, 1, 2), "TooShort"},
  };
  for (const Case& c : cases) {
    auto image = decode_dib(c.data);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error().text(), c.error) << c.name;
  }
  // Compares the error as a value, not just its text. It uses row 1, the core header, so new cases
  // must not be put before it.
  EXPECT_EQ(DibError::unsupported_header(12), decode_dib(cases[1].data).error());
}

TEST(EncodeDib, WritesAPlainHeaderAndBottomUpRowsOverWhite) {
  // Colours are blended over white by alpha: 128 at alpha 128 gives (128 * 128 + 255 * 127) / 255
  // = 191, or 0xBF. The values 1, 2 and 3 at the same alpha give 128, 128 and 129.
  RgbaImage image{rgba({0xFF000000, 0x0A141EFF, 0x80808080, 0x01020380}), 2, 2};
  auto dib = encode_dib(image);
  ASSERT_TRUE(dib.has_value());
  Bytes expected = dib_header(40, 2, 2, 32);
  // Unlike the bare header from dib_header, the encoder fills in the image size, 2 * 2 * 4 = 16,
  // and both resolution fields.
  put32(expected, 20, 16);
  put32(expected, 24, 2835);
  put32(expected, 28, 2835);
  // Bottom row first: (128,128,128,128) and (1,2,3,128) over white, then the top row.
  expected.insert(expected.end(), {0xBF, 0xBF, 0xBF, 0xFF, 0x81, 0x80, 0x80, 0xFF});
  // The transparent red pixel turns plain white, and the opaque one is stored as blue, green, red.
  expected.insert(expected.end(), {0xFF, 0xFF, 0xFF, 0xFF, 30, 20, 10, 0xFF});
  EXPECT_EQ(*dib, expected);

  // Only the opaque pixel, second in the top row, is compared, since blending changed the others
  // for good.
  auto back = decode_dib(*dib);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 2u);
  EXPECT_EQ(Bytes(back->pixels.begin() + 4, back->pixels.begin() + 8), rgba({0x0A141EFF}));
}

TEST(EncodeDib, RefusesAPixelBufferOfTheWrongSize) {
  EXPECT_FALSE(encode_dib(RgbaImage{Bytes(15, 0), 2, 2}).has_value());
  EXPECT_FALSE(encode_dib(RgbaImage{Bytes(17, 0), 2, 2}).has_value());
  // A height of 0 needs 0 bytes, which the empty buffer has, so the buffer size cannot be the
  // reason to refuse. The width is one more than the header's signed field can hold.
  EXPECT_FALSE(encode_dib(RgbaImage{Bytes{}, 0x80000000u, 0}).has_value());
  EXPECT_EQ(encode_dib(RgbaImage{Bytes{}, 0, 0})->size(), 40u);
}

TEST(HdropPayload, WritesTheHeaderAndNulTerminatedWidePaths) {
  std::vector<std::string> one = {"C:\\a.txt"};
  Bytes payload = hdrop_payload(one);
  // 20 bytes of header, 8 characters at two bytes, 2 bytes to end the path and 2 to end the list.
  ASSERT_EQ(payload.size(), 40u);
  // The first field is the offset of the paths, 20; the 1 at byte 16 marks them as wide
  // characters.
  Bytes header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 20), header);
  EXPECT_EQ(payload[20], 'C');
  EXPECT_EQ(payload[21], 0);
  EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), Bytes(4, 0));

  EXPECT_EQ(hdrop_payload({}).size(), 22u);
  std::vector<std::string> two = {"a", "\xF0\x9F\x98\x80"};
  Bytes p2 = hdrop_payload(two);
  // The second path lies outside the basic plane and becomes the surrogate pair D83D DE00, low
  // byte first. One zero unit ends each path, another the list.
  EXPECT_EQ(Bytes(p2.begin() + 20, p2.end()), (Bytes{'a', 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0}));
}

TEST(Text, ConvertsBetweenUtf8AndUtf16) {
  EXPECT_EQ(unicode_text_payload("\xF0\x9F\x98\x80"), (Bytes{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
  EXPECT_EQ(unicode_text_payload(""), (Bytes{0, 0}));
  std::vector<WideChar> wide = to_wide("H\xC3\xA9");
  // The two UTF-8 bytes of é become one unit, and the terminator is part of the result: H, é, 0.
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0);

  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Reading ends at the first zero unit and an odd last byte is dropped. A surrogate without its
  // partner becomes U+FFFD, and the unit after it is still read by itself.
  std::vector<Case> utf16 = {
      {{'a', 0, 'b', 0, 0, 0, 'c', 0}, "ab"},
      {{'a', 0, 'b'}, "a"},
      {{'a'}, ""},
      {{0, 0, 'a', 0}, ""},
      {{0x00, 0xD8, 'a', 0}, "\xEF\xBF\xBD" "a"},
      {{0x00, 0xDC}, "\xEF\xBF\xBD"},
      {{0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : utf16) EXPECT_EQ(text_from_utf16(c.bytes), c.text);

  // Text ends at the first zero byte. A sequence cut short gives one U+FFFD, as F0 9F 98 does, but
  // bytes that can never belong together give one each: 80 may not follow E0, and ED A0 80 would
  // encode a surrogate.
  std::vector<Case> utf8 = {
      {{'<', 'b', 0, 'x'}, "<b"},
      {{0xE0, 0x80, 'a'}, "\xEF\xBF\xBD\xEF\xBF\xBD" "a"},
      {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
  };
  for (const Case& c : utf8) EXPECT_EQ(text_from_bytes(c.bytes), c.text);
}

// The offsets are inserted as text, unchecked, so a case can pass signs, blanks or letters. Both
// markers are present each time, ready for the fallback.
std::string cf_html(std::string_view start, std::string_view end, std::string_view extra = "") {
  return fmt::format(
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000199\r\nStartFragment:{}\r\n"
      "EndFragment:{}\r\n{}\r\n<html><body><!--StartFragment--><b>bold</b><!--EndFragment--></body></html>",
      start, end, extra);
}

TEST(ParseCfHtml, UsesGoodOffsetsAndFallsBackToTheMarkers) {
  // Measures the fragment's position with ten-digit placeholders. The real offsets are padded to
  // ten digits as well, so filling them in moves nothing.
  std::string probe = cf_html("0000000000", "0000000000", "SourceURL: https://example.org/a ");
  size_t from = probe.find("<b>");
  size_t to = probe.find("<!--EndFragment-->");
  std::string good = cf_html(fmt::format("{:010}", from), fmt::format("{:010}", to),
                             "SourceURL: https://example.org/a ");
  auto html = parse_cf_html(good);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->fragment, "<b>bold</b>");
  EXPECT_EQ(html->source_url, "https://example.org/a");

  // Same widths as the probe without its URL line: the offsets move by its length.
  size_t url_line = std::string_view("SourceURL: https://example.org/a ").size();
  // A blank, a plus sign, seven digits and a blank also make ten characters. The 3 skips "<b>",
  // giving "bold</b>", which the markers could not produce, so the offsets must have been used.
  auto shifted = parse_cf_html(cf_html(fmt::format(" +{:07} ", from - url_line + 3),
                                       fmt::format("{:010}", to - url_line)));
  ASSERT_TRUE(shifted.has_value());
  EXPECT_EQ(shifted->fragment, "bold</b>");
  EXPECT_EQ(shifted->source_url, std::nullopt);

  struct Case {
    const char* name;
    std::string start, end;
  };
  std::vector<Case> lying = {
      {"end beyond the text", "10", "999999"},
      {"start after end", "150", "140"},
      {"minus sign", "-10", "140"},
      {"empty value", "", "140"},
      {"overflow", "99999999999999999999", "140"},
      {"trailing letters", "12abc", "140"},
  };
  for (const Case& c : lying) {
    auto fallback = parse_cf_html(cf_html(c.start, c.end));
    ASSERT_TRUE(fallback.has_value()) << c.name;
    EXPECT_EQ(fallback->fragment, "<b>bold</b>") << c.name;
  }
}

TEST(ParseCfHtml, GivesNothingWithoutUsableOffsetsOrMarkers) {
  EXPECT_EQ(parse_cf_html("Version:0.9\r\nSourceURL:http://x\r\n<html>plain</html>"), std::nullopt);
  EXPECT_EQ(parse_cf_html("<html><!--StartFragment-->open only</html>"), std::nullopt);
  EXPECT_EQ(parse_cf_html(""), std::nullopt);

  // An offset inside a multi-byte character is not a boundary.
  std::string text = "StartFragment:31\nEndFragment:33\n\xC3\xA9\xC3\xA9<x>";
  EXPECT_EQ(parse_cf_html(text), std::nullopt);
  // The two header lines take 17 + 15 = 32 bytes, so 32 to 34 is exactly the first é. The 33 above
  // falls between its two bytes.
  text = "StartFragment:32\nEndFragment:34\n\xC3\xA9\xC3\xA9<x>";
  auto ok = parse_cf_html(text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->fragment, "\xC3\xA9");

  // A later line of the same key wins, even when it does not read.
  EXPECT_EQ(parse_cf_html("StartFragment:32\nStartFragment:x\nEndFragment:34\n\xC3\xA9\xC3\xA9<x>"),
            std::nullopt);
}

// Fails a registration through the stand-in's controls; on Windows
// tests/windows checks the registered ids against the system's.
#ifndef _WIN32
TEST(RegisterFormats, RegistersEveryNameOnceAndFailedNamesKeepZero) {
  // Calling again must return the same object, not an equal copy.
  const RegisteredFormats& f = register_formats();
  EXPECT_EQ(&f, &register_formats());
  EXPECT_EQ(f.html, win32::testctl::format_id("html format"));
  EXPECT_EQ(f.drop_effect, win32::testctl::format_id("Preferred DropEffect"));
  std::vector<uint32_t> ids = {f.html, f.rtf, f.png, f.exclude_monitor, f.viewer_ignore, f.can_include_history,
                               f.can_upload_cloud, f.drop_effect};
  // Windows gives registered clipboard formats ids from 0xC000 upwards, so a lower id or 0 means
  // failure.
  for (uint32_t id : ids) EXPECT_GE(id, 0xC000u);

  win32::testctl::fail_registration("PNG");
  // Registers afresh past the cached result, with one name failing. The controls are reset at
  // once, and copying the good id back shows that no other field was affected.
  RegisteredFormats again = detail::register_formats_now();
  win32::testctl::reset();
  EXPECT_EQ(again.png, 0u);
  again.png = f.png;
  EXPECT_EQ(again, f);
}
#endif

}  // namespace
}  // namespace d2idu

/*
 * Tests PNG decoding and encoding, downscaling, and the choice between QOI and JPEG for
 * thumbnails. The inputs are built in memory by libpng, libjpeg and the QOI encoder or byte by
 * byte, and random pixels come from fixed seeds, so runs repeat. Damaged files start from a good
 * one and are changed at a known place, by chunk or by segment, with checksums renewed where the
 * damage should lie deeper. Failures must be of the kind Image, and the message "image too large"
 * separates a refusal by size from other failures.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#define QOI_NO_STDIO
#include <qoi.h>

#include "v2uvad/image/image.h"
#include "v2uvad/image/image_codecs.h"

namespace v2uvad {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- PNG fixtures, written by libpng itself ----

struct PngFixture {
  // The defaults describe one pixel of 8-bit RGBA, so a case names just the fields in which it
  // differs.
  uint32_t width = 1;
  uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette = {};
  Bytes palette_alpha = {};               // tRNS of a palette image
  std::optional<png_color_16> trns = {};  // tRNS of a grey or truecolour image
  Bytes rows = {};                          // packed rows as PNG stores them, big-endian samples
};

// The vector given to png_set_write_fn comes back through png_get_io_ptr. libpng hands over a file
// in many pieces, so each call appends.
void write_to_vector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Writes the fixture with libpng into memory. The row stride is not given but follows from
// rows.size() / height, so the height must not be zero and the rows must all be equally long and
// complete.
Bytes make_png(const PngFixture& fixture) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Both vectors are built ahead of setjmp. A jump out of libpng must not skip the destructor of
  // an object created after that point.
  Bytes out;
  std::vector<png_bytep> rows(fixture.height);
  const size_t stride = fixture.rows.size() / fixture.height;
  for (uint32_t y = 0; y < fixture.height; ++y) rows[y] = const_cast<uint8_t*>(fixture.rows.data()) + y * stride;
  // libpng reports a fatal error by jumping back to here, where the test is marked as failed and
  // the caller gets an empty file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng refused a fixture";
    return {};
  }
  png_set_benign_errors(png, 1);  // palette indexes past the palette are wanted here
  png_set_write_fn(png, &out, write_to_vector, nullptr);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.color_type,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!fixture.palette.empty()) {
    png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
  }
  if (!fixture.palette_alpha.empty()) {
    png_set_tRNS(png, info, fixture.palette_alpha.data(), static_cast<int>(fixture.palette_alpha.size()), nullptr);
  }
  if (fixture.trns) {
    png_color_16 c = *fixture.trns;
    // For grey and truecolour images tRNS is one colour key, passed as the last argument, with no
    // array of alpha values.
    png_set_tRNS(png, info, nullptr, 1, &c);
  }
  png_write_info(png, info);
  // The rows hold the full image with or without interlacing; libpng picks the pixels of each
  // Adam7 pass from them.
  if (fixture.interlaced) png_set_interlace_handling(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- chunk surgery for damaged PNGs ----

struct Chunk {
  // Length and CRC are not kept. join_chunks works both out again, so a chunk may be edited, added
  // or removed and the file still has matching checksums.
  std::string type;
  Bytes data;
};

// The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void put_be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Walks from behind the 8-byte signature. A chunk is a length, a type, its data and a CRC, so the
// next one starts 12 + len bytes on. The length is used as it stands and the CRC is not compared,
// so the input must be a whole, well-formed PNG.
std::vector<Chunk> split_chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (size_t p = 8; p + 12 <= png.size();) {
    uint32_t len = be32(&png[p]);
    chunks.push_back({std::string(png.begin() + p + 4, png.begin() + p + 8),
                      Bytes(png.begin() + p + 8, png.begin() + p + 8 + len)});
    p += 12 + len;
  }
  return chunks;
}

Bytes join_chunks(const std::vector<Chunk>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Chunk& c : chunks) {
    put_be32(out, static_cast<uint32_t>(c.data.size()));
    // The CRC covers the type and the data but not the length field, so it is taken from here on.
    size_t start = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  }
  return out;
}

std::vector<std::string> chunk_types(const Bytes& png) {
  std::vector<std::string> types;
  for (const Chunk& c : split_chunks(png)) types.push_back(c.type);
  return types;
}

// A header-only PNG: IHDR for the given size and an IDAT of a few bytes.
Bytes png_header_only(uint32_t width, uint32_t height, uint8_t depth, uint8_t color_type) {
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {depth, color_type, 0, 0, 0});
  // The checksums match, so a decoder gets as far as judging the size in the header. The five
  // bytes of image data cannot fill an image of the sizes used here.
  return join_chunks({{"IHDR", ihdr}, {"IDAT", {0x78, 0x01, 0x01, 0x00, 0x00}}, {"IEND", {}}});
}

// Packs a pixel into one word in the order red, green, blue, alpha, so expected values read as hex
// colours: the bytes 10, 20, 30, 255 become 0x0a141eff.
std::vector<uint32_t> pixel_words(const RgbaImage& image) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) out.push_back(be32(&image.pixels[i]));
  return out;
}

RgbaImage solid(uint32_t w, uint32_t h, uint32_t rgba) {
  RgbaImage img{Bytes(size_t{w} * h * 4), w, h};
  // Storing into a byte keeps the low 8 bits of each shifted value, which is how one word is taken
  // apart into four channels.
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = rgba >> 24, img.pixels[i + 1] = rgba >> 16, img.pixels[i + 2] = rgba >> 8,
    img.pixels[i + 3] = static_cast<uint8_t>(rgba);
  }
  return img;
}

// A smooth gradient with a little noise: too busy for a byte per pixel of
// QOI, easy for JPEG.
RgbaImage photo(uint32_t w, uint32_t h) {
  RgbaImage img{Bytes(size_t{w} * h * 4), w, h};
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      // The ramp reaches at most 230, as x is below w, and the noise adds at most 23. The sum
      // stays at or below 253, so no channel wraps round and breaks the smooth gradient.
      p[0] = static_cast<uint8_t>(x * 231 / w + rng() % 24);
      p[1] = static_cast<uint8_t>(y * 231 / h + rng() % 24);
      p[2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + rng() % 24);
      p[3] = 255;
    }
  }
  return img;
}

RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed) {
  RgbaImage img{Bytes(size_t{w} * h * 4), w, h};
  std::mt19937 rng(seed);
  // Alpha, the fourth byte, stays 255 and draws no random number, so the image is opaque noise
  // that depends on the seed and the size alone.
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3) ? 255 : rng() & 0xff;
  return img;
}

// ---- decode_png ----

struct PngCase {
  const char* name;
  PngFixture fixture;
  std::vector<uint32_t> expected;  // RRGGBBAA per pixel
};

png_color rgb(uint8_t r, uint8_t g, uint8_t b) { return png_color{r, g, b}; }

// The key is given at the bit depth of the image, not scaled to 8 bits: grey_key(1) in a 2-bit
// image names the second of four levels, which decodes to 0x55.
png_color_16 grey_key(uint16_t g) {
  png_color_16 c{};
  c.gray = g;
  return c;
}

png_color_16 rgb_key(uint16_t r, uint16_t g, uint16_t b) {
  png_color_16 c{};
  c.red = r, c.green = g, c.blue = b;
  return c;
}

TEST(DecodePng, EveryColourTypeAndDepthBecomesStraightRgba8) {
  // Samples below 8 bits are packed from the high bits down: 0x1b is 00 01 10 11, the levels 0 to
  // 3, which times 85 give 0x00, 0x55, 0xaa and 0xff. 16-bit samples lose their low byte without
  // rounding. The transparent key has to be compared before that: 0x1234 and 0x1235 both become
  // 0x12, yet just the first may turn clear.
  const std::vector<PngCase> cases = {
      {"grey 1-bit", {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1, .rows = {0x40}},
       {0x000000ff, 0xffffffff}},
      {"grey 2-bit scales by 85",
       {.width = 4, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2, .rows = {0x1b}},  // 0 1 2 3
       {0x000000ff, 0x555555ff, 0xaaaaaaff, 0xffffffff}},
      {"grey 4-bit scales by 17",
       {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4, .rows = {0x5f}},
       {0x555555ff, 0xffffffff}},
      {"grey 2-bit tRNS names the native level",
       {.width = 4, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2, .trns = grey_key(1), .rows = {0x1b}},
       {0x000000ff, 0x55555500, 0xaaaaaaff, 0xffffffff}},
      {"grey 8-bit tRNS level 0",
       {.width = 3, .color_type = PNG_COLOR_TYPE_GRAY, .trns = grey_key(0), .rows = {0, 1, 255}},
       {0x00000000, 0x010101ff, 0xffffffff}},
      {"grey 16-bit keeps the high byte",
       {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16, .rows = {0x12, 0xff, 0xab, 0x01}},
       {0x121212ff, 0xabababff}},
      {"grey 16-bit tRNS compared before stripping",
       {.width = 2, .color_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16, .trns = grey_key(0x1234),
        .rows = {0x12, 0x34, 0x12, 0x35}},
       {0x12121200, 0x121212ff}},
      {"truecolour 16-bit 0x12FF gives 0x12",
       {.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16, .rows = {0x12, 0xff, 0x80, 0x80, 0x00, 0xff}},
       {0x128000ff}},
      {"truecolour 16-bit tRNS compared at 16 bits",
       {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16, .trns = rgb_key(0x1234, 0, 0xffff),
        .rows = {0x12, 0x34, 0, 0, 0xff, 0xff, 0x12, 0x00, 0, 0, 0xff, 0xff}},
       {0x1200ff00, 0x1200ffff}},
      {"truecolour 8-bit tRNS",
       {.width = 2, .color_type = PNG_COLOR_TYPE_RGB, .trns = rgb_key(1, 2, 3), .rows = {1, 2, 3, 1, 2, 4}},
       {0x01020300, 0x010204ff}},
      {"grey with alpha 16-bit",
       {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .bit_depth = 16, .rows = {0x40, 0xff, 0x80, 0x01}},
       {0x40404080}},
      {"grey with alpha 8-bit", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {9, 200}}, {0x090909c8}},
      {"truecolour with alpha 16-bit",
       {.color_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16, .rows = {1, 9, 2, 9, 3, 9, 4, 9}},
       {0x01020304}},
      {"palette with a short tRNS",
       {.width = 4, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 2,
        .palette = {rgb(10, 0, 0), rgb(0, 20, 0), rgb(0, 0, 30), rgb(40, 40, 40)},
        .palette_alpha = {0, 128}, .rows = {0x1b}},
       {0x0a000000, 0x00140080, 0x00001eff, 0x282828ff}},
      {"palette index past the palette is opaque black",
       {.width = 2, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 8, .palette = {rgb(5, 6, 7)},
        .rows = {0, 7}},
       {0x050607ff, 0x000000ff}},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    PngFixture fixture = c.fixture;
    Bytes png = make_png(fixture);
    auto image = decode_png(png);
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->width, fixture.width);
    EXPECT_EQ(image->height, fixture.height);
    EXPECT_EQ(pixel_words(*image), c.expected);
  }
}

TEST(DecodePng, PaletteTrnsLongerThanThePaletteIsIgnored) {
  Bytes png = make_png({.width = 2, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 8,
                        .palette = {rgb(1, 2, 3), rgb(4, 5, 6)}, .rows = {0, 1}});
  auto chunks = split_chunks(png);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == "PLTE") {
      // Three alpha values for two palette entries, placed behind PLTE and ahead of the image data
      // as PNG requires. They are all 0, so if they were applied the pixels would come back clear
      // instead of opaque.
      chunks.insert(chunks.begin() + i + 1, Chunk{"tRNS", {0, 0, 0}});
      break;
    }
  }
  auto image = decode_png(join_chunks(chunks));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(pixel_words(*image), (std::vector<uint32_t>{0x010203ff, 0x040506ff}));
}

TEST(DecodePng, InterlacedImageDecodesToTheSamePixels) {
  // Sizes where some of the seven passes are empty, and two output widths
  // (grey becomes grey with alpha, 2 bytes a pixel; RGBA stays 4).
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5},
                                                            {5, 3}, {8, 8}, {9, 9}, {13, 11}};
  // Each size is decoded twice from the same rows, plain and interlaced, and the two results must
  // be equal.
  for (int color_type : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY}) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(testing::Message() << w << " x " << h << ", colour type " << color_type);
      PngFixture fixture{.width = w, .height = h, .color_type = color_type};
      fixture.rows = noise(w, h, w * 31 + h).pixels;
      // noise makes four bytes a pixel, but an 8-bit grey row needs one, so the surplus is cut off
      // before make_png derives the stride.
      if (color_type == PNG_COLOR_TYPE_GRAY) fixture.rows.resize(size_t{w} * h);
      auto plain = decode_png(make_png(fixture));
      fixture.interlaced = true;
      Bytes interlaced_png = make_png(fixture);
      // The index is the 8-byte signature, 8 bytes of length and type, and 12 bytes of header
      // fields. Without this check the test could compare two plain files and prove nothing.
      ASSERT_EQ(interlaced_png[8 + 8 + 12], 1);  // IHDR interlace method: Adam7
      auto interlaced = decode_png(interlaced_png);
      ASSERT_TRUE(plain && interlaced);
      EXPECT_EQ(*plain, *interlaced);
      // RGBA rows already have the layout of the output, so they can also be compared with the
      // source. Grey is expanded on decoding, so there the two decodes are compared just with each
      // other.
      if (color_type == PNG_COLOR_TYPE_RGB_ALPHA) {
        EXPECT_EQ(plain->pixels, fixture.rows);
      }
    }
  }
}

TEST(DecodePng, OversizedHeadersAreRefusedBeforeAnyPixelBuffer) {
  // 2^31-1 square is past libpng's own limits; 20000 square passes them but
  // is over the pixel cap. Neither may allocate, so both return at once (and
  // an attempt to allocate 16 EiB or 1.6 GB would show under ASan).
  auto huge = decode_png(png_header_only(2147483647u, 2147483647u, 8, PNG_COLOR_TYPE_RGB_ALPHA));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), StoreError::Kind::Image);

  // One column more than the 16384 square tried next, which is 16,384 pixels over.
  auto capped = decode_png(png_header_only(16385, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA));
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().text(), "image: image too large");

  // Exactly at the cap the header passes and the missing rows fail; the
  // rows are not materialised ahead of the data, so this returns at once.
  auto at_cap = decode_png(png_header_only(16384, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA));
  ASSERT_FALSE(at_cap);
  // Any other message shows that the size check let the header through and the missing data
  // stopped it.
  EXPECT_NE(at_cap.error().message(), "image too large");
}

// Each case carries one kind of damage, made from a small file that is otherwise valid.
TEST(DecodePng, DamagedInputsFailWithTheDecodersMessage) {
  const Bytes good = make_png({.width = 4, .height = 4, .rows = noise(4, 4, 1).pixels});
  const Bytes palette = make_png({.width = 2, .color_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 8,
                                  .palette = {rgb(1, 2, 3)}, .rows = {0, 0}});
  // Takes out all chunks of one type and joins the rest with fresh checksums, so the absence of
  // that chunk is the only thing wrong.
  auto without = [](const Bytes& png, const std::string& type) {
    auto chunks = split_chunks(png);
    std::erase_if(chunks, [&](const Chunk& c) { return c.type == type; });
    return join_chunks(chunks);
  };
  Bytes bad_ihdr = good;
  // The width goes from 4 to 0x40000004, far over the pixel cap. The loop below demands a message
  // other than "image too large", so the file must fail before the cap is applied.
  bad_ihdr[16] ^= 0x40;  // width byte: the CRC no longer matches
  Bytes cut = good;
  for (size_t p = 8; p < good.size();) {
    uint32_t len = be32(&good[p]);
    if (std::memcmp(&good[p + 4], "IDAT", 4) == 0) {
      // p + 8 is where the chunk's data begins. Half of the compressed bytes stay, while the rest,
      // the CRC and IEND are gone.
      cut.resize(p + 8 + len / 2);
      break;
    }
    p += 12 + len;
  }
  Bytes corrupt_idat = good;
  auto chunks = split_chunks(good);
  for (Chunk& c : chunks) {
    // The two-byte zlib header stays, and join_chunks writes a CRC that matches the new bytes. The
    // failure must therefore come from inflating the data, not from a checksum.
    if (c.type == "IDAT") std::fill(c.data.begin() + 2, c.data.end(), 0xff);
  }
  corrupt_idat = join_chunks(chunks);

  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"not a png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}},
      {"damaged IHDR", bad_ihdr},
      {"palette without its palette", without(palette, "PLTE")},
      {"cut inside the image data", cut},
      {"corrupt image data", corrupt_idat},
      {"no image data", without(good, "IDAT")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto image = decode_png(bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), StoreError::Kind::Image);
    EXPECT_FALSE(image.error().message().empty());
    EXPECT_NE(image.error().message(), "image too large");
  }
}

TEST(DecodePng, EveryTruncationOfAValidFileFails) {
  const Bytes good = make_png({.width = 3, .height = 3, .rows = noise(3, 3, 2).pixels});
  // The IEND chunk is not needed for the pixels, so cuts inside it may pass.
  const size_t iend = good.size() - 12;
  // IEND has no data, so it takes 12 bytes: length, type and CRC. The loop ends one byte short of
  // it, so each file tried lacks at least the last CRC byte of the image data.
  for (size_t len = 0; len < iend; ++len) {
    auto image = decode_png(std::span(good).first(len));
    EXPECT_FALSE(image) << "cut at " << len;
  }
}

// ---- encode_png ----

TEST(EncodePng, RoundTripsExactlyAndWritesOnlyTheThreeChunks) {
  RgbaImage img = noise(17, 9, 5);
  // noise is opaque, so the alpha bytes are overwritten with the low byte of i × 7: 21, 49, 77 and
  // so on. The round trip then also shows that translucent pixels keep their exact colour.
  for (size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = static_cast<uint8_t>(i * 7);
  auto png = encode_png(img);
  ASSERT_TRUE(png) << png.error().text();
  EXPECT_EQ(chunk_types(*png).front(), "IHDR");
  auto types = chunk_types(*png);
  // The encoder may split its data over several IDAT chunks, so they are all taken out before the
  // list is compared.
  std::erase(types, "IDAT");
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IEND"}));
  const Chunk ihdr = split_chunks(*png)[0];
  // Behind width and height come depth 8, colour type 6 for RGBA, and zeros for compression,
  // filter and interlace method.
  EXPECT_EQ(Bytes(ihdr.data.begin() + 8, ihdr.data.end()), (Bytes{8, 6, 0, 0, 0}));
  auto back = decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, img);
}

TEST(EncodePng, RefusesEmptyImagesAndWrongBufferLengths) {
  // A 2 × 2 image needs 16 bytes; the two wrong buffers have 12 and 20.
  const std::vector<std::pair<const char*, RgbaImage>> cases = {
      {"zero width", RgbaImage{{}, 0, 5}},
      {"zero height", RgbaImage{{}, 5, 0}},
      {"short buffer", RgbaImage{Bytes(4 * 3), 2, 2}},
      {"long buffer", RgbaImage{Bytes(4 * 5), 2, 2}},
  };
  for (const auto& [name, img] : cases) {
    SCOPED_TRACE(name);
    auto png = encode_png(img);
    ASSERT_FALSE(png);
    EXPECT_EQ(png.error().kind(), StoreError::Kind::Image);
  }
}

// ---- downscale_rgba ----

TEST(DownscaleRgba, FitsTheThumbnailBoxAsTheSizeTableSays) {
  struct Case {
    // w and h are the source size, tw and th the size expected for a box of 480 × 360.
    uint32_t w, h, tw, th;
  };
  // Both sides are scaled by the smaller of 480 / w and 360 / h, rounded to the nearest pixel. For
  // 500 × 361 that is 0.96, giving 480 and 346.56, so 347. A side never drops to zero: 10 × 0.048
  // would round to 0 but stays 1. An image that already fits, such as 300 × 200, is not enlarged.
  const std::vector<Case> cases = {
      {960, 720, 480, 360}, {1920, 1080, 480, 270}, {1366, 768, 480, 270}, {1000, 1000, 360, 360},
      {500, 361, 480, 347}, {100, 2000, 18, 360},   {10000, 10, 480, 1},   {300, 200, 300, 200},
      {481, 1, 480, 1},     {1, 100000, 1, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    RgbaImage out = downscale_rgba(solid(c.w, c.h, 0x336699ff), 480, 360);
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
    ASSERT_EQ(out.pixels.size(), size_t{c.tw} * c.th * 4);
    // Averaging equal pixels must give the same pixel, so a rounding loss in any channel would
    // show here.
    EXPECT_EQ(out, solid(c.tw, c.th, 0x336699ff));
  }
}

TEST(DownscaleRgba, ImageInsideTheBoxIsAByteIdenticalCopy) {
  RgbaImage img = noise(300, 200, 9);
  EXPECT_EQ(downscale_rgba(img, 480, 360), img);
}

TEST(DownscaleRgba, BoxesAverageColourByAlphaAndAlphaPlainly) {
  struct Case {
    const char* name;
    RgbaImage source;  // reduced to a single pixel
    uint32_t expected;
  };
  // Colours are weighted by alpha and results are cut, not rounded. For red beside half-clear
  // blue, red is 255 × 255 / 383 = 169 (0xa9), blue is 255 × 128 / 383 = 85 (0x55), and alpha is
  // 383 / 2 = 191 (0xbf). A fully clear box has the weight 0, so there is nothing to divide by and
  // all its channels become 0.
  const std::vector<Case> cases = {
      {"one opaque pixel among three clear ones",
       RgbaImage{{200, 100, 50, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 2}, 0xc864323f},
      {"red beside half-clear blue", RgbaImage{{255, 0, 0, 255, 0, 0, 255, 128}, 2, 1}, 0xa90055bf},
      {"fully clear box drops its colours", RgbaImage{{255, 255, 255, 0, 9, 8, 7, 0}, 2, 1}, 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage out = downscale_rgba(c.source, 1, 1);
    ASSERT_EQ(out.width, 1u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(pixel_words(out), std::vector<uint32_t>{c.expected});
  }
}

TEST(DownscaleRgba, BoxesTileTheSourceIncludingItsLastRowAndColumn) {
  // Each source pixel is opaque with its column (or row) as the red value;
  // box k covering columns [a, b) then averages to (a + b - 1) / 2, so the
  // output shows exactly which columns each box took.
  struct Case {
    uint32_t w, h, max_w, max_h;
  };
  // None of the reduced sides divides evenly, so boxes of different widths have to share the
  // source without a gap or an overlap.
  const std::vector<Case> cases = {{481, 1, 480, 360}, {250, 3, 100, 100}, {7, 7, 3, 3}, {200, 201, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.max_w << "x" << c.max_h);
    RgbaImage img{Bytes(size_t{c.w} * c.h * 4), c.w, c.h};
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        uint8_t* p = &img.pixels[(size_t{y} * c.w + x) * 4];
        // Red carries the column and green the row, so one image checks both directions.
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 0, p[3] = 255;
      }
    }
    RgbaImage out = downscale_rgba(img, c.max_w, c.max_h);
    // Expected boxes: integer bounds k * w / nw, which cover 0 .. w exactly.
    for (uint32_t x = 0; x < out.width; ++x) {
      // For 7 columns in 3 boxes the bounds are 0, 2, 4 and 7. The last box is three wide, and the
      // averages are 0, 2 and 5.
      uint64_t x0 = uint64_t{x} * c.w / out.width, x1 = uint64_t{x + 1} * c.w / out.width;
      uint64_t sum = 0;
      // The source pixels hold their position in one byte, so the expected sum has to wrap at 256
      // before adding, not after.
      for (uint64_t i = x0; i < x1; ++i) sum += i % 256;
      EXPECT_EQ(out.pixels[x * 4], sum / (x1 - x0)) << "column box " << x;
    }
    for (uint32_t y = 0; y < out.height; ++y) {
      uint64_t y0 = uint64_t{y} * c.h / out.height, y1 = uint64_t{y + 1} * c.h / out.height;
      uint64_t sum = 0;
      for (uint64_t i = y0; i < y1; ++i) sum += i % 256;
      // The first pixel of each output row is enough, since green does not change along a row.
      EXPECT_EQ(out.pixels[size_t{y} * out.width * 4 + 1], sum / (y1 - y0)) << "row box " << y;
    }
    if (c.w == 481) {
      // One box is two columns wide: the last one, which holds 479 and 480.
      EXPECT_EQ(out.pixels[479 * 4], (479 % 256 + 480 % 256) / 2);
    }
  }
}

TEST(DownscaleRgba, HugeBoxesSumWithoutOverflow) {
  // 100,000 opaque white pixels in one box: 32-bit sums of colour × alpha
  // would wrap past 2^32 (65,025 × 100,000).
  RgbaImage out = downscale_rgba(solid(100000, 1, 0xffffffff), 1, 1);
  EXPECT_EQ(pixel_words(out), std::vector<uint32_t>{0xffffffff});
}

TEST(DownscaleRgba, ImagesOutsideThePreconditionsGiveAnEmptyImage) {
  EXPECT_EQ(downscale_rgba(RgbaImage{{}, 0, 3}, 10, 10), RgbaImage{});
  // Two pixels need 8 bytes, not 7. downscale_rgba has no error result, so an image that breaks
  // the rules gives an empty one, whereas encode_png returns an error.
  EXPECT_EQ(downscale_rgba(RgbaImage{Bytes(7), 2, 1}, 10, 10), RgbaImage{});
}

// ---- encode_thumbnail / decode_thumbnail ----

TEST(EncodeThumbnail, ChoosesQoiOrJpegAsTheRulesSay) {
  RgbaImage translucent = photo(200, 150);
  // This is the alpha byte of pixel 77. JPEG cannot hold alpha, so one value below 255 must lead
  // to QOI even for a photographic image.
  translucent.pixels[4 * 77 + 3] = 254;
  struct Case {
    const char* name;
    RgbaImage image;
    ThumbFormat expected;
  };
  // A JPEG frame stores each side in 16 bits, at most 65535, so an image 65536 pixels wide is left
  // to QOI whatever its content.
  const std::vector<Case> cases = {
      {"one pixel of alpha 254", translucent, ThumbFormat::Qoi},
      {"opaque flat colour", solid(480, 360, 0x102030ff), ThumbFormat::Qoi},
      {"opaque photographic", photo(480, 360), ThumbFormat::Jpeg},
      {"opaque noise wider than 16 bits", noise(65536, 1, 4), ThumbFormat::Qoi},
      {"single opaque pixel", solid(1, 1, 0xff0000ff), ThumbFormat::Qoi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto thumb = encode_thumbnail(c.image);
    ASSERT_TRUE(thumb) << thumb.error().text();
    EXPECT_EQ(thumb->second, c.expected);
    auto back = decode_thumbnail(thumb->second, thumb->first);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->width, c.image.width);
    EXPECT_EQ(back->height, c.image.height);
    // QOI is lossless, so the pixels must match exactly. For JPEG the size is all that is compared
    // here.
    if (c.expected == ThumbFormat::Qoi) {
      EXPECT_EQ(*back, c.image);
    }
  }
}

TEST(EncodeThumbnail, OpaqueImageTakesJpegOnlyWhenStrictlySmaller) {
  // Tiny opaque noise: QOI needs over a byte per pixel, but JPEG's fixed
  // headers (tables alone are over 400 bytes) make it larger, so QOI stays.
  auto thumb = encode_thumbnail(noise(8, 8, 11));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->second, ThumbFormat::Qoi);
}

TEST(EncodeThumbnail, QoiIsACompleteFourChannelSrgbFile) {
  auto thumb = encode_thumbnail(solid(3, 2, 0x11223344));
  ASSERT_TRUE(thumb);
  const Bytes& q = thumb->first;
  // 22 bytes are the 14 of the header and the 8 of the end marker, which the next two lines cut
  // out.
  ASSERT_GE(q.size(), 22u);
  // Behind the magic come width 3 and height 2 as big-endian words, then 4 channels and colour
  // space 0, which is sRGB with linear alpha.
  EXPECT_EQ(Bytes(q.begin(), q.begin() + 14), (Bytes{'q', 'o', 'i', 'f', 0, 0, 0, 3, 0, 0, 0, 2, 4, 0}));
  EXPECT_EQ(Bytes(q.end() - 8, q.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
}

// The JPEG's markers, segment by segment up to the scan.
struct JpegSegment {
  uint8_t marker;
  Bytes body;
};

// Starts behind the two bytes of the start marker. A segment's length counts its own two bytes but
// not the marker, so the body runs from p + 4 to p + 2 + len, where the next segment begins. The
// walk ends at the scan header 0xda, because the entropy-coded data behind it has no length to
// step over.
std::vector<JpegSegment> jpeg_segments(const Bytes& jpeg) {
  std::vector<JpegSegment> out;
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xff) {
    uint8_t marker = jpeg[p + 1];
    size_t len = size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    out.push_back({marker, Bytes(jpeg.begin() + p + 4, jpeg.begin() + p + 2 + len)});
    if (marker == 0xda) break;
    p += 2 + len;
  }
  return out;
}

TEST(EncodeThumbnail, JpegIsBaselineJfif102WithScaledAnnexKTablesAnd420) {
  auto thumb = encode_thumbnail(photo(480, 360));
  ASSERT_TRUE(thumb);
  ASSERT_EQ(thumb->second, ThumbFormat::Jpeg);
  const Bytes& j = thumb->first;
  ASSERT_EQ(j[0], 0xff);
  ASSERT_EQ(j[1], 0xd8);
  EXPECT_EQ(j[j.size() - 2], 0xff);
  EXPECT_EQ(j[j.size() - 1], 0xd9);

  // The quantization tables are written here row by row, while a JPEG file stores them in zigzag
  // order.
  static const int kLuma[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int kChroma[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // Entry k is the row-by-row position of the k-th stored value: the third stored value is at 8,
  // the start of the second row.
  static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto scaled = [&](const int* table) {
    Bytes out;
    // This is libjpeg's scaling for quality 85, whose factor is 200 − 2 × 85 = 30 percent. The
    // first luma step 16 becomes (480 + 50) / 100 = 5, and the limits keep each step between 1 and
    // 255.
    for (int k = 0; k < 64; ++k) out.push_back(static_cast<uint8_t>(std::clamp((table[kZigzag[k]] * 30 + 50) / 100, 1, 255)));
    return out;
  };

  std::vector<uint8_t> markers;
  std::vector<Bytes> tables(2);
  std::vector<Bytes> huffman_counts;
  for (const JpegSegment& s : jpeg_segments(j)) {
    markers.push_back(s.marker);
    if (s.marker == 0xe0) {
      // The body names version 1.02, no density unit, a density of 1 by 1, and no embedded
      // thumbnail.
      EXPECT_EQ(s.body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
    } else if (s.marker == 0xdb) {
      // One segment may hold several tables, each of 65 bytes: a byte with precision and table id,
      // then 64 steps. An id above 1 makes at() throw, which fails the test.
      for (size_t p = 0; p + 65 <= s.body.size(); p += 65) {
        ASSERT_EQ(s.body[p] >> 4, 0) << "8-bit table";
        tables.at(s.body[p] & 0x0f) = Bytes(s.body.begin() + p + 1, s.body.begin() + p + 65);
      }
    } else if (s.marker == 0xc0) {
      // 8-bit samples, height 0x0168 = 360, width 0x01e0 = 480 and three components. Sampling 0x22
      // for the first against 0x11 for the other two means colour at half the resolution both
      // ways, which is 4:2:0.
      EXPECT_EQ(s.body, (Bytes{8, 0x01, 0x68, 0x01, 0xe0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    } else if (s.marker == 0xc4) {
      // A Huffman table is a class and id byte, 16 counts of codes by length, and as many symbols
      // as the counts add up to. The sum is needed to find the next table in the same segment.
      for (size_t p = 0; p + 17 <= s.body.size();) {
        Bytes counts(s.body.begin() + p, s.body.begin() + p + 17);
        size_t n = 0;
        for (int i = 1; i <= 16; ++i) n += counts[i];
        huffman_counts.push_back(counts);
        p += 17 + n;
      }
    }
  }
  EXPECT_EQ(tables[0], scaled(kLuma));
  EXPECT_EQ(tables[1], scaled(kChroma));
  // The standard tables of Annex K, not per-image ones.
  const std::vector<Bytes> standard = {
      {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
      {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
  };
  // Tables are looked for in any order. The class and id byte and the counts are compared, not the
  // symbols.
  for (const Bytes& table : standard) {
    EXPECT_NE(std::find(huffman_counts.begin(), huffman_counts.end(), table), huffman_counts.end())
        << "Huffman table class/id " << int{table[0]};
  }
  ASSERT_FALSE(markers.empty());
  EXPECT_EQ(markers.front(), 0xe0);
  // jpeg_segments stops at the scan header, so that marker being last shows the walk got through
  // the whole header.
  EXPECT_EQ(markers.back(), 0xda);
  for (uint8_t m : markers) {
    EXPECT_FALSE(m >= 0xe1 && m <= 0xef) << "application segment " << int{m};
    EXPECT_NE(m, 0xdd) << "restart interval";
    // Frame headers lie between 0xc0 and 0xcf, but 0xc4, 0xc8 and 0xcc in that range are not
    // frames, so they are left out. Of the real frames just 0xc0, baseline, is allowed.
    EXPECT_FALSE(m >= 0xc1 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc) << "non-baseline frame";
  }
}

TEST(DecodeThumbnail, JpegComesBackOpaqueAtItsFrameSize) {
  RgbaImage img = photo(123, 45);
  img.pixels[3] = 0;  // alpha is ignored on the JPEG path
  // encode_jpeg is called directly, because encode_thumbnail would turn to QOI for an image with a
  // clear pixel.
  auto jpeg = image_detail::encode_jpeg(img);
  ASSERT_TRUE(jpeg) << jpeg.error().text();
  auto back = decode_thumbnail(ThumbFormat::Jpeg, *jpeg);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->width, 123u);
  EXPECT_EQ(back->height, 45u);
  ASSERT_EQ(back->pixels.size(), size_t{123} * 45 * 4);
  for (size_t i = 3; i < back->pixels.size(); i += 4) ASSERT_EQ(back->pixels[i], 255) << i;
  uint64_t error = 0;
  for (size_t i = 0; i < back->pixels.size(); ++i) {
    // Alpha is left out, since the first pixel was changed from 255 to 0 and would add a
    // difference that is not loss. The total is then divided by the number of colour samples, so
    // the limit of 12 is a mean error.
    if (i % 4 != 3) error += static_cast<uint64_t>(std::abs(int{back->pixels[i]} - int{img.pixels[i]}));
  }
  EXPECT_LT(error / (size_t{123} * 45 * 3), 12u) << "lossy, but the same picture";
}

// Writes a progressive file with libjpeg itself, as encode_jpeg makes baseline files.
Bytes progressive_jpeg(const RgbaImage& img) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the memory and may move it while it grows, so buffer and size are final only
  // after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  // Has to follow jpeg_set_defaults, which resets the scan script to a single sequential scan.
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
    // The API takes non-const rows but just reads them.
    JSAMPROW row = const_cast<JSAMPROW>(&img.pixels[size_t{cinfo.next_scanline} * img.width * 4]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  // Destroying the compressor does not release the output memory. It came from malloc, so it is
  // copied and then freed here.
  free(buffer);
  return out;
}

TEST(DecodeThumbnail, ProgressiveJpegDecodes) {
  const RgbaImage img = photo(40, 30);
  const Bytes jpeg = progressive_jpeg(img);
  ASSERT_FALSE(jpeg_segments(jpeg).empty());
  bool progressive = false;
  // 0xc2 marks a progressive frame. Checking for it makes sure the decoder is not merely given
  // another baseline file.
  for (const JpegSegment& s : jpeg_segments(jpeg)) progressive |= s.marker == 0xc2;
  ASSERT_TRUE(progressive);
  auto back = decode_thumbnail(ThumbFormat::Jpeg, jpeg);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->width, 40u);
  EXPECT_EQ(back->height, 30u);
  EXPECT_EQ(back->pixels.size(), size_t{40} * 30 * 4);
}

TEST(DecodeThumbnail, ThreeChannelQoiGetsOpaqueAlpha) {
  Bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};
  // Two by two pixels with three bytes each, marked as linear, so the colour space value 1 has to
  // be accepted as well.
  qoi_desc desc{2, 2, 3, QOI_LINEAR};
  int len = 0;
  void* q = qoi_encode(rgb.data(), &desc, &len);
  ASSERT_NE(q, nullptr);
  Bytes file(static_cast<uint8_t*>(q), static_cast<uint8_t*>(q) + len);
  // qoi_encode returns memory from malloc, which the caller owns.
  free(q);
  auto back = decode_thumbnail(ThumbFormat::Qoi, file);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(pixel_words(*back), (std::vector<uint32_t>{0x0a141eff, 0x28323cff, 0x46505aff, 0x010203ff}));
}

// Writes the 14 header bytes without checking the values, as the damaged cases need sizes and
// fields that an encoder would not produce.
Bytes qoi_header(uint32_t w, uint32_t h, uint8_t channels, uint8_t colorspace) {
  Bytes out = {'q', 'o', 'i', 'f'};
  put_be32(out, w);
  put_be32(out, h);
  out.push_back(channels);
  out.push_back(colorspace);
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DecodeThumbnail, DamagedQoiFails) {
  const Bytes marker = {0, 0, 0, 0, 0, 0, 0, 1};
  auto good = image_detail::encode_qoi(noise(16, 16, 21));
  ASSERT_TRUE(good);
  const Bytes& q = *good;
  // The undamaged file must decode, or the cases below could fail for a reason of their own.
  ASSERT_TRUE(decode_thumbnail(ThumbFormat::Qoi, q));
  // The compressed pixels alone, without the 14 header bytes and the 8 bytes of the end marker, to
  // be put behind other headers.
  const Bytes body(q.begin() + 14, q.end() - 8);

  Bytes bad_magic = q;
  bad_magic[0] = 'x';
  Bytes wrong_marker = q;
  wrong_marker.back() = 2;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;  // nullptr: any message
  };
  // The cases for five channels and colour space 2 keep the valid pixels and end marker, so one
  // header byte is the only difference from the good file. The cut stream keeps its marker, so the
  // missing pixels have to be noticed while decoding and not by looking at the end.
  const std::vector<Case> cases = {
      {"empty", {}, nullptr},
      {"bad magic", bad_magic, nullptr},
      {"five channels", concat(concat(qoi_header(16, 16, 5, 0), body), marker), nullptr},
      {"colour space 2", concat(concat(qoi_header(16, 16, 4, 2), body), marker), nullptr},
      {"zero width", concat(qoi_header(0, 16, 4, 0), marker), nullptr},
      {"2^31-1 square header", concat(qoi_header(0x7fffffff, 0x7fffffff, 4, 0), marker), "image too large"},
      {"just over the pixel cap", concat(qoi_header(16385, 16384, 4, 0), marker), "image too large"},
      {"end marker missing", Bytes(q.begin(), q.end() - 8), nullptr},
      {"last byte of the marker cut", Bytes(q.begin(), q.end() - 1), nullptr},
      {"wrong end marker", wrong_marker, "qoi end marker missing"},
      {"stream cut in half, marker kept",
       concat(Bytes(q.begin(), q.begin() + 14 + static_cast<long>(body.size() / 2)), marker), nullptr},
      {"bytes after the end marker", concat(q, {0}), "qoi end marker missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_thumbnail(ThumbFormat::Qoi, c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), StoreError::Kind::Image);
    if (c.message) {
      EXPECT_EQ(image.error().message(), c.message);
    }
  }
  // Tries each shorter prefix of the good file, from nothing up to one byte less than the whole.
  for (size_t len = 0; len < q.size(); ++len) {
    EXPECT_FALSE(decode_thumbnail(ThumbFormat::Qoi, std::span(q).first(len))) << "cut at " << len;
  }
}

TEST(DecodeThumbnail, DamagedJpegFails) {
  auto jpeg = image_detail::encode_jpeg(photo(64, 48));
  ASSERT_TRUE(jpeg);
  const Bytes& j = *jpeg;
  // Patches `count` bytes at `offset` into the body of the first segment
  // with `marker`.
  auto patched = [&](uint8_t marker, size_t offset, Bytes with) {
    Bytes out = j;
    for (size_t p = 2; p + 4 < out.size(); p += 2 + (size_t{out[p + 2]} << 8 | out[p + 3])) {
      if (out[p + 1] == marker) {
        // p + 4 skips the marker and the length, so the offset counts within the body. The bytes
        // are overwritten in place and the length stays right, which lets a decoder still find the
        // later segments.
        std::copy(with.begin(), with.end(), out.begin() + static_cast<long>(p + 4 + offset));
        return out;
      }
    }
    ADD_FAILURE() << "no marker " << int{marker};
    return out;
  };
  // In the frame header, offset 1 is behind the precision byte, where height and width follow with
  // two bytes each; 0x4e20 is 20000.
  const Bytes huge = patched(0xc0, 1, {0x4e, 0x20, 0x4e, 0x20});  // 20000 × 20000
  const Bytes at_cap = patched(0xc0, 1, {0x40, 0x00, 0x40, 0x00});  // 16384 × 16384, no data for it
  // The first byte of the frame header is the sample precision, 8 in the good file.
  const Bytes twelve_bit = patched(0xc0, 0, {12});
  // The scan header starts with the component count and the first component's id. The byte at
  // offset 2 then names its DC table in the high half and its AC table in the low half, so 0x33
  // asks for table 3 in both, while the encoder defines 0 and 1.
  const Bytes undefined_table = patched(0xda, 2, {0x33});  // Y takes Huffman tables 3
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", {}, nullptr},
      {"not a jpeg", Bytes{'n', 'o', 'p', 'e', 0, 0, 0, 0}, nullptr},
      {"header only", Bytes(j.begin(), j.begin() + 200), nullptr},
      {"cut inside the scan", Bytes(j.begin(), j.begin() + static_cast<long>(j.size() * 3 / 4)), nullptr},
      {"12-bit samples", twelve_bit, nullptr},
      {"scan names an undefined Huffman table", undefined_table, nullptr},
      {"frame over the pixel cap", huge, "image too large"},
      {"frame at the pixel cap without its data", at_cap, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_thumbnail(ThumbFormat::Jpeg, c.bytes);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), StoreError::Kind::Image);
    EXPECT_FALSE(image.error().message().empty());
    if (!c.message) {
      // A case without a message of its own must fail for another reason than its size. This
      // matters for the frame at the cap, which has to pass the size check and fail on its missing
      // data.
      EXPECT_NE(image.error().message(), "image too large");
    }
    if (c.message) {
      EXPECT_EQ(image.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace v2uvad

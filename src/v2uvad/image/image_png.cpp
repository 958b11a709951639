// PNG through libpng. libpng reports errors by longjmp: every setjmp sits in
// a small function whose frame holds no C++ object, and every buffer that
// libpng writes into is owned by the caller, so a jump skips no destructor
// and leaks nothing; the libpng structures are freed by a guard in the
// caller. Callbacks never let a C++ exception into libpng.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "v2uvad/image/image_codecs.h"

namespace v2uvad {

using image_detail::has_rgba_length;
using image_detail::image_error;

namespace {

struct PngMessage {
  char text[192] = "png error";
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* slot = static_cast<PngMessage*>(png_get_error_ptr(png));
  std::strncpy(slot->text, message ? message : "png error", sizeof slot->text - 1);
  slot->text[sizeof slot->text - 1] = '\0';
  png_longjmp(png, 1);
}

// Warnings include the ignored oversized tRNS chunk; none is an error, and
// this module never logs.
void on_png_warning(png_structp, png_const_charp) {}

// ---- decoding ----

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void read_source(png_structp png, png_bytep out, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->size - src->pos) png_error(png, "png data truncated");
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngSource source{};
  PngMessage message;

  PngReader() = default;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

struct PngLayout {
  uint32_t width;
  uint32_t height;
  size_t rowbytes;
  int color_type;
  int bit_depth;
  bool interlaced;
  uint64_t filtered_bytes;  // the inflated image data the header calls for, filter bytes included
};

// Deflate turns one byte into at most about 1,032 (a 258-byte match coded in
// two bits), so image data of n compressed bytes inflates to at most this.
constexpr uint64_t kDeflateMaxRatio = 1032;

uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The bytes of every IDAT chunk before IEND; a chunk cut off by the end of
// the buffer counts with the bytes that are there.
uint64_t idat_bytes(std::span<const uint8_t> bytes) {
  constexpr size_t kSignature = 8;
  uint64_t total = 0;
  uint64_t p = kSignature;
  while (p + 8 <= bytes.size()) {
    const uint64_t len = read_be32(bytes.data() + p);
    const uint8_t* type = bytes.data() + p + 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "IDAT", 4) == 0) total += std::min<uint64_t>(len, bytes.size() - (p + 8));
    p += 12 + len;
  }
  return total;
}

// Image data bytes before inflating: each row of each pass is a filter byte
// and its packed samples.
uint64_t filtered_size(uint32_t width, uint32_t height, int bit_depth, int color_type, bool interlaced) {
  const uint64_t channels = color_type == PNG_COLOR_TYPE_GRAY         ? 1
                            : color_type == PNG_COLOR_TYPE_PALETTE    ? 1
                            : color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                            : color_type == PNG_COLOR_TYPE_RGB        ? 3
                                                                      : 4;
  const uint64_t bits = channels * static_cast<uint64_t>(bit_depth);
  auto rows_of = [&](uint64_t cols, uint64_t rows) { return cols == 0 ? 0 : rows * (1 + (cols * bits + 7) / 8); };
  if (!interlaced) return rows_of(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) total += rows_of(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  return total;
}

// Reads the chunks before the image data and asks for 8-bit output with an
// alpha channel. Fills `message` when it returns false.
bool read_png_header(PngReader& r, PngLayout& layout, bool& too_large) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.source, read_source);
  png_read_info(r.png, r.info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(r.png, r.info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  if (uint64_t{width} * height > MAX_IMAGE_PIXELS) {
    too_large = true;
    return false;
  }
  layout.filtered_bytes = filtered_size(width, height, depth, color, interlace != PNG_INTERLACE_NONE);
  // Palette to RGB(A), grey below 8 bits scaled up, tRNS to alpha compared
  // at the image's own depth (libpng expands before it strips).
  png_set_expand(r.png);
  png_set_strip_16(r.png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
    png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
  }
  // Interlaced passes are read one by one (see decode_interlaced), so no
  // interlace handling is asked for.
  png_read_update_info(r.png, r.info);

  layout.width = png_get_image_width(r.png, r.info);
  layout.height = png_get_image_height(r.png, r.info);
  layout.rowbytes = png_get_rowbytes(r.png, r.info);
  layout.color_type = png_get_color_type(r.png, r.info);
  layout.bit_depth = png_get_bit_depth(r.png, r.info);
  layout.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
  return true;
}

bool read_png_row(PngReader& r, png_bytep row) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_row(r.png, row, nullptr);
  return true;
}

// Adam7 without libpng's deinterlacing, which needs every row of the image
// before the first pass: passes 0 to 5 are kept packed as they decode, so
// memory grows with the data actually present. Before pass 6 (every odd row,
// whole) the image is allocated and the earlier passes are spread into it;
// pass 6 then decodes straight into its rows. Returns false with the
// decoder's message set.
bool decode_interlaced(PngReader& r, const PngLayout& layout, uint64_t size, std::vector<uint8_t>& image) {
  const size_t bpp = layout.width ? layout.rowbytes / layout.width : 0;
  std::vector<uint8_t> passes[6];
  std::vector<uint8_t> scratch(layout.rowbytes);
  for (int pass = 0; pass < 6; ++pass) {
    const size_t cols = PNG_PASS_COLS(layout.width, pass);
    const size_t rows = PNG_PASS_ROWS(layout.height, pass);
    if (cols == 0 || rows == 0) continue;  // libpng skips empty passes too
    const size_t stride = cols * bpp;
    // Each pass is at most as large as the ones before it together, which
    // were read in full; the first is a 64th of the image.
    passes[pass].reserve(stride * rows);
    for (size_t y = 0; y < rows; ++y) {
      // libpng writes a whole row's bytes whatever the pass's width.
      if (!read_png_row(r, scratch.data())) return false;
      passes[pass].insert(passes[pass].end(), scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(stride));
    }
  }
  image.assign(size, 0);
  for (int pass = 0; pass < 6; ++pass) {
    const size_t cols = PNG_PASS_COLS(layout.width, pass);
    const size_t rows = passes[pass].empty() ? 0 : PNG_PASS_ROWS(layout.height, pass);
    const uint8_t* p = passes[pass].data();
    for (size_t y = 0; y < rows; ++y) {
      uint8_t* row = image.data() + size_t{PNG_ROW_FROM_PASS_ROW(y, pass)} * layout.rowbytes;
      for (size_t x = 0; x < cols; ++x, p += bpp) {
        std::memcpy(row + size_t{PNG_COL_FROM_PASS_COL(x, pass)} * bpp, p, bpp);
      }
    }
    passes[pass] = {};
  }
  for (uint32_t y = 1; y < layout.height; y += 2) {
    if (!read_png_row(r, image.data() + size_t{y} * layout.rowbytes)) return false;
  }
  return true;
}

// ---- encoding ----

struct PngSink {
  std::vector<uint8_t>* out;
  bool failed;
};

void write_sink(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  try {
    sink->out->insert(sink->out->end(), data, data + length);
  } catch (...) {
    sink->failed = true;
  }
  if (sink->failed) png_error(png, "out of memory");
}

void flush_sink(png_structp) {}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngMessage message;

  PngWriter() = default;
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

bool write_png(PngWriter& w, PngSink& sink, const RgbaImage& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, &sink, write_sink, flush_sink);
  png_set_IHDR(w.png, w.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(w.png, 1);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(w.png, w.info);
  png_write_image(w.png, rows);
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace

StoreResult<RgbaImage> decode_png(std::span<const uint8_t> bytes) {
  try {
    PngReader r;
    r.source = {bytes.data(), bytes.size(), 0};
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.message, on_png_error, on_png_warning);
    if (!r.png) return image_error("out of memory");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return image_error("out of memory");

    PngLayout layout{};
    bool too_large = false;
    if (!read_png_header(r, layout, too_large)) {
      return image_error(too_large ? "image too large" : r.message.text);
    }
    // Checked before anything the size of the image is allocated.
    uint64_t size = 0;
    if (__builtin_mul_overflow(uint64_t{layout.rowbytes}, uint64_t{layout.height}, &size) ||
        size > static_cast<uint64_t>(INT64_MAX) || size > SIZE_MAX) {
      return image_error("image too large");
    }
    if (layout.color_type == PNG_COLOR_TYPE_PALETTE) return image_error("unexpanded palette");

    // A small file cannot hold a large image: refused before the rows are
    // allocated, as a cut stream would be once its data ran out.
    if (layout.filtered_bytes > kDeflateMaxRatio * idat_bytes(bytes)) return image_error("Not enough image data");

    std::vector<uint8_t> decoded;
    if (layout.interlaced) {
      if (!decode_interlaced(r, layout, size, decoded)) return image_error(r.message.text);
    } else {
      // Rows are added as they decode, so a file whose data ends early fails
      // before the memory is touched.
      decoded.reserve(size);
      for (uint32_t y = 0; y < layout.height; ++y) {
        decoded.resize(decoded.size() + layout.rowbytes);
        if (!read_png_row(r, decoded.data() + size_t{y} * layout.rowbytes)) return image_error(r.message.text);
      }
    }

    const uint64_t count = uint64_t{layout.width} * layout.height;
    const uint64_t channels = layout.width ? layout.rowbytes / layout.width : 0;
    if (layout.bit_depth != 8 || count == 0) return image_error("unsupported png output");

    RgbaImage out;
    out.width = layout.width;
    out.height = layout.height;
    if (layout.color_type == PNG_COLOR_TYPE_RGB_ALPHA && channels == 4) {
      out.pixels = std::move(decoded);
      out.pixels.resize(count * 4);
      return out;
    }
    out.pixels.resize(count * 4);
    uint8_t* q = out.pixels.data();
    for (uint32_t y = 0; y < layout.height; ++y) {
      const uint8_t* p = decoded.data() + y * layout.rowbytes;
      for (uint32_t x = 0; x < layout.width; ++x, q += 4) {
        switch (layout.color_type) {
          case PNG_COLOR_TYPE_RGB:
            q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
            p += 3;
            break;
          case PNG_COLOR_TYPE_GRAY_ALPHA:
            q[0] = q[1] = q[2] = p[0], q[3] = p[1];
            p += 2;
            break;
          case PNG_COLOR_TYPE_GRAY:
            q[0] = q[1] = q[2] = p[0], q[3] = 255;
            p += 1;
            break;
          default:
            return image_error("unsupported png output");
        }
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
}

StoreResult<std::vector<uint8_t>> encode_png(const RgbaImage& image) {
  try {
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.message, on_png_error, on_png_warning);
    if (!w.png) return image_error("out of memory");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return image_error("out of memory");

    // libpng itself refuses a zero side; it cannot see the buffer's length.
    std::vector<png_bytep> rows;
    if (image.width != 0 && image.height != 0) {
      if (!has_rgba_length(image)) return image_error("pixel buffer does not match the image size");
      rows.resize(image.height);
      const size_t stride = size_t{image.width} * 4;
      for (uint32_t y = 0; y < image.height; ++y) {
        rows[y] = const_cast<uint8_t*>(image.pixels.data()) + y * stride;
      }
    }
    std::vector<uint8_t> out;
    PngSink sink{&out, false};
    if (!write_png(w, sink, image, rows.data())) return image_error(w.message.text);
    return out;
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
}

}  // namespace v2uvad

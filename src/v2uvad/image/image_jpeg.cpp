// JPEG thumbnails through libjpeg-turbo. As with libpng, errors leave by
// longjmp, so each setjmp sits in a small function whose frame holds no C++
// object, buffers are owned by the callers, and a guard destroys the libjpeg
// object whichever way the work ends.
//
// The decoder treats libjpeg's corrupt-data warnings as failures: left alone
// it pads a cut or damaged stream with grey and reports success.

#include <cstdio>  // jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "v2uvad/image/image_codecs.h"

namespace v2uvad::image_detail {

namespace {

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->mgr.format_message(cinfo, errors->text);
  std::longjmp(errors->jump, 1);
}

void on_jpeg_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_jpeg_error(cinfo);  // a warning: the data is corrupt
}

void init_errors(JpegErrors& errors) {
  jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_jpeg_error;
  errors.mgr.emit_message = on_jpeg_message;
  std::strcpy(errors.text, "jpeg error");
}

// ---- encoding ----

struct JpegCompressor {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  unsigned char* buffer = nullptr;  // malloc'd by libjpeg's memory destination
  unsigned long size = 0;
  bool created = false;

  JpegCompressor() = default;
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buffer);
  }
};

bool compress(JpegCompressor& c, const RgbaImage& image) {
  if (setjmp(c.errors.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  jpeg_mem_dest(&c.cinfo, &c.buffer, &c.size);

  c.cinfo.image_width = image.width;
  c.cinfo.image_height = image.height;
  c.cinfo.input_components = 4;
  c.cinfo.in_color_space = JCS_EXT_RGBX;  // the fourth byte, alpha, is skipped
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_colorspace(&c.cinfo, JCS_YCbCr);
  // Annex K tables scaled by (entry × 30 + 50) / 100 and clamped to 1..255.
  jpeg_set_quality(&c.cinfo, 85, TRUE);
  c.cinfo.comp_info[0].h_samp_factor = 2;
  c.cinfo.comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < 3; ++i) {
    c.cinfo.comp_info[i].h_samp_factor = 1;
    c.cinfo.comp_info[i].v_samp_factor = 1;
  }
  c.cinfo.optimize_coding = FALSE;
  c.cinfo.restart_interval = 0;
  c.cinfo.restart_in_rows = 0;
  c.cinfo.write_JFIF_header = TRUE;
  c.cinfo.JFIF_major_version = 1;
  c.cinfo.JFIF_minor_version = 2;
  c.cinfo.density_unit = 0;
  c.cinfo.X_density = 1;
  c.cinfo.Y_density = 1;
  c.cinfo.write_Adobe_marker = FALSE;

  jpeg_start_compress(&c.cinfo, TRUE);
  const size_t stride = size_t{image.width} * 4;
  while (c.cinfo.next_scanline < c.cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + c.cinfo.next_scanline * stride);
    jpeg_write_scanlines(&c.cinfo, &row, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

// ---- decoding ----

struct JpegDecompressor {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  bool created = false;

  JpegDecompressor() = default;
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;
  ~JpegDecompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool read_jpeg_header(JpegDecompressor& d, std::span<const uint8_t> bytes) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_mem_src(&d.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  d.cinfo.out_color_space = JCS_EXT_RGBA;  // alpha comes out as 255
  return true;
}

// Huffman coding spends at least one bit on every block of the first scan
// (its DC code), and that scan covers at least one component whole. Data
// shorter than the smallest component's blocks cannot decode; it is refused
// before libjpeg allocates buffers for the frame. Arithmetic coding can go
// below a bit per block, so it is not bounded here.
bool holds_first_scan(const jpeg_decompress_struct& cinfo) {
  if (cinfo.arith_code || cinfo.num_components <= 0) return true;
  uint64_t blocks = UINT64_MAX;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    blocks = std::min(blocks, uint64_t{comp.width_in_blocks} * comp.height_in_blocks);
  }
  return blocks <= 8 * uint64_t{cinfo.src->bytes_in_buffer};
}

bool start_jpeg(JpegDecompressor& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  // The buffer is sized from the header; unscaled RGBA output must match it.
  if (d.cinfo.output_width != d.cinfo.image_width || d.cinfo.output_height != d.cinfo.image_height ||
      d.cinfo.output_components != 4) {
    std::strcpy(d.errors.text, "unexpected jpeg output layout");
    return false;
  }
  return true;
}

bool read_jpeg_row(JpegDecompressor& d, uint8_t* row) {
  if (setjmp(d.errors.jump)) return false;
  JSAMPROW rows[1] = {row};
  if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) {
    std::strcpy(d.errors.text, "jpeg data truncated");
    return false;
  }
  return true;
}

bool finish_jpeg(JpegDecompressor& d) {
  if (setjmp(d.errors.jump)) return false;
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

}  // namespace

StoreResult<std::vector<uint8_t>> encode_jpeg(const RgbaImage& image) {
  if (!has_rgba_length(image)) return image_error("pixel buffer does not match the image size");
  try {
    JpegCompressor c;
    init_errors(c.errors);
    c.cinfo.err = &c.errors.mgr;
    if (!compress(c, image)) return image_error(c.errors.text);
    return std::vector<uint8_t>(c.buffer, c.buffer + c.size);
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
}

StoreResult<RgbaImage> decode_jpeg(std::span<const uint8_t> bytes) {
  try {
    JpegDecompressor d;
    init_errors(d.errors);
    d.cinfo.err = &d.errors.mgr;
    if (!read_jpeg_header(d, bytes)) return image_error(d.errors.text);
    const uint32_t width = d.cinfo.image_width;
    const uint32_t height = d.cinfo.image_height;
    if (width == 0 || height == 0) return image_error("jpeg without size");
    if (uint64_t{width} * height > MAX_IMAGE_PIXELS) return image_error("image too large");
    if (!holds_first_scan(d.cinfo)) return image_error("Premature end of JPEG file");

    RgbaImage out;
    out.width = width;
    out.height = height;
    // Rows are added as they decode, so a small file that declares a large
    // image fails before the memory is touched.
    const size_t stride = size_t{width} * 4;
    out.pixels.reserve(stride * height);
    if (!start_jpeg(d)) return image_error(d.errors.text);
    for (uint32_t y = 0; y < height; ++y) {
      out.pixels.resize(out.pixels.size() + stride);
      if (!read_jpeg_row(d, out.pixels.data() + size_t{y} * stride)) return image_error(d.errors.text);
    }
    if (!finish_jpeg(d)) return image_error(d.errors.text);
    if (d.cinfo.output_width == 0 || d.cinfo.output_height == 0) return image_error("jpeg without size");
    return out;
  } catch (const std::bad_alloc&) {
    return image_error("out of memory");
  }
}

}  // namespace v2uvad::image_detail

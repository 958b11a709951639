// Writes the seed inputs of every fuzz target, made with the project's own
// encoders and writers (and libpng and libjpeg for the forms the project
// does not write itself), into <out>/<target>/. Nothing is committed: the
// seeds are generated before each run.
//
// Usage: fuzz_seeds <out>

#include <png.h>
#include <cstdio>  // jpeglib.h needs FILE first
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "d2idu/formats.h"
#include "d2idu/hotkey.h"
#include "fst/map.h"
#include "fuzz_support.h"
#include "roziv/settings.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/image/image.h"
#include "v2uvad/image/image_codecs.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/index/arena_writer.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/store/pinboards.h"
#include "v2uvad/store/store.h"

namespace {

namespace fs = std::filesystem;
using v2uvad::RgbaImage;
using Bytes = std::vector<uint8_t>;

// Builds small inputs of many shapes and stores each as a file of its own. main sets g_out,
// empties that directory and calls the groups in turn; they hand their bytes to seed(), so g_out
// must be set first. The index and store groups build real files in a scratch directory and read
// them back with slurp(), which makes the moment of reading part of the seed. Inputs of several
// parts are packed with fuzz::join.
fs::path g_out;

// Writes one input, making the target's directory on demand. A name used twice in a target
// overwrites the earlier seed, so names must differ. Binary mode keeps line ends as they are on
// Windows.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(g_out / target);
  std::ofstream(g_out / target / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  seed(target, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A file that cannot be opened reads as an empty string, so a joined seed then keeps its number of
// parts.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// mt19937 gives the same sequence for a seed on every platform, so the pixels repeat from run to
// run. Without alpha each fourth byte is 255 and draws no random number.
RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed_value, bool alpha) {
  RgbaImage img{Bytes(size_t{w} * h * 4), w, h};
  std::mt19937 rng(seed_value);
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3 && !alpha) ? 255 : rng() & 0xff;
  return img;
}

RgbaImage gradient(uint32_t w, uint32_t h) {
  RgbaImage img{Bytes(size_t{w} * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.pixels[(size_t{y} * w + x) * 4];
      // The multiplication comes before the division, which would otherwise give 0 throughout.
      // With w = 5 red runs 0, 51, 102, 153, 204 and stops short of 255; a width of 1 gives 0.
      p[0] = static_cast<uint8_t>(x * 255 / w), p[1] = static_cast<uint8_t>(y * 255 / h), p[2] = 128, p[3] = 255;
    }
  }
  return img;
}

// ---- images

void write_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG of another colour type, depth or interlacing than encode_png writes.
Bytes libpng_file(uint32_t w, uint32_t h, int depth, int color, bool interlaced, const Bytes& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // libpng reports an error by jumping back to this point, where setjmp then returns nonzero; the
  // caller gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_png_bytes, nullptr);
  png_set_IHDR(png, info, w, h, depth, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // tRNS covers only the first two entries: index 0 is fully transparent, 1 about half, and 2
    // and 3 stay opaque.
    png_byte alpha[2] = {0, 128};
    png_set_PLTE(png, info, palette, 4);
    png_set_tRNS(png, info, alpha, 2, nullptr);
  }
  png_write_info(png, info);
  if (interlaced) png_set_interlace_handling(png);
  // The rows must be packed, equal in length and already in the given depth, also when interlaced,
  // since libpng picks out the pixels of each pass. For 9 x 7 RGBA that is 252 / 7 = 36 bytes a
  // row.
  const size_t stride = rows.size() / h;
  std::vector<png_bytep> pointers(h);
  for (uint32_t y = 0; y < h; ++y) pointers[y] = const_cast<png_bytep>(rows.data() + y * stride);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes progressive_jpeg(const RgbaImage& image, bool grey) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  // Four bytes are read per pixel and the fourth is ignored, so alpha is lost. The input colour
  // space must be set before jpeg_set_defaults, which derives the file's colour space from it and
  // resets the settings made further down.
  cinfo.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  if (grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  jpeg_set_quality(&cinfo, 70, TRUE);
  jpeg_simple_progression(&cinfo);
  cinfo.restart_interval = 2;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + size_t{cinfo.next_scanline} * image.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_mem_dest allocates the buffer, and its address and size are final only after
  // jpeg_finish_compress. Destroying cinfo does not release it, hence the copy and the free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

void image_seeds() {
  int n = 0;
  // The number n advances for each image even if an encoder refuses it, so the same number means
  // the same picture in every directory.
  for (const RgbaImage& img : {gradient(1, 1), gradient(5, 3), noise(16, 16, 1, true), noise(3, 40, 2, false)}) {
    auto png = v2uvad::encode_png(img);
    if (png) seed("png", "encoded" + std::to_string(n), *png);
    auto qoi = v2uvad::image_detail::encode_qoi(img);
    if (qoi) seed("qoi", "encoded" + std::to_string(n), *qoi);
    auto jpeg = v2uvad::image_detail::encode_jpeg(img);
    if (jpeg) seed("jpeg", "baseline" + std::to_string(n), *jpeg);
    auto dib = d2idu::encode_dib(img);
    if (dib) seed("dib", "encoded" + std::to_string(n), *dib);
    ++n;
  }
  seed("png", "interlaced", libpng_file(9, 7, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, noise(9, 7, 3, true).pixels));
  // Two bits a pixel make a row of four pixels one byte: 0x1b is 00 01 10 11, the indices 0 to 3,
  // and 0xe4 is the same backwards.
  seed("png", "palette", libpng_file(4, 4, 2, PNG_COLOR_TYPE_PALETTE, false, Bytes{0x1b, 0xe4, 0x1b, 0xe4}));
  seed("png", "grey1", libpng_file(8, 2, 1, PNG_COLOR_TYPE_GRAY, false, Bytes{0xa5, 0x5a}));
  Bytes rgb16(3 * 3 * 6);
  for (size_t i = 0; i < rgb16.size(); ++i) rgb16[i] = static_cast<uint8_t>(i * 37);
  seed("png", "rgb16", libpng_file(3, 3, 16, PNG_COLOR_TYPE_RGB, true, rgb16));
  seed("jpeg", "progressive", progressive_jpeg(noise(24, 17, 4, false), false));
  seed("jpeg", "progressive_grey", progressive_jpeg(gradient(9, 9), true));
  seed("qoi", "thumbnail", v2uvad::encode_thumbnail(gradient(30, 20))->first);

  // Bitmaps of the depths encode_dib does not write: 24-bit, 8-bit with a
  // palette and 16-bit bit fields, each 2 x 2 and bottom-up.
  auto header = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t colours) {
    Bytes b(40, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    put32(0, 40), put32(4, static_cast<uint32_t>(w)), put32(8, static_cast<uint32_t>(h));
    b[12] = 1, b[14] = static_cast<uint8_t>(bits), put32(16, compression), put32(32, colours);
    return b;
  };
  Bytes rgb24 = header(2, 2, 24, 0, 0);
  // Rows are padded to a multiple of four: two pixels take 6 bytes plus 2 zeros, so the pixel data
  // is 16 bytes.
  rgb24.insert(rgb24.end(), {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
  seed("dib", "rgb24", rgb24);
  Bytes pal8 = header(2, 2, 8, 0, 2);
  pal8.insert(pal8.end(), {0, 0, 255, 0, 255, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0});
  seed("dib", "palette8", pal8);
  Bytes fields16 = header(2, 2, 16, 3, 0);
  // Compression 3 means bit fields: three 32-bit masks, 0xf800, 0x07e0 and 0x001f, follow the
  // header. A row of two 16-bit pixels is 4 bytes and needs no padding.
  fields16.insert(fields16.end(), {0x00, 0xf8, 0, 0, 0xe0, 0x07, 0, 0, 0x1f, 0x00, 0, 0});
  fields16.insert(fields16.end(), {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0xff, 0xff});
  seed("dib", "bitfields16", fields16);
}

// ---- clipboard texts

std::string cf_html(std::string_view fragment, std::string_view url) {
  const std::string start = "<html><body>\r\n<!--StartFragment-->";
  const std::string end = "<!--EndFragment-->\r\n</body></html>";
  std::string head_template =
      "Version:0.9\r\nStartHTML:00000000\r\nEndHTML:00000000\r\nStartFragment:00000000\r\nEndFragment:00000000\r\n";
  if (!url.empty()) head_template += "SourceURL:" + std::string(url) + "\r\n";
  // The zeros in the template hold the place of 8-digit numbers, so its length is final before the
  // offsets are known. Without a URL and with the 16-byte fragment of the "plain" seed: StartHTML
  // 97, StartFragment 97 + 34 = 131, EndFragment 147, EndHTML 181.
  const size_t start_html = head_template.size();
  const size_t start_fragment = start_html + start.size();
  const size_t end_fragment = start_fragment + fragment.size();
  const size_t end_html = end_fragment + end.size();
  auto field = [&](std::string name, size_t value) {
    // The URL comes after the four fields, so the first match is the field even if the URL holds
    // its name.
    const size_t at = head_template.find(name + ":") + name.size() + 1;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08zu", value);
    head_template.replace(at, 8, digits);
  };
  field("StartHTML", start_html), field("EndHTML", end_html), field("StartFragment", start_fragment),
      field("EndFragment", end_fragment);
  return head_template + start + std::string(fragment) + end;
}

void clipboard_seeds() {
  seed("cf_html", "plain", cf_html("<b>bold</b> text", ""));
  seed("cf_html", "with_url", cf_html("<a href=\"x\">caf\xC3\xA9</a>", "https://example.org/page"));
  seed("cf_html", "markers_only", std::string("Version:0.9\r\n<!--StartFragment-->x<!--EndFragment-->"));
  seed("file_list", "two_paths", d2idu::hdrop_payload(std::vector<std::string>{"C:\\a b.txt", "D:\\\xC3\xA9t\xC3\xA9"}));
  seed("file_list", "one_path", d2idu::hdrop_payload(std::vector<std::string>{"C:\\x"}));
  Bytes ansi(20, 0);
  ansi[0] = 20;  // pFiles; fWide stays 0
  for (char c : std::string("C:\\ansi.txt")) ansi.push_back(static_cast<uint8_t>(c));
  // The first zero ends the path, the second the list.
  ansi.insert(ansi.end(), {0, 0});
  seed("file_list", "ansi", ansi);
  int n = 0;
  for (const char* text : {"Ctrl+Shift+V", "Win+Alt+V", "Ctrl+F12", "shift + insert", "Alt+Space", "Ctrl+1"}) {
    auto hotkey = d2idu::parse_hotkey(text);
    seed("hotkey", "hotkey" + std::to_string(n++), hotkey ? d2idu::hotkey_text(*hotkey) : std::string(text));
  }
}

// ---- settings

void settings_seeds() {
  seed("settings", "default", *roziv::settings_file_text(roziv::settings_default()));
  roziv::Settings s;
  s.hotkey = "Win+Alt+V";
  s.keep_history = roziv::KeepHistory::Month;
  s.ignore_apps = {"C:\\Program Files\\x.exe", "caf\xC3\xA9.exe", "quote\".exe"};
  s.shift_insert_apps = {"putty.exe"};
  s.capture_images = false;
  seed("settings", "edited", *roziv::settings_file_text(s) + "# comment \xD0\xB4\nextra = { a = 1, b = [1.5, 2] }\n");
  // Date-times whole and broken: the reader asserts on some broken ones.
  seed("settings", "dates",
       "d = 1979-05-27T07:32:00Z\ne = 1979-05-27t07:32:00.5+01:00\nf = [1979-05-27 07:32:00, 1979-05-27]\n"
       "g = { h = 07:32:00.999 }\n");
  int n = 0;
  for (std::string_view broken : {"x=1979-05-27T:", "x=1979-05-27t:", "x=1979-05-27T:00", "x=[1980-02-29T_00:00]",
                                  "x={a=1979-05-27TZ:}", "x=1979-05-27 0\n", "x=[1_979-05-27 0]", "x=1979-05-27T0:"}) {
    seed("settings", "broken-date" + std::to_string(n++), broken);
  }
}

// ---- search texts and the vocabulary's map

const std::vector<std::string> kWords = {"alpha", "alphabet", "alpine", "beta", "caf\xC3\xA9", "delta",
                                         "gamma", "\xD0\xB4\xD0\xBE\xD0\xBC", "\xE6\x97\xA5\xE6\x9C\xAC", "zeta"};

void text_seeds() {
  fst::MapBuilder builder;
  for (size_t i = 0; i < kWords.size(); ++i) (void)builder.insert(kWords[i], i + 1);
  seed("sorted_map", "words", builder.finish());
  fst::MapBuilder many;
  for (int i = 0; i < 300; ++i) {
    char key[16];
    // Zero padding makes text order equal number order, key00000, key00007 up to key02093, so the
    // keys are inserted ascending.
    std::snprintf(key, sizeof key, "key%05d", i * 7);
    (void)many.insert(key, static_cast<uint64_t>(i) << 20);
  }
  seed("sorted_map", "restarts", many.finish());
  seed("sorted_map", "empty", fst::MapBuilder().finish());

  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"helo", "hello"}, {"caf\xC3\xA9", "cafe"}, {"abcd", "acbd"}, {"", "x"}, {"\xD0\xB4\xD0\xBE\xD0\xBC", "\xD0\xB4\xD0\xBC"}};
  int n = 0;
  for (const auto& [q, t] : pairs) seed("levenshtein", "pair" + std::to_string(n++), fuzz::join({q, t}));

  n = 0;
  // The second literal is split after \x9F because the e that follows is a hex digit and would be
  // taken into the escape.
  for (const char* text : {"Hello, World!", "Stra\xC3\x9F" "e \xEF\xAC\x81 \xE2\x91\xA0 \xC3\x85ngstr\xC3\xB6m",
                           "\xE1\x84\x80\xE1\x85\xA1 \xEA\xB0\x80 \xE2\x80\x8B\xC2\xAD", "\xCE\xA3\xCE\xB9\xCF\x83 \xCF\x82",
                           "bad \xFF\xC3 bytes", "tab\tand\nlines  \xE3\x80\x80"}) {
    seed("normalize", "text" + std::to_string(n), std::string(text));
    seed("query", "query" + std::to_string(n++), fuzz::join({text, "Hello world caf\xC3\xA9 notepad", "title"}));
  }
}

// ---- files of the search folder and the history database

void index_seeds(const fs::path& work) {
  const fs::path dir = work / "index";
  fs::create_directories(dir);
  auto writer = v2uvad::IndexWriter::create(dir, "", 1);
  if (!writer) return;
  for (uint32_t i = 0; i < kWords.size(); ++i) {
    v2uvad::ItemRecord record;
    record.clip_id = i + 1;
    record.seq = i + 1;
    record.kind = static_cast<uint8_t>(i % 6);
    record.app_id = static_cast<uint16_t>(i % 3);
    (void)writer->append_item(record, kWords[i] + " some text of clip " + std::to_string(i));
  }
  (void)writer->finish();
  // Reads the three files anew at each call, so a seed shows them as they are at that moment.
  auto files = [&] {
    return fuzz::join({slurp(dir / "arena.bin"), slurp(dir / "items.bin"), slurp(dir / "tri.bin")});
  };
  seed("index", "written", files());
  {
    // Changed after the write: an unclean header, a dead record, a restamp.
    auto index = v2uvad::SearchIndex::open(dir, 1);
    if (index) {
      (void)index->remove(2);
      (void)index->restamp(3, 99, 1'700'000'000'000);
      // Taken while the index is still open; the next seed is read after the block has destroyed
      // it.
      seed("index", "changed", files());
    }
  }
  seed("index", "changed_and_flushed", files());

  const fs::path search = work / "search";
  fs::create_directories(search);
  v2uvad::WordCounts counts;
  for (const std::string& w : kWords) counts[w] = static_cast<uint32_t>(w.size());
  auto vocab = v2uvad::build_vocab_fst(counts, search / "vocab.fst", 10);
  if (vocab) {
    v2uvad::DeltaMap delta;
    delta["omega"] = 2;
    delta["\xC3\xA9t\xC3\xA9"] = 1;
    // The parts stand in the order the vocab target splits them: map, delta, meta and the word to
    // look up, here alpha with two letters swapped.
    seed("vocab", "built",
         fuzz::join({slurp(search / "vocab.fst"), v2uvad::format_delta(delta), slurp(search / "meta"), "alpah"}));
  }
}

// Fills a store with clips of several forms, then changes some, to get a pin, a title, an icon and
// a trashed clip into the database. If the store does not open, only this seed is left out.
void store_seed(const fs::path& work) {
  const fs::path data = work / "store";
  {
    auto store = v2uvad::ClipStore::open(data);
    if (!store) {
      std::cerr << "fuzz_seeds: store: " << store.error().text() << "\n";
      return;
    }
    v2uvad::ClipStore& s = **store;
    auto ingest = [&](v2uvad::CapturedClip clip) { return s.ingest(std::move(clip)); };
    v2uvad::CapturedClip text;
    text.text = "alpha beta text clip";
    text.app = v2uvad::CapturedApp{"C:\\Windows\\notepad.exe", "Notepad"};
    (void)ingest(text);
    v2uvad::CapturedClip link;
    link.text = "https://example.org/a?b=c";
    (void)ingest(link);
    v2uvad::CapturedClip colour;
    colour.text = "#ff8800";
    (void)ingest(colour);
    v2uvad::CapturedClip files;
    files.files = std::vector<std::string>{"C:\\a.txt", "D:\\b c.png"};
    (void)ingest(files);
    v2uvad::CapturedClip rich;
    rich.text = "rich";
    rich.html = cf_html("<b>rich</b>", "https://example.org");
    (void)ingest(rich);
    v2uvad::CapturedClip image;
    image.image = v2uvad::ClipImage{gradient(40, 30)};
    (void)ingest(image);
    auto board = s.create_pinboard("Work", v2uvad::Color{1, 2, 3});
    // The clips are named by literal ids, not by what ingest returned, so the order of the ingest
    // calls above matters here and below.
    if (board) (void)s.set_pinboard(1, *board);
    (void)s.rename_clip(2, "a title");
    if (auto icon = v2uvad::encode_png(gradient(4, 4))) (void)s.save_app_icon("notepad.exe", *icon);
    const int64_t gone[] = {3};
    (void)s.delete_to_trash(gone);
  }
  // Read only after the block above has ended and the store with it, unlike the index seed taken
  // while its files were open.
  seed("store", "history", slurp(data / "roziv.db"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <out>\n";
    return 2;
  }
  g_out = argv[1];
  std::error_code ignored;
  // The whole directory is deleted with all it holds, so seeds of an earlier run cannot remain
  // under names no longer written.
  fs::remove_all(g_out, ignored);
  const fs::path work = fuzz::scratch();
  image_seeds();
  clipboard_seeds();
  settings_seeds();
  text_seeds();
  index_seeds(work);
  store_seed(work);
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(g_out)) count += e.is_regular_file() ? 1 : 0;
  std::cout << "fuzz_seeds: " << count << " seed inputs in " << g_out.string() << "\n";
  return 0;
}

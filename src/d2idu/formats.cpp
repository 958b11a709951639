/*
 * Converts between clipboard byte layouts and UTF-8 strings or RGBA pixels. Text going out is
 * decoded by for_each_char into UTF-16 units, which append_utf16le writes low byte first; the
 * text_from functions go the other way and stop at the first NUL. decode_dib checks the header,
 * works out where the masks, colour table and pixels lie, compares that with the data's length and
 * only then allocates and reads pixels, while encode_dib writes one fixed layout. The only state
 * kept between calls is the record of ids in register_formats.
 */
#include "d2idu/formats.h"

#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include <fmt/format.h>

#include "v2uvad/text/unicode.h"
#include "win32/windows.h"

namespace d2idu {

// to_wide hands its buffer straight to Win32 calls without a cast, which needs the two types to be
// identical and not just equal in size.
static_assert(std::is_same_v<WideChar, WCHAR>);

namespace {

// Calls `out` with each character of UTF-8 text, each maximal ill-formed
// subpart as one U+FFFD.
template <typename Out>
void for_each_char(std::string_view s, Out&& out) {
  for (size_t i = 0; i < s.size();) {
    const v2uvad::Utf8Char c = v2uvad::decode_utf8(s, i);
    out(c.c);
    // The step is the decoder's own length, so an ill-formed sequence is passed over as one piece
    // and decoding resumes right after it.
    i += c.len;
  }
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 needs bytes (four bytes become two units at most), so
  // this one reservation is enough.
  out.reserve(text.size());
  for_each_char(text, [&](char32_t cp) {
    if (cp >= 0x10000) {
      // Subtracting 0x10000 leaves 20 bits, ten for each surrogate. U+1F600 becomes 0xF600, whose
      // upper bits 0x3D give 0xD83D and whose lower bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  });
  return out;
}

void append_utf16le(std::vector<uint8_t>& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first whatever the host's byte order: 40 is written as 28 00 00 00 in hexadecimal.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// ---- CF_HTML --------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a decimal offset with optional surrounding space, one leading plus sign and leading zeros.
// A minus sign, any other character, an empty field or a value beyond 64 bits gives nullopt, which
// parse_cf_html treats as a missing offset.
std::optional<uint64_t> parse_offset(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since v * 10 + d would wrap silently: v may be at most (UINT64_MAX
    // - d) / 10.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// True where a cut at this byte would not split a UTF-8 character. The end of the text counts as a
// boundary, anything past it does not, and a continuation byte (binary 10xxxxxx) is refused.
bool on_boundary(std::string_view text, uint64_t at) {
  if (at >= text.size()) return at == text.size();
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// ---- DIB ------------------------------------------------------------------

struct Reader {
  // The accessors do no range check of their own; the caller must first establish that the last
  // byte read lies inside the span.
  std::span<const uint8_t> d;
  uint32_t u32(uint64_t at) const {
    // Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
    // left by 24 would not fit a signed int.
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
  }
  int32_t i32(uint64_t at) const { return static_cast<int32_t>(u32(at)); }
  uint16_t u16(uint64_t at) const { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
};

// One colour channel through its mask, scaled to 0..255 in 64 bits so that
// masks of any width scale exactly.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t max = 0;

  // A zero mask keeps shift and max at 0. The call operator returns early for it, which also
  // avoids a division by zero.
  explicit Channel(uint32_t m) : mask(m) {
    if (m != 0) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t operator()(uint32_t pixel) const {
    if (mask == 0) return 0;
    uint64_t value = (pixel & mask) >> shift;
    if (max == 255) return static_cast<uint8_t>(value);
    // Adding half of max rounds to the nearest value. With mask 0x7C00 the shift is 10 and max is
    // 31, so a field of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives exactly 255.
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
  }
};

}  // namespace

std::vector<WideChar> to_wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  std::vector<WideChar> out(units.begin(), units.end());
  out.push_back(0);
  return out;
}

namespace detail {

RegisteredFormats register_formats_now() {
  auto reg = [](std::string_view name) -> uint32_t {
    // The local vector keeps the converted name alive until the registration call returns.
    std::vector<WideChar> wide = to_wide(name);
    return RegisterClipboardFormatW(wide.data());
  };
  RegisteredFormats f;
  f.html = reg("HTML Format");
  f.rtf = reg("Rich Text Format");
  f.png = reg("PNG");
  f.exclude_monitor = reg("ExcludeClipboardContentFromMonitorProcessing");
  f.viewer_ignore = reg("Clipboard Viewer Ignore");
  f.can_include_history = reg("CanIncludeInClipboardHistory");
  f.can_upload_cloud = reg("CanUploadToCloudClipboard");
  f.drop_effect = reg("Preferred DropEffect");
  return f;
}

}  // namespace detail

const RegisteredFormats& register_formats() {
  // The language runs this initialiser once even when threads race to it, and the others wait for
  // it. An id that came back as 0 therefore stays 0 for the rest of the process.
  static const RegisteredFormats formats = detail::register_formats_now();
  return formats;
}

std::vector<uint8_t> unicode_text_payload(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2 + 2);
  append_utf16le(out, utf8_to_utf16(text));
  put_u16(out, 0);
  return out;
}

namespace {

// UTF-16 units up to the first NUL to UTF-8, unpaired surrogates as U+FFFD.
template <typename Unit>
std::string decode_utf16(size_t units, Unit unit) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u == 0) break;
    // A pair is joined only when a second unit exists within range, so a high surrogate at the
    // very end is not read past. 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t next = unit(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        v2uvad::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate uses up one unit only, so the unit after it is still decoded in its
    // own right.
    v2uvad::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? v2uvad::kReplacementChar : u);
  }
  return out;
}

}  // namespace

std::string text_from_utf16(std::span<const uint8_t> bytes) {
  return decode_utf16(bytes.size() / 2,
                      [&](size_t i) { return static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8); });
}

std::string text_from_wide(std::span<const WideChar> units) {
  return decode_utf16(units.size(), [&](size_t i) { return static_cast<char16_t>(units[i]); });
}

std::string text_from_bytes(std::span<const uint8_t> bytes) {
  // An empty span may hold a null data pointer, which memchr must not be given even with a length
  // of 0.
  const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, bytes.size());
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - bytes.data()) : bytes.size();
  std::string out;
  out.reserve(n);
  for_each_char(std::string_view(reinterpret_cast<const char*>(bytes.data()), n),
                [&](char32_t cp) { v2uvad::append_utf8(out, cp); });
  return out;
}

std::optional<CfHtml> parse_cf_html(std::string_view text) {
  // Only the part before the first '<' is read as header lines, so page text that looks like
  // "StartFragment:" cannot replace the real offsets. Without a '<' the whole text is scanned.
  std::string_view header = text.substr(0, std::min(text.find('<'), text.size()));
  std::optional<uint64_t> start, end;
  std::optional<std::string> url;
  while (!header.empty()) {
    size_t nl = header.find('\n');
    std::string_view line = trim(header.substr(0, nl));
    header = nl == std::string_view::npos ? std::string_view{} : header.substr(nl + 1);
    constexpr std::string_view kStart = "StartFragment:", kEnd = "EndFragment:", kUrl = "SourceURL:";
    if (line.starts_with(kStart)) {
      // A repeated key replaces the earlier value, even with nullopt when the later one does not
      // parse.
      start = parse_offset(line.substr(kStart.size()));
    } else if (line.starts_with(kEnd)) {
      end = parse_offset(line.substr(kEnd.size()));
    } else if (line.starts_with(kUrl)) {
      std::string_view rest = trim(line.substr(kUrl.size()));
      if (!rest.empty()) url = std::string(rest);
    }
  }
  // Offsets count bytes from the start of the whole text, header included. Testing start against
  // end before the subtraction keeps the length from wrapping; equal offsets give an empty
  // fragment.
  if (start && end && *start <= *end && *end <= text.size() && on_boundary(text, *start) &&
      on_boundary(text, *end)) {
    return CfHtml{std::string(text.substr(*start, *end - *start)), url};
  }
  // Reached when the offsets are missing, out of order, out of range or inside a character. The
  // closing marker is searched for only after the opening one, and a source URL found above is
  // still returned.
  constexpr std::string_view kOpen = "<!--StartFragment-->", kClose = "<!--EndFragment-->";
  size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  size_t from = open + kOpen.size();
  size_t close = text.find(kClose, from);
  if (close == std::string_view::npos) return std::nullopt;
  return CfHtml{std::string(text.substr(from, close - from)), url};
}

std::string DibError::text() const {
  switch (kind_) {
    case Kind::TooShort: return "TooShort";
    case Kind::UnsupportedHeader: return fmt::format("UnsupportedHeader({})", value_);
    case Kind::UnsupportedCompression: return fmt::format("UnsupportedCompression({})", value_);
    case Kind::UnsupportedBitCount: return fmt::format("UnsupportedBitCount({})", value_);
    case Kind::BadDimensions: return "BadDimensions";
    case Kind::OutOfMemory: return "OutOfMemory";
  }
  return {};
}

std::expected<RgbaImage, DibError> decode_dib(std::span<const uint8_t> data) {
  // All offsets and sizes are 64-bit: a hostile header cannot wrap them.
  const uint64_t len = data.size();
  if (len < 4) return std::unexpected(DibError::too_short());
  const Reader r{data};
  const uint64_t header = r.u32(0);
  // From here on at least 40 bytes are present, which covers the fixed fields read below, up to
  // offset 36.
  if (header < 40 || header > len) return std::unexpected(DibError::unsupported_header(static_cast<uint32_t>(header)));

  const int64_t width = r.i32(4);
  const int64_t raw_height = r.i32(8);
  if (width <= 0 || raw_height == 0) return std::unexpected(DibError::bad_dimensions());
  // A negative height marks rows stored top first. The value was widened to 64 bits, so even the
  // lowest 32-bit height can be negated.
  const int64_t height = raw_height < 0 ? -raw_height : raw_height;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > MAX_DIB_PIXELS) {
    return std::unexpected(DibError::bad_dimensions());
  }

  const uint16_t bits = r.u16(14);
  const uint32_t compression = r.u32(16);
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  uint64_t table_start = header;
  if (compression == 0) {
    // masks come from the bit count's defaults below
  } else if ((compression == 3 || compression == 6) && header >= 52) {
    // Headers of 52 bytes or more hold the colour masks inside themselves, and the alpha mask from
    // 56 bytes on. Shorter ones have the masks after the header, which moves the colour table by
    // 12 or 16 bytes.
    red = r.u32(40);
    green = r.u32(44);
    blue = r.u32(48);
    alpha = header >= 56 ? r.u32(52) : 0;
  } else if (compression == 3 || compression == 6) {
    const uint64_t masks = compression == 6 ? 16 : 12;
    if (len < header + masks) return std::unexpected(DibError::too_short());
    red = r.u32(header);
    green = r.u32(header + 4);
    blue = r.u32(header + 8);
    if (compression == 6) alpha = r.u32(header + 12);
    table_start = header + masks;
  } else {
    return std::unexpected(DibError::unsupported_compression(compression));
  }

  const uint64_t colours_used = r.u32(32);
  uint64_t entries;
  if (bits <= 8) {
    entries = colours_used != 0 ? std::min<uint64_t>(colours_used, 256) : uint64_t{1} << bits;
  } else {
    // Above 8 bits the pixels hold colours directly, but a table may still be present and has to
    // be skipped to reach them.
    entries = colours_used;
  }

  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 3
  // words, or 12 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  const uint64_t pixel_bytes = stride * static_cast<uint64_t>(height);
  uint64_t pixel_offset = table_start + 4 * entries;
  // The extra 12 bytes are accepted only when they account for the data's exact length. The test
  // that len is at least pixel_bytes comes first so that the subtraction cannot wrap.
  if (compression == 3 && header >= 108 && len >= pixel_bytes && len - pixel_bytes == pixel_offset + 12) {
    pixel_offset += 12;  // the three masks written again after a V4/V5 header
  }
  // This check covers the table and all rows, so the pixel loop reads without further tests. It
  // precedes the bit count check, so short data of an unsupported depth reports TooShort.
  if (len < pixel_offset || len - pixel_offset < pixel_bytes) return std::unexpected(DibError::too_short());
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::unexpected(DibError::unsupported_bit_count(bits));
  }

  // Uncompressed bitmaps carry no masks, so the usual layouts apply: five bits per colour at 16
  // bits, one byte per channel at 32.
  if (compression == 0 && bits == 16) {
    red = 0x7C00;
    green = 0x03E0;
    blue = 0x001F;
  } else if (compression == 0 && bits == 32) {
    red = 0x00FF0000;
    green = 0x0000FF00;
    blue = 0x000000FF;
    alpha = 0xFF000000;
  }
  const Channel cr(red), cg(green), cb(blue), ca(alpha);

  RgbaImage image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  try {
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(DibError::out_of_memory());
  }

  bool any_alpha = false;
  const uint64_t w = static_cast<uint64_t>(width);
  for (uint64_t row = 0; row < static_cast<uint64_t>(height); ++row) {
    // With a positive height the first stored row is the bottom one: of 2 rows, row 0 goes to y =
    // 1.
    const uint64_t y = raw_height > 0 ? static_cast<uint64_t>(height) - 1 - row : row;
    const uint8_t* src = data.data() + pixel_offset + row * stride;
    uint8_t* dst = image.pixels.data() + y * w * 4;
    for (uint64_t x = 0; x < w; ++x, dst += 4) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = x * bits;
          // Pixels fill each byte from its high bits down. At 4 bits, x = 3 starts at bit 12, so
          // byte 1 is shifted by 0 and yields its low half.
          const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
          const uint64_t index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
          // An index beyond the table leaves the zeros from the allocation, so the pixel comes out
          // opaque black. Table entries are stored blue, green, red.
          if (index < entries) {
            const uint8_t* e = data.data() + table_start + 4 * index;
            dst[0] = e[2];
            dst[1] = e[1];
            dst[2] = e[0];
          }
          dst[3] = 255;
          break;
        }
        case 16: {
          const uint32_t px = static_cast<uint32_t>(src[2 * x] | src[2 * x + 1] << 8);
          dst[0] = cr(px);
          dst[1] = cg(px);
          dst[2] = cb(px);
          dst[3] = 255;
          break;
        }
        case 24:
          dst[0] = src[3 * x + 2];
          dst[1] = src[3 * x + 1];
          dst[2] = src[3 * x];
          dst[3] = 255;
          break;
        case 32: {
          const uint8_t* p = src + 4 * x;
          const uint32_t px = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
          dst[0] = cr(px);
          dst[1] = cg(px);
          dst[2] = cb(px);
          dst[3] = alpha != 0 ? ca(px) : 255;
          // Tracked over the whole image, because a single transparent pixel is valid; only alpha
          // of zero everywhere triggers the fill after the loop.
          any_alpha = any_alpha || dst[3] != 0;
          break;
        }
      }
    }
  }
  // A bitmap that leaves every alpha byte empty means "opaque", not "invisible".
  if (bits == 32 && !any_alpha) {
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

std::optional<std::vector<uint8_t>> encode_dib(const RgbaImage& image) {
  const uint64_t w = image.width, h = image.height;
  // The side limits are tested first, so w * h * 4 cannot overflow 64 bits when it is compared
  // with the buffer's size.
  if (w > INT32_MAX || h > INT32_MAX || image.pixels.size() != w * h * 4) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(40 + w * h * 4);
  put_u32(out, 40);
  put_u32(out, static_cast<uint32_t>(w));
  put_u32(out, static_cast<uint32_t>(h));
  put_u16(out, 1);
  put_u16(out, 32);
  put_u32(out, 0);
  put_u32(out, static_cast<uint32_t>(w * 4 * h));
  put_u32(out, 2835);
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);
  // The positive height written above promises bottom-up rows. The test reads row before
  // decrementing it, so the unsigned counter ends cleanly after row 0.
  for (uint64_t row = h; row-- > 0;) {
    const uint8_t* p = image.pixels.data() + row * w * 4;
    for (uint64_t x = 0; x < w; ++x, p += 4) {
      const unsigned a = p[3];
      // Blends with white and rounds to nearest: black at alpha 128 gives (0 + 255 * 127 + 127) /
      // 255 = 127. Stored alpha is then 255, since the transparency is already in the colours.
      auto over_white = [&](unsigned c) { return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255); };
      out.push_back(over_white(p[2]));
      out.push_back(over_white(p[1]));
      out.push_back(over_white(p[0]));
      out.push_back(255);
    }
  }
  return out;
}

std::vector<uint8_t> hdrop_payload(std::span<const std::string> paths) {
  std::vector<uint8_t> out;
  // The first field is the offset of the path list, equal to the header's own 20 bytes; the last,
  // 1, marks the paths as wide characters.
  put_u32(out, 20);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 1);
  for (const std::string& path : paths) {
    append_utf16le(out, utf8_to_utf16(path));
    put_u16(out, 0);
  }
  // An empty name ends the list, so this extra NUL is what tells a reader that no path follows.
  put_u16(out, 0);
  return out;
}

}  // namespace d2idu

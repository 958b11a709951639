#pragma once
// The bytes of clipboard formats: the registered format ids, UTF-8 and UTF-16
// conversions, the CF_HTML header, device-independent bitmaps (CF_DIB and
// CF_DIBV5) to and from RGBA pixels, and the CF_HDROP file list. Nothing here
// touches the clipboard itself.
//
// Every function is pure, except `register_formats`, which registers the
// names once per process; any thread may call any of them. Clipboard data is
// untrusted: the readers check every offset and size in 64 bits before they
// read or allocate, and never fail on bad text (invalid sequences become
// U+FFFD).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/image/image.h"

namespace d2idu {

using v2uvad::RgbaImage;

// The system's WCHAR, named here so that this header needs no Windows header
// (formats.cpp checks that the two are the same type).
#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif

// `text` as UTF-16 (characters above U+FFFF as surrogate pairs) followed by
// one NUL unit, for every wide-string Win32 call. The buffer must outlive the
// call that reads it.
std::vector<WideChar> to_wide(std::string_view text);

// The ids of the registered clipboard formats the program reads and writes.
// An id of 0 means the registration failed: readers treat the format as
// absent, and writing it fails.
struct RegisteredFormats {
  uint32_t html = 0;                 // "HTML Format"
  uint32_t rtf = 0;                  // "Rich Text Format"
  uint32_t png = 0;                  // "PNG"
  uint32_t exclude_monitor = 0;      // "ExcludeClipboardContentFromMonitorProcessing"
  uint32_t viewer_ignore = 0;        // "Clipboard Viewer Ignore"
  uint32_t can_include_history = 0;  // "CanIncludeInClipboardHistory"
  uint32_t can_upload_cloud = 0;     // "CanUploadToCloudClipboard"
  uint32_t drop_effect = 0;          // "Preferred DropEffect"

  friend bool operator==(const RegisteredFormats&, const RegisteredFormats&) = default;
};

// Registers the eight names on the first call (safe when threads race to
// it) and returns the same record on every call.
const RegisteredFormats& register_formats();

namespace detail {
// One registration pass, in the record's field order, without the caching.
RegisteredFormats register_formats_now();
}  // namespace detail

// The CF_UNICODETEXT payload: UTF-16LE and a 2-byte NUL.
std::vector<uint8_t> unicode_text_payload(std::string_view text);

// CF_UNICODETEXT data to text: little-endian units up to the first NUL unit
// (a trailing odd byte is ignored), unpaired surrogates as U+FFFD.
std::string text_from_utf16(std::span<const uint8_t> bytes);

// Units of a wide-string Win32 result to text: up to the first NUL unit
// (all of them when there is none), unpaired surrogates as U+FFFD.
std::string text_from_wide(std::span<const WideChar> units);

// "HTML Format" data to text: the bytes up to the first NUL byte as UTF-8,
// invalid sequences as U+FFFD.
std::string text_from_bytes(std::span<const uint8_t> bytes);

struct CfHtml {
  std::string fragment;
  std::optional<std::string> source_url;

  friend bool operator==(const CfHtml&, const CfHtml&) = default;
};

// The fragment of a CF_HTML text, found through its StartFragment and
// EndFragment offsets when they are usable, else between the fragment
// comment markers; none when neither yields one.
std::optional<CfHtml> parse_cf_html(std::string_view text);

// Why a bitmap was not decoded. Text forms: "TooShort", "UnsupportedHeader(12)",
// "UnsupportedCompression(1)", "UnsupportedBitCount(2)", "BadDimensions",
// "OutOfMemory".
class DibError {
 public:
  enum class Kind { TooShort, UnsupportedHeader, UnsupportedCompression, UnsupportedBitCount, BadDimensions, OutOfMemory };

  static DibError too_short() { return DibError(Kind::TooShort, 0); }
  static DibError unsupported_header(uint32_t size) { return DibError(Kind::UnsupportedHeader, size); }
  static DibError unsupported_compression(uint32_t code) { return DibError(Kind::UnsupportedCompression, code); }
  static DibError unsupported_bit_count(uint16_t bits) { return DibError(Kind::UnsupportedBitCount, bits); }
  static DibError bad_dimensions() { return DibError(Kind::BadDimensions, 0); }
  static DibError out_of_memory() { return DibError(Kind::OutOfMemory, 0); }

  Kind kind() const { return kind_; }
  // The header size, compression code or bit count; 0 for the other kinds.
  uint32_t value() const { return value_; }
  std::string text() const;

  friend bool operator==(const DibError&, const DibError&) = default;

 private:
  DibError(Kind kind, uint32_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  uint32_t value_;
};

// Largest bitmap decoded, in pixels (the output is then at most 1 GiB).
inline constexpr uint64_t MAX_DIB_PIXELS = 0x10000000;

// A BITMAPINFOHEADER bitmap (or a V4/V5 extension of it) of 1, 4, 8, 16, 24
// or 32 bits, BI_RGB, BI_BITFIELDS or BI_ALPHABITFIELDS, to RGBA rows top
// first. A 32-bit bitmap whose alpha is zero everywhere is made opaque.
std::expected<RgbaImage, DibError> decode_dib(std::span<const uint8_t> data);

// A CF_DIB: a 40-byte header and 32-bit bottom-up rows, each pixel composited
// onto white. None when `pixels` does not hold exactly 4 × width × height
// bytes, or a side does not fit the header's signed 32-bit fields.
std::optional<std::vector<uint8_t>> encode_dib(const RgbaImage& image);

// A CF_HDROP: the 20-byte DROPFILES header, each path as UTF-16LE with a NUL
// unit, and one more NUL unit.
std::vector<uint8_t> hdrop_payload(std::span<const std::string> paths);

}  // namespace d2idu

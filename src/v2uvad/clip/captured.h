#pragma once
// clip/, a clip before it is stored: the captured copy (here), its kind and
// the fields classification gives it (classify.h), and the row, blobs and
// index text derived from it for an ingest (ingest_prepare.h). Nothing here
// writes: the store does.
//
// A captured clipboard copy, as the capture worker hands it to the store's
// ingest, which owns and consumes it. Plain data; no invariants beyond the
// field comments.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "v2uvad/image/image.h"

namespace v2uvad {

// The application that owned the clipboard.
struct CapturedApp {
  std::string exe_path;  // full path of the executable; the key of the apps table
  std::string name;      // display name
};

// The copied image: the bytes of a PNG file as the clipboard offered it, or
// pixels the capture worker decoded from a bitmap.
struct ClipImage {
  struct Png {
    std::vector<uint8_t> bytes;
  };
  std::variant<Png, RgbaImage> value;
};

struct CapturedClip {
  std::optional<std::string> text;                // plain text
  std::optional<std::string> html;                // full CF_HTML, header included
  std::optional<std::vector<uint8_t>> rtf;        // RTF data
  std::optional<std::vector<std::string>> files;  // file paths, in clipboard order
  std::optional<std::string> source_url;          // page address named by the CF_HTML header
  std::optional<CapturedApp> app;
  std::optional<ClipImage> image;
  int64_t captured_at = 0;  // Unix ms; 0 or less means the time of the ingest
};

}  // namespace v2uvad

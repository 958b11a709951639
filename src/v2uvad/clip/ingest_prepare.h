#pragma once
// The lock-free half of ingest: everything a captured clip needs before the
// store's writer mutex is taken. It classifies the copy, decodes its image,
// computes the content hash that deduplicates it, and derives what a new row
// holds (preview, counts, the search index text, the blob files and the
// thumbnail).
//
// Promises:
//  (1) The content hash covers the kind's canonical content only: "T" and
//      the text as captured; "I", the width and height (u32 little-endian)
//      and the RGBA pixels; "F" and the paths joined with "\n". HTML, RTF,
//      source address, application and time never enter it.
//  (2) A `PreparedClip` keeps only what its kind stores: text for the text
//      kinds, pixels (and the captured PNG) for images, paths for files.
//  (3) Every blob file a `NewClipPayloads` names can be written again from
//      memory (`ensure_blobs_present`) when it has vanished.
//
// Pure apart from the blob writes of `write_new_clip_payloads`; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/clip/captured.h"
#include "v2uvad/common/error.h"
#include "v2uvad/common/hash.h"
#include "v2uvad/common/kind.h"
#include "v2uvad/db/blobs.h"
#include "v2uvad/image/image.h"

namespace v2uvad {

// Characters of a clip's text that its card shows.
inline constexpr size_t kPreviewChars = 600;

// The working record of one ingest, built before the database is touched.
struct PreparedClip {
  std::optional<std::string> text;                // text kinds only
  std::optional<std::string> html;                // as captured
  std::optional<std::vector<uint8_t>> rtf;        // as captured
  std::optional<std::vector<std::string>> files;  // Files only
  std::optional<std::string> source_url;          // as captured
  std::optional<CapturedApp> app;                 // as captured
  std::optional<RgbaImage> image;                 // Image only: the decoded pixels
  std::optional<std::vector<uint8_t>> png;        // Image only, when it came as PNG
  Hash32 hash{};
  int64_t captured_at = 0;  // resolved, Unix ms
  ClipKind kind = ClipKind::Text;
};

// Time spent in each phase of ingests on this thread, in nanoseconds, for
// the benchmark. Off unless a sink is installed.
struct IngestTimings {
  int64_t hash = 0;       // content hash
  int64_t decode = 0;     // PNG decoding
  int64_t encode = 0;     // PNG encoding of bitmap pixels
  int64_t thumbnail = 0;  // downscale and thumbnail encoding
  int64_t blobs = 0;      // blob file writes and the check under the writer mutex
  int64_t prepare = 0;    // preview, counts, code detection, normalization
  int64_t sql = 0;        // lookups, apps, the transaction
  int64_t index = 0;      // search index item and vocabulary words
  int64_t wait = 0;       // waiting for the writer mutex (a compaction's exchange, a checkpoint's pause)
};

// Installs (or, with nullptr, removes) the calling thread's timing sink;
// later ingests on this thread add to it. The sink must outlive its use.
void set_ingest_timings(IngestTimings* sink);

namespace detail {
IngestTimings* ingest_timings();

// Adds the time from construction to destruction to one field of the sink.
class PhaseTimer {
 public:
  explicit PhaseTimer(int64_t IngestTimings::*field)
      : sink_(ingest_timings()), field_(field), start_(sink_ ? std::chrono::steady_clock::now() : Clock::time_point{}) {}
  ~PhaseTimer() {
    if (sink_) {
      sink_->*field_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    }
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  using Clock = std::chrono::steady_clock;
  IngestTimings* sink_;
  int64_t IngestTimings::*field_;
  Clock::time_point start_;
};
}  // namespace detail

// The content hash of promise (1).
Hash32 text_content_hash(std::string_view text);
Hash32 image_content_hash(const RgbaImage& image);
Hash32 files_content_hash(std::span<const std::string> paths);

// Kind, image pixels, hash and time of a capture (its `captured_at` when
// positive, else `now_ms`). No outcome when the kind rule finds nothing to
// store; a PNG that does not decode is that `Image` error.
StoreResult<std::optional<PreparedClip>> prepare_clip(CapturedClip clip, int64_t now_ms);

// What a new row derives from its content.
struct NewClipFields {
  std::optional<std::string> files_text;  // paths joined with "\n", Files only
  int64_t file_count = 0;
  std::string preview;     // first 600 characters of the text, else of the file list
  int64_t char_count = 0;  // characters of the whole text
  int64_t line_count = 0;  // lines of the text, at least 1; 0 without text
  bool is_code = false;
  std::string index_text;  // normalized; empty for images
};

NewClipFields derive_new_clip_fields(const PreparedClip& clip, uint64_t max_index_bytes);

// The payload columns of a new row; the blob files behind them hold bytes
// of the PreparedClip it was made from (or `encoded_png`).
struct NewClipPayloads {
  std::optional<std::string> text;  // inline
  std::optional<std::string> text_blob;
  std::optional<std::string> html;  // inline
  std::optional<std::string> html_blob;
  std::optional<std::vector<uint8_t>> rtf;  // inline
  std::optional<std::string> rtf_blob;
  std::optional<std::string> image_blob;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::vector<uint8_t>> thumb;
  std::optional<int64_t> thumb_fmt;
  int64_t blob_bytes = 0;  // payload lengths in blob files, also of files already present
  std::vector<uint8_t> encoded_png;  // the PNG of bitmap pixels; empty when it came as PNG
};

// The blob writes and the thumbnail of a new clip: the image as PNG (the
// captured bytes, else the pixels encoded), then its thumbnail fitted into
// thumb_max_width × thumb_max_height; text over 1,048,576 bytes, HTML and
// RTF over 262,144 bytes to blob files. A write failure is `Io`, an image
// failure `Image`; files written before a failure stay.
StoreResult<NewClipPayloads> write_new_clip_payloads(const PreparedClip& clip,
                                                     const std::filesystem::path& blobs_dir,
                                                     uint32_t thumb_max_width, uint32_t thumb_max_height);

// Writes again every blob that `payloads` names whose file is missing or has
// the wrong length, from the bytes still in memory (`clip`'s and
// `encoded_png`); present files are left alone. Called under the writer
// mutex, so a blob collection that ran since the first write cannot leave
// the row naming a missing file. REQUIRES: `payloads` was made from `clip`.
StoreResult<void> ensure_blobs_present(const PreparedClip& clip, const NewClipPayloads& payloads,
                                       const std::filesystem::path& blobs_dir);

}  // namespace v2uvad

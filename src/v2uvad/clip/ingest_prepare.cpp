/*
 * Turns a capture into the content of a new row, in steps that share one working record. Preparing
 * consumes the capture and settles kind, hash and time; deriving fields and writing payloads then
 * each read that record, independently of each other. The content hash also names the blob files,
 * so those of one clip share their hex digits. The last step goes over the written names again, so
 * the record and the payloads must both stay alive and unchanged until then. Phases add their time
 * to a sink that belongs to the calling thread.
 */
#include "v2uvad/clip/ingest_prepare.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <variant>

#include "v2uvad/clip/classify.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"
#include "v2uvad/text/utf8.h"

namespace v2uvad {
namespace {

// Thread-local, so timers add to it without a lock and ingests on other threads are not counted.
thread_local IngestTimings* timings_sink = nullptr;

using detail::PhaseTimer;

// Shifting fixes the byte order whatever the machine: 258 is hashed as 02 01 00 00.
void put_u32_le(Blake3& hasher, uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  hasher.update(std::span<const uint8_t>(bytes));
}

std::string join_paths(const std::vector<std::string>& paths) {
  // Room for the separators; without the test an empty list would wrap to a huge size. Paths of 3
  // and 4 bytes reserve 8.
  size_t total = paths.empty() ? 0 : paths.size() - 1;
  for (const auto& p : paths) total += p.size();
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += '\n';
    out += paths[i];
  }
  return out;
}


// The span borrows from `b`, which must outlive it.
template <typename Bytes>
std::span<const std::byte> bytes_of(const Bytes& b) {
  return std::as_bytes(std::span(b.data(), b.size()));
}

// A blob named in a row, written again from `bytes` when its file is gone.
StoreResult<void> rewrite_if_missing(const std::filesystem::path& blobs_dir, const std::optional<std::string>& name,
                                     BlobKind kind, std::span<const std::byte> bytes) {
  // No name means that the payload is inline or absent, so there is no file to restore.
  if (!name) return {};
  // "hh/<64 hex>.<ext>": the hex is the name it was written under.
  std::string_view hex = std::string_view(*name).substr(3, 64);
  // Called whether or not the file exists; nothing is tested here. The hash is taken from the name
  // and not computed again, so `bytes` must be those first written under it.
  auto written = write_blob(blobs_dir, hex, kind, bytes);
  if (!written) return io_error(written.error());
  return {};
}

}  // namespace

void set_ingest_timings(IngestTimings* sink) { timings_sink = sink; }

// A PhaseTimer asks once, when it starts, so a sink changed while it runs affects later timers
// only.
IngestTimings* detail::ingest_timings() { return timings_sink; }

Hash32 text_content_hash(std::string_view text) {
  Blake3 hasher;
  // The leading letter keeps kinds apart: the text "a" and a file list holding just "a" get
  // different hashes.
  hasher.update(std::string_view("T")).update(text);
  return hasher.finalize();
}

Hash32 image_content_hash(const RgbaImage& image) {
  Blake3 hasher;
  hasher.update(std::string_view("I"));
  // Without the dimensions, a 2 by 3 and a 3 by 2 image with the same pixel bytes would share a
  // hash.
  put_u32_le(hasher, image.width);
  put_u32_le(hasher, image.height);
  hasher.update(std::span<const uint8_t>(image.pixels));
  return hasher.finalize();
}

Hash32 files_content_hash(std::span<const std::string> paths) {
  Blake3 hasher;
  hasher.update(std::string_view("F"));
  // Feeds the same bytes as join_paths would return, without building the string. The order of the
  // paths counts.
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) hasher.update(std::string_view("\n"));
    hasher.update(std::string_view(paths[i]));
  }
  return hasher.finalize();
}

StoreResult<std::optional<PreparedClip>> prepare_clip(CapturedClip clip, int64_t now_ms) {
  auto kind = clip_kind(clip);
  if (!kind) return std::nullopt;

  PreparedClip out;
  out.kind = *kind;
  out.html = std::move(clip.html);
  out.rtf = std::move(clip.rtf);
  out.source_url = std::move(clip.source_url);
  out.app = std::move(clip.app);
  out.captured_at = clip.captured_at > 0 ? clip.captured_at : now_ms;

  // The kind proves which field is present, so each case dereferences its own without a test.
  // Content of another kind, such as an image beside a text, is dropped with `clip`.
  switch (*kind) {
    case ClipKind::Image: {
      auto& value = clip.image->value;
      if (auto* png = std::get_if<ClipImage::Png>(&value)) {
        // Ends with this branch, so decoding is not counted again under the hash.
        PhaseTimer timer(&IngestTimings::decode);
        auto decoded = decode_png(png->bytes);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        out.image = std::move(*decoded);
        // Moved only after decoding, which reads these bytes. Keeping them spares
        // write_new_clip_payloads an encoding.
        out.png = std::move(png->bytes);
      } else {
        out.image = std::move(std::get<RgbaImage>(value));
      }
      PhaseTimer timer(&IngestTimings::hash);
      // Hashes pixels and not PNG bytes, so two files that differ only in compression, or a bitmap
      // with the same pixels, count as the same image.
      out.hash = image_content_hash(*out.image);
      break;
    }
    case ClipKind::Files: {
      out.files = std::move(*clip.files);
      PhaseTimer timer(&IngestTimings::hash);
      out.hash = files_content_hash(*out.files);
      break;
    }
    // Text, RichText, Link and Color all land here. The text is hashed untrimmed, so "abc" and
    // "abc " are different clips.
    default: {
      out.text = std::move(*clip.text);
      PhaseTimer timer(&IngestTimings::hash);
      out.hash = text_content_hash(*out.text);
      break;
    }
  }
  return out;
}

NewClipFields derive_new_clip_fields(const PreparedClip& clip, uint64_t max_index_bytes) {
  PhaseTimer timer(&IngestTimings::prepare);
  NewClipFields out;
  if (clip.files) {
    out.files_text = join_paths(*clip.files);
    out.file_count = static_cast<int64_t>(clip.files->size());
  }
  // Views `clip.text` or `out.files_text`, neither of which changes while it is in use. For an
  // image it stays empty, and so do the preview and index text.
  std::string_view source;
  if (clip.text) {
    source = *clip.text;
    out.char_count = count_chars(source);
    out.line_count = count_lines(source);
    out.is_code = detect_code(source);
  } else if (out.files_text) {
    source = *out.files_text;
  }
  out.preview = std::string(first_chars(source, kPreviewChars));
  // The limit applies before normalization, which bounds the work on a long text; the preview and
  // counts above do not depend on it.
  normalize_into(cut_at_char_boundary(source, max_index_bytes), out.index_text);
  return out;
}

StoreResult<NewClipPayloads> write_new_clip_payloads(const PreparedClip& clip,
                                                     const std::filesystem::path& blobs_dir,
                                                     uint32_t thumb_max_width, uint32_t thumb_max_height) {
  NewClipPayloads out;
  const std::string hex = hash_hex(clip.hash);

  if (clip.image) {
    std::span<const uint8_t> png;
    if (clip.png) {
      png = *clip.png;
    } else {
      PhaseTimer timer(&IngestTimings::encode);
      auto encoded = encode_png(*clip.image);
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      // Moved into `out` before `png` points at it, since `encoded` ends with this block.
      // ensure_blobs_present needs the bytes again later.
      out.encoded_png = std::move(*encoded);
      png = out.encoded_png;
    }
    {
      PhaseTimer timer(&IngestTimings::blobs);
      auto name = write_blob(blobs_dir, hex, BlobKind::Png, std::as_bytes(png));
      if (!name) return io_error(name.error());
      out.image_blob = std::move(*name);
      out.blob_bytes += static_cast<int64_t>(png.size());
    }
    {
      PhaseTimer timer(&IngestTimings::thumbnail);
      // Scaled from the decoded pixels. The result goes into the row and has no file, so
      // ensure_blobs_present has nothing to do for it.
      auto thumb = encode_thumbnail(downscale_rgba(*clip.image, thumb_max_width, thumb_max_height));
      if (!thumb) return std::unexpected(std::move(thumb.error()));
      out.thumb = std::move(thumb->first);
      out.thumb_fmt = static_cast<int64_t>(thumb->second);
    }
    out.width = clip.image->width;
    out.height = clip.image->height;
  }

  // Runs until the return and covers the three payloads below; the image timers above have ended
  // in their own blocks, so no time is counted twice.
  PhaseTimer timer(&IngestTimings::blobs);
  // Each payload comes back as an inline copy or a blob name. Text passes its own inline limit,
  // while HTML and RTF use the default.
  auto text = store_payload(blobs_dir, hex, BlobKind::Txt, clip.text, out.blob_bytes, kInlineTextMax);
  if (!text) return std::unexpected(std::move(text.error()));
  out.text = std::move(text->inline_copy);
  out.text_blob = std::move(text->blob_name);

  auto html = store_payload(blobs_dir, hex, BlobKind::Html, clip.html, out.blob_bytes);
  if (!html) return std::unexpected(std::move(html.error()));
  out.html = std::move(html->inline_copy);
  out.html_blob = std::move(html->blob_name);

  auto rtf = store_payload(blobs_dir, hex, BlobKind::Rtf, clip.rtf, out.blob_bytes);
  if (!rtf) return std::unexpected(std::move(rtf.error()));
  out.rtf = std::move(rtf->inline_copy);
  out.rtf_blob = std::move(rtf->blob_name);
  return out;
}

StoreResult<void> ensure_blobs_present(const PreparedClip& clip, const NewClipPayloads& payloads,
                                       const std::filesystem::path& blobs_dir) {
  PhaseTimer timer(&IngestTimings::blobs);
  if (payloads.text_blob && clip.text) {
    // The first failure ends the call, leaving the later blobs unchecked.
    if (auto r = rewrite_if_missing(blobs_dir, payloads.text_blob, BlobKind::Txt, bytes_of(*clip.text)); !r) return r;
  }
  if (payloads.html_blob && clip.html) {
    if (auto r = rewrite_if_missing(blobs_dir, payloads.html_blob, BlobKind::Html, bytes_of(*clip.html)); !r) return r;
  }
  if (payloads.rtf_blob && clip.rtf) {
    if (auto r = rewrite_if_missing(blobs_dir, payloads.rtf_blob, BlobKind::Rtf, bytes_of(*clip.rtf)); !r) return r;
  }
  if (payloads.image_blob) {
    // Must pick the same bytes as the first write. If `encoded_png` were cleared before this call,
    // a bitmap's blob would be rewritten from nothing.
    auto png = clip.png ? bytes_of(*clip.png) : bytes_of(payloads.encoded_png);
    if (auto r = rewrite_if_missing(blobs_dir, payloads.image_blob, BlobKind::Png, png); !r) return r;
  }
  return {};
}

}  // namespace v2uvad

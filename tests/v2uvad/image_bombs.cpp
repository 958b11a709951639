// Small files that declare huge images. Each decoder must refuse them, or
// fail on their missing data, without allocating memory for the image they
// pretend to be. This program replaces operator new to record the largest
// amount of memory live at once, so it is a test program of its own.

#include <gtest/gtest.h>

#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "v2uvad/image/image.h"
#include "v2uvad/image/image_codecs.h"

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* tracked_alloc(size_t size, size_t align) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size ? size : 1);
  if (!p) return nullptr;
  size_t now = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void tracked_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = tracked_alloc(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, std::align_val_t align) {
  if (void* p = tracked_alloc(size, static_cast<size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return tracked_alloc(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return tracked_alloc(size, 0); }
void operator delete(void* p) noexcept { tracked_free(p); }
void operator delete[](void* p) noexcept { tracked_free(p); }
void operator delete(void* p, size_t) noexcept { tracked_free(p); }
void operator delete[](void* p, size_t) noexcept { tracked_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { tracked_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { tracked_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { tracked_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { tracked_free(p); }

namespace v2uvad {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMiB = size_t{1} << 20;

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

void put_be32(Bytes& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

Bytes png(uint32_t width, uint32_t height, bool interlaced, const Bytes& idat) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});  // 8-bit RGBA
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", idat);
  put_chunk(out, "IEND", {});
  return out;
}

// A zlib stream that inflates to `zeros` zero bytes (valid rows of filter
// type 0) in stored blocks, and then stops without its final block: enough
// compressed bytes to pass any size test, too few rows for the image.
Bytes stored_zeros_cut(size_t zeros) {
  Bytes out = {0x78, 0x01};
  while (zeros > 0) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(zeros, 65535));
    out.insert(out.end(), {0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                           static_cast<uint8_t>(~n >> 8)});
    out.insert(out.end(), n, 0);
    zeros -= n;
  }
  return out;
}

// The JPEG encoder's output for a small image with its frame size patched.
Bytes jpeg_claiming(uint16_t width, uint16_t height) {
  RgbaImage small{Bytes(16 * 16 * 4, 128), 16, 16};
  auto jpeg = image_detail::encode_jpeg(small);
  if (!jpeg) return {};
  Bytes out = *jpeg;
  for (size_t p = 2; p + 9 < out.size(); p += 2 + (size_t{out[p + 2]} << 8 | out[p + 3])) {
    if (out[p + 1] == 0xc0) {
      out[p + 5] = static_cast<uint8_t>(height >> 8), out[p + 6] = static_cast<uint8_t>(height);
      out[p + 7] = static_cast<uint8_t>(width >> 8), out[p + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return out;
}

Bytes qoi_claiming(uint32_t width, uint32_t height, size_t chunk_bytes) {
  Bytes out = {'q', 'o', 'i', 'f'};
  put_be32(out, width);
  put_be32(out, height);
  out.insert(out.end(), {4, 0});
  out.insert(out.end(), chunk_bytes, 0xfd);  // runs of 62 pixels
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return out;
}

enum class Codec { Png, Jpeg, Qoi };

struct Bomb {
  const char* name;
  Codec codec;
  Bytes bytes;
  size_t declared;  // bytes of the image the header declares
  size_t max_peak;
  const char* message;
};

TEST(ImageBombs, SmallFilesDeclaringHugeImagesFailWithoutAllocatingThem) {
  // 16384 x 16384 RGBA, Adam7, 12 bytes of image data.
  const Bytes reported = from_hex(
      "89504e470d0a1a0a0000000d4948445200004000000040000806000001decf20120000000c49444154789c6360a00c000000"
      "400001b7347cef0000000049454e44ae426082");
  ASSERT_EQ(reported.size(), 69u);
  const size_t gib = size_t{16384} * 16384 * 4;
  const std::vector<Bomb> bombs = {
      {"the reported interlaced PNG", Codec::Png, reported, gib, kMiB, "Not enough image data"},
      {"the same, not interlaced", Codec::Png, png(16384, 16384, false, Bytes(reported.begin() + 41, reported.begin() + 53)),
       gib, kMiB, "Not enough image data"},
      // 64 MiB declared; the 128 KiB of stored data would inflate to enough,
      // but ends a quarter into the first pass. The interlaced decoder holds
      // only that pass, never the whole image.
      {"interlaced PNG whose data ends in the first pass", Codec::Png, png(4096, 4096, true, stored_zeros_cut(128 * 1024)),
       size_t{4096} * 4096 * 4, 4 * kMiB, nullptr},
      {"baseline JPEG frame of 16384 x 16384", Codec::Jpeg, jpeg_claiming(16384, 16384), gib, kMiB,
       "Premature end of JPEG file"},
      {"QOI of 16384 x 16384 with 100 chunk bytes", Codec::Qoi, qoi_claiming(16384, 16384, 100), gib, kMiB,
       "qoi data truncated"},
  };
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    ASSERT_FALSE(bomb.bytes.empty());
    ASSERT_LT(bomb.max_peak * 8, bomb.declared);
    const size_t before = g_live.load();
    g_peak.store(before);
    StoreResult<RgbaImage> image = bomb.codec == Codec::Png    ? decode_png(bomb.bytes)
                                   : bomb.codec == Codec::Jpeg ? decode_thumbnail(ThumbFormat::Jpeg, bomb.bytes)
                                                               : decode_thumbnail(ThumbFormat::Qoi, bomb.bytes);
    const size_t peak = g_peak.load() - before;
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), StoreError::Kind::Image);
    if (bomb.message) {
      EXPECT_EQ(image.error().message(), bomb.message);
    }
    EXPECT_LT(peak, bomb.max_peak) << "peak of " << peak << " bytes";
  }
}

}  // namespace
}  // namespace v2uvad

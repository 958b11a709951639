/*
 * Turns the store's thumbnails and icons into keyed pictures at the strip's scale. thumbnail_image
 * and app_icon_image look in their own map first; on a miss they read the store, shrink the
 * picture and register it through add_picture, so that find_image can hand its pixels to the view.
 * A positive scale must be set before anything is loaded. Pictures dropped by a scale change or by
 * emptying move to retired_ and stay readable there until keep_thumbnails clears it.
 */
#include "roziv/ui/image_cache.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "v2uvad/store/store.h"

namespace roziv::ui {
namespace {

uint64_t process_seed() {
  // Drawn once and then fixed, since a map's hashes must not change while it holds entries. Two
  // 32-bit draws fill the 64 bits.
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
  }();
  return seed;
}

// The finaliser of SplitMix64: every input bit reaches every output bit.
uint64_t mix(uint64_t x) {
  // Each step can be undone, so two different inputs never give the same 64-bit result.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A pixel count from a logical length at `scale`: truncated, negative and
// NaN give 0, too large saturates.
uint32_t pixels_of(double logical, float scale) {
  const double v = logical * double(scale);
  // Written as a negation so that NaN ends here too. The range test below must precede the cast,
  // which is undefined for values that do not fit. A box height of 146 at scale 1.25 is 182.5 and
  // gives 182.
  if (!(v > 0)) return 0;
  if (v >= double(UINT32_MAX)) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace

size_t ImageCache::Hash::operator()(int64_t id) const { return size_t(mix(uint64_t(id) ^ process_seed())); }

size_t ImageCache::Hash::operator()(std::string_view text) const {
  // FNV-1a from the seed, then mixed.
  uint64_t h = process_seed() ^ 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return size_t(mix(h));
}

ImageCache::ImageCache() = default;

// The pointer is borrowed: it holds until the picture has left both maps.
const v2uvad::RgbaImage* ImageCache::find_image(std::string_view key) const {
  if (auto found = by_key_.find(key); found != by_key_.end()) return found->second.get();
  auto retired = retired_.find(key);
  return retired == retired_.end() ? nullptr : retired->second.get();
}

ImageKey ImageCache::add_picture(std::string key, v2uvad::RgbaImage pixels, Picture& out) {
  out.key = fmt::format("{}#{}", key, next_serial_++);
  out.pixels = std::make_shared<const v2uvad::RgbaImage>(std::move(pixels));
  by_key_[out.key] = out.pixels;
  return ImageKey{out.key};
}

// Removes only the entry by key. Callers do this before erasing their own entry, which owns the
// key read here.
void ImageCache::forget(const Picture& picture) { by_key_.erase(picture.key); }

std::optional<CardImage> thumbnail_image(ImageCache& cache, const v2uvad::ClipStore& store, int64_t clip_id) {
  // Hits and misses both advance the tick, so no two thumbnails share a last use.
  ++cache.tick_;
  // Before the first show there is no scale to fit to, and nothing is drawn.
  if (!(cache.scale_ > 0)) return std::nullopt;
  if (auto found = cache.thumbs_.find(clip_id); found != cache.thumbs_.end()) {
    found->second.last_use = cache.tick_;
    return CardImage{ImageKey{found->second.picture.key}, found->second.width, found->second.height};
  }
  auto read = store.read_thumbnail(clip_id);
  if (!read || !read->has_value()) return std::nullopt;
  v2uvad::RgbaImage fitted = std::move(**read);
  const uint32_t max_w = pixels_of(THUMB_BOX_WIDTH, cache.scale_);
  const uint32_t max_h = pixels_of(THUMB_BOX_HEIGHT, cache.scale_);
  if (fitted.width > max_w || fitted.height > max_h) fitted = v2uvad::downscale_rgba(fitted, max_w, max_h);
  // A thumbnail that cannot be drawn is no thumbnail, asked for again later.
  if (!ImageStore::drawable(fitted)) return std::nullopt;

  // Room is made only once the new picture is ready, so a failed read pushes nothing out. With 48
  // held, one leaves and one enters.
  if (cache.thumbs_.size() >= MAX_THUMBNAILS) {
    auto oldest = cache.thumbs_.begin();
    for (auto it = cache.thumbs_.begin(); it != cache.thumbs_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    cache.forget(oldest->second.picture);
    cache.thumbs_.erase(oldest);
  }
  ImageCache::Thumbnail entry;
  // Back to logical pixels: a picture 300 pixels wide at scale 1.5 is drawn 200 wide.
  entry.width = float(fitted.width) / cache.scale_;
  entry.height = float(fitted.height) / cache.scale_;
  entry.last_use = cache.tick_;
  const ImageKey key = cache.add_picture(fmt::format("thumb/{}@{}", clip_id, cache.scale_), std::move(fitted),
                                         entry.picture);
  const CardImage image{key, entry.width, entry.height};
  cache.thumbs_.emplace(clip_id, std::move(entry));
  return image;
}

std::optional<ImageKey> app_icon_image(ImageCache& cache, const v2uvad::ClipStore& store, const std::string& exe) {
  if (auto found = cache.icons_.find(exe); found != cache.icons_.end()) {
    // An entry without a picture records that none could be had, which spares asking the store at
    // each rebuild.
    if (!found->second) return std::nullopt;
    return ImageKey{found->second->key};
  }
  // Returns without an entry, so that a lookup before the scale is known does not count as a
  // missing icon.
  if (!(cache.scale_ > 0)) return std::nullopt;
  // Rounded, where the thumbnail box is truncated: 24 at scale 1.15 is 27.6 and gives 28.
  const double rounded = std::round(double(ICON_SIZE) * double(cache.scale_));
  const uint32_t size = !(rounded > 0) ? 0 : rounded >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(rounded);
  std::optional<ImageCache::Picture> picture;
  auto loaded = store.load_app_icon(exe);
  if (loaded && loaded->has_value()) {
    v2uvad::RgbaImage icon = std::move(**loaded);
    if (icon.width > size || icon.height > size) icon = v2uvad::downscale_rgba(icon, size, size);
    if (ImageStore::drawable(icon)) {
      picture.emplace();
      cache.add_picture(fmt::format("icon/{}@{}", exe, cache.scale_), std::move(icon), *picture);
    }
  }
  std::optional<ImageKey> key;
  if (picture) key = ImageKey{picture->key};
  cache.icons_.emplace(exe, std::move(picture));
  return key;
}

void set_image_scale(ImageCache& cache, float scale) {
  // A NaN scale also fails the comparison and leaves the cache as it was.
  if (!(std::fabs(scale - cache.scale_) > 0.001f)) return;
  cache.thumbs_.clear();
  cache.icons_.clear();
  cache.retired_ = std::move(cache.by_key_);
  // A moved-from map may hold anything, so it is cleared before new pictures enter it.
  cache.by_key_.clear();
  cache.scale_ = scale;
}

void forget_missing_icons(ImageCache& cache) {
  // These entries have no picture, so nothing has to leave by_key_.
  std::erase_if(cache.icons_, [](const auto& entry) { return !entry.second.has_value(); });
}

void empty_images(ImageCache& cache) {
  cache.thumbs_.clear();
  cache.icons_.clear();
  // What the window shows stays readable until it is redrawn (rule 3).
  cache.retired_.merge(cache.by_key_);
  cache.by_key_.clear();
}

void keep_thumbnails(ImageCache& cache, std::span<const int64_t> ids) {
  // Ends the grace of retired pictures, so this belongs where the window no longer draws them.
  cache.retired_.clear();
  for (auto it = cache.thumbs_.begin(); it != cache.thumbs_.end();) {
    if (std::find(ids.begin(), ids.end(), it->first) != ids.end()) {
      ++it;
    } else {
      cache.forget(it->second.picture);
      it = cache.thumbs_.erase(it);
    }
  }
}

void forget_thumbnail(ImageCache& cache, int64_t clip_id) {
  const auto found = cache.thumbs_.find(clip_id);
  // A clip without a cached thumbnail is no error, so callers need not check first.
  if (found == cache.thumbs_.end()) return;
  cache.forget(found->second.picture);
  cache.thumbs_.erase(found);
}

}  // namespace roziv::ui

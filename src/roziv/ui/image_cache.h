#pragma once
// The window's pictures that come from the store: the thumbnails of image
// clips and the icons of the applications clips were copied from, fitted to
// the pixel size they are drawn at on the strip's monitor, so that
// scrolling, re-selection and reopening the window do not decode and scale
// them again. The cache is the window's ImageStore: a card names its picture
// by a key, and the view reads the pixels under that key.
//
// (1) At most MAX_THUMBNAILS thumbnails stay after an insertion, the least
//     recently used leaving first; icons are kept one per executable name,
//     also the ones the store has none for.
// (2) A key names one set of pixels for good (the view caches by key): every
//     entry made gets a key no earlier entry had.
// (3) A scale change of more than 0.001 empties both maps. The pictures of
//     the old scale stay readable under their keys until the next hide: the
//     view reloads what it shows for the new screen before the rebuild that
//     names the new pictures.
//
// Threads: UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "roziv/ui/rows.h"
#include "roziv/ui/view.h"
#include "v2uvad/image/image.h"

namespace v2uvad {
class ClipStore;
}

namespace roziv::ui {

inline constexpr size_t MAX_THUMBNAILS = 48;
// The boxes pictures are fitted into, in logical pixels.
inline constexpr float THUMB_BOX_WIDTH = 200;
inline constexpr float THUMB_BOX_HEIGHT = 146;
inline constexpr float ICON_SIZE = 24;

// A picture for a card, with its size in logical pixels.
struct CardImage {
  ImageKey key;
  float width = 0;
  float height = 0;
};

class ImageCache final : public ImageStore {
 public:
  ImageCache();

  const v2uvad::RgbaImage* find_image(std::string_view key) const override;

  float scale() const { return scale_; }
  size_t thumbnail_count() const { return thumbs_.size(); }
  bool has_thumbnail(int64_t clip_id) const { return thumbs_.contains(clip_id); }
  size_t icon_count() const { return icons_.size(); }

 private:
  // Hashes salted with a seed drawn once per process, so that the ids and
  // names the history holds cannot be chosen to collide.
  struct Hash {
    using is_transparent = void;
    size_t operator()(int64_t id) const;
    size_t operator()(std::string_view text) const;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  struct Picture {
    std::string key;
    std::shared_ptr<const v2uvad::RgbaImage> pixels;
  };
  struct Thumbnail {
    Picture picture;
    float width = 0;  // logical
    float height = 0;
    uint64_t last_use = 0;
  };

  ImageKey add_picture(std::string key, v2uvad::RgbaImage pixels, Picture& out);
  void forget(const Picture& picture);

  std::unordered_map<int64_t, Thumbnail, Hash> thumbs_;
  std::unordered_map<std::string, std::optional<Picture>, Hash, Equal> icons_;
  // Every picture of both maps by its key, and those of the scale before.
  using PictureMap = std::unordered_map<std::string, std::shared_ptr<const v2uvad::RgbaImage>, Hash, Equal>;
  PictureMap by_key_;
  PictureMap retired_;
  uint64_t tick_ = 0;
  uint64_t next_serial_ = 1;
  float scale_ = 0;

  friend std::optional<CardImage> thumbnail_image(ImageCache& cache, const v2uvad::ClipStore& store, int64_t clip_id);
  friend std::optional<ImageKey> app_icon_image(ImageCache& cache, const v2uvad::ClipStore& store,
                                                const std::string& exe);
  friend void set_image_scale(ImageCache& cache, float scale);
  friend void keep_thumbnails(ImageCache& cache, std::span<const int64_t> ids);

// Forgets which applications had no icon, so that an icon saved since is
// looked up again.
void forget_missing_icons(ImageCache& cache);

// Drops every thumbnail and icon (the history was erased); the scale stays.
void empty_images(ImageCache& cache);

// Drops the thumbnail of `clip_id` (the clip went).
void forget_thumbnail(ImageCache& cache, int64_t clip_id);
  friend void forget_thumbnail(ImageCache& cache, int64_t clip_id);
  friend void empty_images(ImageCache& cache);
  friend void forget_missing_icons(ImageCache& cache);
};

// The thumbnail of an image card, fitted into THUMB_BOX_WIDTH × THUMB_BOX_HEIGHT
// logical pixels at the cache's scale (never enlarged); none when the store
// has none or fails, and then nothing is cached, so the next rebuild asks
// again.
std::optional<CardImage> thumbnail_image(ImageCache& cache, const v2uvad::ClipStore& store, int64_t clip_id);

// The icon of application `exe`, fitted into ICON_SIZE logical pixels; none
// when the store has none or fails, which is remembered until the cache is
// emptied.
std::optional<ImageKey> app_icon_image(ImageCache& cache, const v2uvad::ClipStore& store, const std::string& exe);

// The strip monitor's scale (DPI / 96), set on every show and re-placement.
void set_image_scale(ImageCache& cache, float scale);

// Keeps the thumbnails of `ids` only (and every icon): what a hide leaves
// for the next show.
void keep_thumbnails(ImageCache& cache, std::span<const int64_t> ids);

// Forgets which applications had no icon, so that an icon saved since is
// looked up again.
void forget_missing_icons(ImageCache& cache);

// Drops every thumbnail and icon (the history was erased); the scale stays.
void empty_images(ImageCache& cache);

// Drops the thumbnail of `clip_id` (the clip went).
void forget_thumbnail(ImageCache& cache, int64_t clip_id);

}  // namespace roziv::ui

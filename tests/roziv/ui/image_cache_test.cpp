// The window's thumbnails and application icons: fitted to the strip's
// scale, cached by clip id and executable name with the least recently used
// thumbnail leaving first, emptied on a scale change, and served to the view
// by keys that never name other pixels.

#include "roziv/ui/image_cache.h"

#include <gtest/gtest.h>

#include <set>

#include "controller_support.h"
#include "v2uvad/store/store.h"

namespace {

using namespace roziv::ui;

// Pixels are RGBA, four bytes each, and all four get the shade. Widening to size_t first keeps the
// product from wrapping at 32 bits.
v2uvad::RgbaImage solid(uint32_t width, uint32_t height, uint8_t shade = 0x40) {
  v2uvad::RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t(width) * height * 4, shade);
  return image;
}

// Each test gets its own directory, store and cache. Clips and icons go into the store through the
// helpers, and the tests then ask the cache for them through free functions that are handed both.
class ImageCacheTest : public ::testing::Test {
 protected:
  // A new image clip of `width` × `height` pixels; its shade makes its content its own.
  int64_t add_image(uint32_t width, uint32_t height) {
    v2uvad::CapturedClip clip;
    // The counter rises before its first use, so shades start at 1 and captured_at takes the same
    // number. The shade is one byte: image 257 would have the same pixels as an image 1 of its
    // size.
    clip.image = v2uvad::ClipImage{solid(width, height, uint8_t(++images_))};
    clip.captured_at = 1'700'000'000'000 + images_;
    auto outcome = store_->ingest(std::move(clip));
    // The outcome has two layers: ingest may fail, and it may succeed without giving a clip.
    // EXPECT is used because ASSERT cannot return from a function with a result; 0 stands for
    // failure.
    EXPECT_TRUE(outcome && outcome->has_value());
    return outcome && outcome->has_value() ? (*outcome)->id : 0;
  }
  void save_icon(const std::string& exe, uint32_t side) {
    auto png = v2uvad::encode_png(solid(side, side));
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(png.has_value());
    ASSERT_TRUE(store_->save_app_icon(exe, *png).has_value());
  }

  // Declared before the store, which is opened inside it and is destroyed first.
  test_support::TempDir dir_;
  std::shared_ptr<v2uvad::ClipStore> store_ = ui_test::open_store(dir_.path());
  ImageCache cache_;
  int images_ = 0;
};

TEST_F(ImageCacheTest, ThumbnailsAreFittedIntoTheCardBoxAtTheScaleAndNeverEnlarged) {
  struct Case {
    uint32_t width, height;
    float scale;
    uint32_t pixel_width, pixel_height;  // as drawn
  };
  // The box is about 195 x 146 at scale 1. 480 x 360 shrinks to 195 wide, and 195 * 360 / 480
  // gives 146; at 1.5 the width is 292.5 and the height 219. 100 x 80 fits as it is and keeps its
  // pixels at both scales.
  const Case cases[] = {
      {480, 360, 1.0f, 195, 146},
      {480, 360, 1.5f, 292, 219},
      {100, 80, 1.0f, 100, 80},
      {100, 80, 1.5f, 100, 80},
      {50, 400, 1.0f, 18, 146},  // a tall image: the height decides, the store stored it at 45 x 360
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
    ImageCache cache;
    set_image_scale(cache, c.scale);
    const int64_t id = add_image(c.width, c.height);
    const std::optional<CardImage> image = thumbnail_image(cache, *store_, id);
    ASSERT_TRUE(image.has_value());
    const v2uvad::RgbaImage* pixels = cache.find_image(image->key.key);
    ASSERT_NE(pixels, nullptr);
    // One pixel of slack leaves the rounding of sizes such as 292.5 open.
    EXPECT_NEAR(pixels->width, c.pixel_width, 1);
    EXPECT_NEAR(pixels->height, c.pixel_height, 1);
    // The card gets logical sizes: 100 pixels at scale 1.5 are 66.7 wide.
    EXPECT_FLOAT_EQ(image->width, float(pixels->width) / c.scale);
    EXPECT_FLOAT_EQ(image->height, float(pixels->height) / c.scale);
  }
}

TEST_F(ImageCacheTest, AThumbnailIsReadOnceAndTheLeastRecentlyUsedLeavesFirst) {
  set_image_scale(cache_, 1.0f);
  std::vector<int64_t> ids;
  // One clip more than the cache holds, so that the last request forces one out.
  for (size_t i = 0; i <= MAX_THUMBNAILS; ++i) ids.push_back(add_image(8, 8));

  const std::optional<CardImage> first = thumbnail_image(cache_, *store_, ids[0]);
  ASSERT_TRUE(first.has_value());
  // Cached: the store is not asked again, so a clip gone meanwhile still shows.
  ASSERT_TRUE(store_->delete_to_trash(std::span(&ids[0], 1)).has_value());
  const std::optional<CardImage> again = thumbnail_image(cache_, *store_, ids[0]);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->key, first->key);

  std::vector<ImageKey> keys{first->key};
  // keys[i] belongs to ids[i]. ids[0] is cached already, so these requests fill the cache exactly,
  // with nothing dropped yet.
  for (size_t i = 1; i < MAX_THUMBNAILS; ++i) keys.push_back(thumbnail_image(cache_, *store_, ids[i])->key);
  EXPECT_EQ(cache_.thumbnail_count(), MAX_THUMBNAILS);
  thumbnail_image(cache_, *store_, ids[0]);  // used again: ids[1] is now the oldest
  ASSERT_TRUE(thumbnail_image(cache_, *store_, ids[MAX_THUMBNAILS]).has_value());
  EXPECT_EQ(cache_.thumbnail_count(), MAX_THUMBNAILS);
  EXPECT_TRUE(cache_.has_thumbnail(ids[0]));
  EXPECT_FALSE(cache_.has_thumbnail(ids[1]));
  EXPECT_EQ(cache_.find_image(keys[1].key), nullptr) << "a dropped thumbnail's pixels go with it";

  // Made again, it gets a key of its own: the view never shows old pixels for it.
  const std::optional<CardImage> remade = thumbnail_image(cache_, *store_, ids[1]);
  ASSERT_TRUE(remade.has_value());
  EXPECT_NE(remade->key, keys[1]);
  std::set<std::string> distinct;
  for (const ImageKey& key : keys) distinct.insert(key.key);
  EXPECT_EQ(distinct.size(), keys.size());
}

TEST_F(ImageCacheTest, AClipWithoutAThumbnailIsAskedForAgainEveryTime) {
  set_image_scale(cache_, 1.0f);
  ui_test::add_text_clips(*store_, 1);
  EXPECT_FALSE(thumbnail_image(cache_, *store_, 1).has_value());
  EXPECT_FALSE(thumbnail_image(cache_, *store_, 999).has_value()) << "no such clip";
  // Neither miss takes an entry, unlike a missing icon, which is remembered.
  EXPECT_EQ(cache_.thumbnail_count(), 0u);
}

TEST_F(ImageCacheTest, NothingIsMadeBeforeTheFirstScale) {
  const int64_t id = add_image(8, 8);
  save_icon("app.exe", 24);
  EXPECT_FALSE(thumbnail_image(cache_, *store_, id).has_value());
  EXPECT_FALSE(app_icon_image(cache_, *store_, "app.exe").has_value());
  // The misses before the scale must not stick: the same two requests now succeed.
  set_image_scale(cache_, 1.0f);
  EXPECT_TRUE(thumbnail_image(cache_, *store_, id).has_value());
  EXPECT_TRUE(app_icon_image(cache_, *store_, "app.exe").has_value());
}

TEST_F(ImageCacheTest, IconsAreFittedToTwentyFourLogicalPixelsAndAMissingOneIsRememberedUntilTheScaleChanges) {
  save_icon("big.exe", 48);
  save_icon("small.exe", 16);
  set_image_scale(cache_, 1.0f);
  const auto size_of = [&](const std::string& exe) {
    const std::optional<ImageKey> key = app_icon_image(cache_, *store_, exe);
    const v2uvad::RgbaImage* pixels = key ? cache_.find_image(key->key) : nullptr;
    // 0 x 0 means there is no icon or no pixels under its key.
    return pixels ? std::pair(pixels->width, pixels->height) : std::pair(0u, 0u);
  };
  EXPECT_EQ(size_of("big.exe"), std::pair(24u, 24u));
  EXPECT_EQ(size_of("small.exe"), std::pair(16u, 16u));

  EXPECT_FALSE(app_icon_image(cache_, *store_, "late.exe").has_value());
  save_icon("late.exe", 24);
  EXPECT_FALSE(app_icon_image(cache_, *store_, "late.exe").has_value()) << "looked up in the store once";
  // big.exe, small.exe and the remembered miss of late.exe.
  EXPECT_EQ(cache_.icon_count(), 3u);

  set_image_scale(cache_, 1.5f);
  EXPECT_EQ(cache_.icon_count(), 0u);
  // 24 logical pixels at 1.5 are 36, which the 48-pixel icon can fill; the 24-pixel one below is
  // not enlarged.
  EXPECT_EQ(size_of("big.exe"), std::pair(36u, 36u));
  EXPECT_EQ(size_of("late.exe"), std::pair(24u, 24u)) << "looked up again after the scale change";
}

TEST_F(ImageCacheTest, OnlyAScaleChangeOfMoreThanATenthOfAPercentEmptiesTheCache) {
  const int64_t id = add_image(8, 8);
  save_icon("app.exe", 24);
  set_image_scale(cache_, 1.0f);
  const ImageKey thumb = thumbnail_image(cache_, *store_, id)->key;
  ASSERT_TRUE(app_icon_image(cache_, *store_, "app.exe").has_value());

  // The first two are off by 0.05 percent, half the limit. NaN is ignored as well, and the scale
  // stays exactly 1 rather than following the small step.
  for (float same : {1.0005f, 0.9995f, std::numeric_limits<float>::quiet_NaN()}) {
    set_image_scale(cache_, same);
    EXPECT_EQ(cache_.scale(), 1.0f) << same;
    EXPECT_EQ(cache_.thumbnail_count(), 1u) << same;
    EXPECT_EQ(cache_.icon_count(), 1u) << same;
  }
  set_image_scale(cache_, 1.25f);
  EXPECT_EQ(cache_.scale(), 1.25f);
  EXPECT_EQ(cache_.thumbnail_count(), 0u);
  EXPECT_EQ(cache_.icon_count(), 0u);
  // What the view shows reloads for the new screen under its old key before
  // the next rebuild names new pictures: the old pixels serve until a hide.
  ASSERT_NE(cache_.find_image(thumb.key), nullptr);
  const ImageKey remade = thumbnail_image(cache_, *store_, id)->key;
  EXPECT_NE(remade, thumb);
  EXPECT_EQ(cache_.find_image(remade.key)->width, 8u);
  EXPECT_NE(cache_.find_image(thumb.key), nullptr);
  // The clip itself is kept, yet its pixels from the old scale go: what survives is the picture
  // under its current key.
  keep_thumbnails(cache_, std::span(&id, 1));
  EXPECT_EQ(cache_.find_image(thumb.key), nullptr);
  EXPECT_NE(cache_.find_image(remade.key), nullptr);
}

TEST_F(ImageCacheTest, KeepingThumbnailsDropsTheOthersAndNoIcon) {
  set_image_scale(cache_, 1.0f);
  save_icon("app.exe", 24);
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(add_image(8, 8));
    ASSERT_TRUE(thumbnail_image(cache_, *store_, ids.back()).has_value());
  }
  ASSERT_TRUE(app_icon_image(cache_, *store_, "app.exe").has_value());
  // The order of the ids does not matter, and one that was never cached adds nothing.
  const std::vector<int64_t> kept{ids[3], ids[0], 12345};
  keep_thumbnails(cache_, kept);
  EXPECT_EQ(cache_.thumbnail_count(), 2u);
  EXPECT_TRUE(cache_.has_thumbnail(ids[0]));
  EXPECT_TRUE(cache_.has_thumbnail(ids[3]));
  EXPECT_EQ(cache_.icon_count(), 1u);
  // An empty list drops all thumbnails.
  keep_thumbnails(cache_, {});
  EXPECT_EQ(cache_.thumbnail_count(), 0u);
}

}  // namespace

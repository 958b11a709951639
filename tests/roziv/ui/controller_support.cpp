/*
 * Gives the controller's tests their fixed inputs: an opened store, numbered text clips, the two
 * displays and wide strings; a store that cannot be opened ends the whole test process.
 */
#include "controller_support.h"

#include <gtest/gtest.h>


#include "d2idu/formats.h"
#include "v2uvad/store/store.h"

namespace ui_test {

std::shared_ptr<v2uvad::ClipStore> open_store(const std::filesystem::path& dir) {
  auto store = v2uvad::ClipStore::open(dir);
  if (!store) {
    ADD_FAILURE() << "store: " << store.error().text();
    // ADD_FAILURE only records the failure and goes on, and there is no store to hand out.
    std::abort();
  }
  return std::shared_ptr<v2uvad::ClipStore>(std::move(*store));
}

void add_text_clips(v2uvad::ClipStore& store, int count) {
  for (int i = 0; i < count; ++i) {
    v2uvad::CapturedClip clip;
    clip.text = "clip " + std::to_string(i);
    // One millisecond apart, so a higher number is a newer clip.
    clip.captured_at = 1'700'000'000'000 + i;
    ASSERT_TRUE(store.ingest(std::move(clip)).has_value());
  }
}

std::vector<win32::native::Display> test_displays() {
  return {win32::native::Display{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
          win32::native::Display{{1920, 0, 3840, 1080}, {1920, 0, 3840, 1040}, 144}};
}

std::u16string wide(std::string_view text) {
  const std::vector<d2idu::WideChar> units = d2idu::to_wide(text);
  return std::u16string(units.begin(), units.end() - 1);  // without the NUL
}

}  // namespace ui_test

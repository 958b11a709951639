// The store on a disk that fills up and frees again (Linux, where a small
// filesystem may be mounted).

#ifdef __linux__

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/small_disk.h"
#include "v2uvad/store/store.h"

namespace v2uvad {
namespace {

// Three clips are stored on an 8 MiB filesystem, which is then filled, so the next ingest has to
// fail with the cause DiskFull. Once space is free, the same open store must accept clips again.
// The ids of the successful ingests are gathered in order, and a second store opened on the folder
// must return just those four texts.
CapturedClip text_clip(std::string text) {
  CapturedClip clip;
  clip.text = std::move(text);
  return clip;
}

TEST(FullDisk, ACopyOnAFullDiskFailsAsDiskFullAndStoringResumesWithNothingLost) {
  test_support::SmallDisk disk(8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small filesystem is not allowed here";
  const auto data = disk.path() / "data";
  auto store = ClipStore::open(data);
  ASSERT_TRUE(store) << store.error().text();
  std::vector<int64_t> ids;
  for (const char* text : {"before one", "before two", "before three"}) {
    auto stored = (*store)->ingest(text_clip(text));
    ASSERT_TRUE(stored && *stored);
    ids.push_back((*stored)->id);
  }

  ASSERT_TRUE(disk.fill());
  auto refused = (*store)->ingest(text_clip("while the disk is full"));
  ASSERT_FALSE(refused) << "stored on a full disk";
  EXPECT_EQ(refused.error().cause(), StoreError::Cause::DiskFull) << refused.error().text();

  disk.free_space();
  auto after = (*store)->ingest(text_clip("after space came back"));
  ASSERT_TRUE(after) << after.error().text();
  ASSERT_TRUE(*after);
  ids.push_back((*after)->id);

  // The first store is dropped before the folder is opened again, so the cards below come from
  // what reached the disk, not from its memory. The refused clip must have left no row: three
  // clips before and one after make 4.
  store->reset();
  auto reopened = ClipStore::open(data);
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto cards = (*reopened)->load_cards(ids);
  ASSERT_TRUE(cards);
  std::vector<std::string> texts;
  for (const CardRecord& card : *cards) texts.push_back(card.preview);
  EXPECT_EQ(texts, (std::vector<std::string>{"before one", "before two", "before three", "after space came back"}));
  EXPECT_EQ((*reopened)->stats().value().clips, 4);
}

}  // namespace
}  // namespace v2uvad

#endif

// The typo vocabulary inside the store: loaded and checked at open, rebuilt
// on the maintenance thread, saved at close.

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "v2uvad/arena_support.h"
#include "v2uvad/clip/captured.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/store/store_access.h"
#include "v2uvad/store_fixture.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

// Lowest byte first: 99 gives the byte 0x63 and seven zero bytes. Written out here by shifts, so
// the expected bytes do not depend on the machine's byte order.
std::string meta_bytes(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

// Collects the log lines of one target while alive.
class LogCapture {
 public:
  // The sink is global and the lambda holds `this`, so the object must stay alive until the
  // destructor puts the old sink back. The comparison uses the member, because the constructor's
  // argument has been moved from. Lines may arrive from the maintenance thread, hence the mutex.
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    old_ = base::set_log_sink([this](base::Level, std::string_view target, std::string_view msg) {
      std::lock_guard lock(mu_);
      if (target == target_) lines_.emplace_back(msg);
    });
  }
  ~LogCapture() { base::set_log_sink(std::move(old_)); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::string target_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  base::LogSink old_;
};

class VocabStoreTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Without the join, that build could still replace the vocabulary or the meta file in the
    // middle of a test.
    join_maintenance(inner());  // the build a fresh folder starts at open
  }
  fs::path search() const { return data_dir() / "search"; }
  fs::path vocab_fst() const { return search() / "vocab.fst"; }
  // True from the start of a build until it is joined, even if its work is already done.
  bool build_started() { return inner().maintenance.lock()->has_value(); }
  // Goes straight to the index, past ingest, so the words do not land in the delta as well.
  void add_text(uint32_t clip_id, std::string_view text) {
    ASSERT_TRUE(inner().index.write()->add_item(testing::item(clip_id, clip_id), text).has_value());
  }
};

TEST_F(VocabStoreTest, FreshFolderBuildsAnEmptyVocabularyAtOpen) {
  EXPECT_TRUE(fs::exists(vocab_fst()));
  EXPECT_EQ(testing::file_bytes(search() / "meta"), meta_bytes(0));
  EXPECT_EQ(inner().vocab.read()->word_count(), 0u);
  EXPECT_FALSE(inner().vocab_stale.load());
}

TEST_F(VocabStoreTest, CloseSavesTheDeltaAndTheNextOpenReadsItBackWithoutABuild) {
  inner().vocab.write()->note_words("noted noted words");
  // Two occurrences of "noted" give the count 2. The transducer is empty, so no word is held back
  // from the delta.
  LogCapture log("v2uvad::maint");
  // Set before the reopen: a finished build logs a line under this target, so an empty list shows
  // that none was logged.
  reopen_store();
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  EXPECT_EQ(testing::file_bytes(search() / "delta"), "noted\t2\nwords\t1\n");
  EXPECT_EQ(inner().vocab.read()->delta, (DeltaMap{{"noted", 2}, {"words", 1}}));
}

TEST_F(VocabStoreTest, DamagedTransducerGivesAnEmptyStaleVocabularyThatIsRebuilt) {
  // The files are changed only while the store is closed, since closing saves the delta and would
  // write over them.
  close_store();
  testing::put_file(vocab_fst(), "garbage");
  testing::put_file(search() / "delta", "kept\t3\n");
  LogCapture log("v2uvad::maint");
  ASSERT_NO_FATAL_FAILURE(open_store());
  join_maintenance(inner());
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(inner().vocab.read()->delta.empty()) << "the delta of a broken vocabulary is not read";
  EXPECT_FALSE(inner().vocab_stale.load());
  // The rebuild writes the number of index records into meta, which makes the vocabulary fresh for
  // the next open.
  EXPECT_EQ(testing::file_bytes(search() / "meta"), meta_bytes(inner().index.read()->items().size()));
}

// The transducer itself is good here. The count alone decides: 99 records noted against 0 in the
// index means the vocabulary belongs to another state of the index.
TEST_F(VocabStoreTest, MetaThatDoesNotFitTheIndexStartsABuild) {
  close_store();
  testing::put_file(search() / "meta", meta_bytes(99));
  ASSERT_NO_FATAL_FAILURE(open_store());
  join_maintenance(inner());
  EXPECT_EQ(testing::file_bytes(search() / "meta"), meta_bytes(0));
}

// "apple" is in two live texts and counts 2, although it stands twice in the first. The removed
// clip adds nothing, and one ill-formed byte rules out a whole text, including its valid words.
TEST_F(VocabStoreTest, BuildCountsLiveTextsAndKeepsWordsNotedMeanwhile) {
  add_text(1, "apple mango apple");
  add_text(2, "apple kiwis");
  add_text(3, "removed words");
  add_text(4, "bad \xFF utf8 texts count nothing");
  ASSERT_TRUE(inner().index.write()->remove(3).has_value());
  {
    auto vocab = inner().vocab.write();
    vocab->note_words("apple during");  // noted before the build took its snapshot
  }
  LogCapture log("v2uvad::maint");
  ASSERT_TRUE(build_typo_vocabulary(inner_of(*store_)).has_value());

  auto vocab = inner().vocab.read();
  std::vector<std::pair<std::string, uint64_t>> keys;
  vocab->transducer.for_each([&](std::string_view k, uint64_t v) {
    keys.emplace_back(std::string(k), v);
    return true;
  });
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, uint64_t>>{{"apple", 2}, {"kiwis", 1}, {"mango", 1}}));
  // "apple" leaves the delta because the new transducer holds it; "during" is in no index text and
  // has to stay.
  EXPECT_EQ(vocab->delta, (DeltaMap{{"during", 1}}));
  EXPECT_EQ(testing::file_bytes(search() / "meta"), meta_bytes(4));  // dead records count
  EXPECT_FALSE(fs::exists(search() / "delta"));
  ASSERT_EQ(log.lines().size(), 1u);
  // The four words are the three in the transducer and the one left in the delta.
  EXPECT_TRUE(log.lines()[0].starts_with("typo vocabulary built: 4 words in ")) << log.lines()[0];
  EXPECT_TRUE(log.lines()[0].ends_with(" ms"));
}

TEST_F(VocabStoreTest, FailedBuildLeavesTheVocabularyInUse) {
  inner().vocab.write()->note_words("before");
  const std::string fst_before = testing::file_bytes(vocab_fst());
  // A directory under the temporary file's name makes the build's write fail before the file in
  // use is touched.
  fs::create_directory(search() / "fst.tmp");
  auto built = build_typo_vocabulary(inner_of(*store_));
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(inner().vocab.read()->delta, (DeltaMap{{"before", 1}}));
  EXPECT_EQ(testing::file_bytes(vocab_fst()), fst_before);
}

TEST_F(VocabStoreTest, StaleVocabularyWhoseBuildFailedStaysStaleAfterClose) {
  close_store();
  testing::put_file(search() / "meta", meta_bytes(99));
  fs::create_directory(search() / "fst.tmp");  // every build fails
  ASSERT_NO_FATAL_FAILURE(open_store());
  join_maintenance(inner());
  EXPECT_TRUE(inner().vocab_stale.load());
  inner().vocab.write()->note_words("session");
  close_store();
  EXPECT_EQ(testing::file_bytes(search() / "delta"), "session\t1\n");
  // The session's words are saved, but meta must not be renewed: a count of 0 would match the
  // empty index, and the next open would take the old vocabulary for fresh and skip the build.
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab_fst(), 0));
}

// Words are noted from the lower-cased text, so both spellings add up to 2. "day" has three
// letters and is too short for a word.
TEST_F(VocabStoreTest, IngestNotesTheWordsOfANewClip) {
  CapturedClip clip;
  clip.text = "Wonderful WONDERFUL day, Hello";
  ASSERT_TRUE(store_->ingest(std::move(clip)).has_value());
  EXPECT_EQ(inner().vocab.read()->delta, (DeltaMap{{"hello", 1}, {"wonderful", 2}}));
}

TEST_F(VocabStoreTest, NewClipsWordsWaitInTheInboxWhileAVocabularyIsPutInPlace) {
  inner().vocab.write()->note_words("older");
  // A search's read lock holds the installer at the write lock, with the
  // inbox open: the new clip's words must not wait for it.
  std::optional<RwGuarded<TypoVocabulary>::ReadRef> search(inner().vocab.read());
  std::thread installer([&] { install_vocabulary(inner(), TypoVocabulary::empty()); });
  // Waits until the installer has opened the inbox, for about 20 seconds at most.
  for (int i = 0; i < 20'000 && !inner().vocab_inbox.lock()->installing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(inner().vocab_inbox.lock()->installing);
  // This thread holds the read lock, so a call that went for the write lock would wait for itself.
  // With the inbox open it leaves the text there and returns.
  note_new_clip_words(inner_of(*store_), "inboxed words");
  EXPECT_EQ(inner().vocab_inbox.lock()->texts, std::vector<std::string>{"inboxed words"});
  search.reset();
  installer.join();
  EXPECT_FALSE(inner().vocab_inbox.lock()->installing);
  EXPECT_TRUE(inner().vocab_inbox.lock()->texts.empty());
  // The result joins both sources: "older" from the delta of the replaced vocabulary, the other
  // two from the inbox.
  EXPECT_EQ(inner().vocab.read()->delta, (DeltaMap{{"inboxed", 1}, {"older", 1}, {"words", 1}}));
}

TEST_F(VocabStoreTest, DeltaPastTheLimitStartsABuildFromIngest) {
  std::string text;
  // The bound is inclusive, which gives one word more than the limit.
  for (uint32_t i = 0; i <= kDeltaRebuildWords; ++i) {
    uint32_t n = i;
    // Writes the number in base 26, lowest digit first: 0 is "aaaa", 1 is "baaa", 27 is "bbaa".
    // The words are distinct up to 26^4 = 456976, and four letters is the shortest length that
    // counts.
    for (int j = 0; j < 4; ++j, n /= 26) text += static_cast<char>('a' + n % 26);
    text += ' ';
  }
  // Each of the four words is long enough to enter the delta, but the delta stays under the limit,
  // so no build may start.
  note_new_clip_words(inner_of(*store_), "just four words here");
  EXPECT_FALSE(build_started());
  note_new_clip_words(inner_of(*store_), text);
  EXPECT_TRUE(build_started());
  join_maintenance(inner());
  // None of the words is in an index text, so all of them stay in the delta.
  EXPECT_EQ(inner().vocab.read()->delta.size(), kDeltaRebuildWords + 1 + 4);
}

}  // namespace
}  // namespace v2uvad

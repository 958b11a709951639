/*
 * Keeps the store's word list usable from open to close. Opening swaps the list on disk in for the
 * one in memory, ingest adds new words to a delta, and a delta grown too large starts a rebuild
 * from the live index texts. Both the load and the rebuild go through one swap routine, which
 * relies on the inbox and its `installing` flag to lose no words. The `vocab_stale` flag links a
 * finished rebuild to what the save leaves on disk.
 */
#include "v2uvad/maint/vocab_store.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/log.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"

namespace v2uvad {
namespace {

constexpr const char* kStoreLog = "v2uvad::store";
constexpr const char* kMaintLog = "v2uvad::maint";

}  // namespace

std::filesystem::path vocab_fst_path(const std::filesystem::path& search_dir) { return search_dir / kVocabFileName; }

OpenedVocabulary open_store_vocabulary(const std::filesystem::path& search_dir, uint64_t record_count) {
  const auto path = vocab_fst_path(search_dir);
  auto loaded = TypoVocabulary::load(path);
  if (!loaded) return {TypoVocabulary::empty(), true};
  return {std::move(*loaded), TypoVocabulary::is_stale(path, record_count)};
}

namespace {

// Puts `fresh` in place of the store's vocabulary with the delta noted so
// far carried over, and the texts noted meanwhile in the inbox after it.
// Returns the word count it ends with.
uint64_t put_in_place(StoreInner& inner, TypoVocabulary fresh) {
  // Raised before the write lock is requested, so ingest from here on queues its text instead of
  // waiting behind the swap.
  inner.vocab_inbox.lock()->installing = true;
  auto vocab = inner.vocab.write();
  // Taken out first, because the assignment below overwrites the whole vocabulary, delta included.
  DeltaMap old_delta = std::move(vocab->delta);
  *vocab = std::move(fresh);
  vocab->merge_delta(std::move(old_delta));
  // Emptying the inbox and lowering the flag share one hold of its lock, so no text can be queued
  // after the loop and left behind.
  auto inbox = inner.vocab_inbox.lock();
  for (const std::string& text : inbox->texts) vocab->note_words(text);
  inbox->texts.clear();
  inbox->installing = false;
  return vocab->word_count();
}

}  // namespace

bool load_store_vocabulary(StoreInner& inner) {
  OpenedVocabulary opened = open_store_vocabulary(inner.search_dir, inner.records_at_open);
  put_in_place(inner, std::move(opened.vocab));
  inner.vocab_stale.store(opened.stale, std::memory_order_release);
  // Comes last, so a released waiter finds both the vocabulary and its stale flag set.
  inner.vocab_loaded.count_down();
  return opened.stale;
}

void wait_for_vocabulary(StoreInner& inner) { inner.vocab_loaded.wait(); }

void save_store_vocabulary(StoreInner& inner) {
  uint64_t record_count = inner.index.read()->items().size();
  const auto path = vocab_fst_path(inner.search_dir);
  auto vocab = inner.vocab.read();
  if (auto r = vocab->save_delta(path, record_count); !r) {
    base::log_warn(kStoreLog, "vocabulary save: {}", r.error().message());
    return;
  }
  // A vocabulary that never got its rebuild must stay stale for the next
  // open, so the meta just written is taken away again.
  if (inner.vocab_stale.load(std::memory_order_acquire)) {
    std::error_code ignored;
    std::filesystem::remove(VocabPaths::of(path).meta, ignored);
  }
}

void note_new_clip_words(const std::shared_ptr<StoreInner>& inner, std::string_view text) {
  {
    // This lock ends with the block: put_in_place takes the inbox while holding the vocabulary, so
    // holding them here in the opposite order could deadlock.
    auto inbox = inner->vocab_inbox.lock();
    if (inbox->installing) {
      inbox->texts.emplace_back(text);
      return;
    }
  }
  bool rebuild = false;
  {
    auto vocab = inner->vocab.write();
    vocab->note_words(text);
    rebuild = vocab->delta.size() > kDeltaRebuildWords;
  }
  if (rebuild) spawn_maintenance(inner, build_typo_vocabulary);
}

uint64_t install_vocabulary(StoreInner& inner, TypoVocabulary fresh) {
  const uint64_t words = put_in_place(inner, std::move(fresh));
  inner.vocab_stale.store(false, std::memory_order_release);
  return words;
}

StoreResult<void> build_typo_vocabulary(const std::shared_ptr<StoreInner>& inner) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<ItemRecord> live;
  uint64_t record_count = 0;
  {
    auto index = inner->index.read();
    // Dead records count too, as they do in the count passed at open and at save.
    record_count = index->items().size();
    for (const ItemRecord& record : index->items()) {
      if (!record.dead()) live.push_back(record);
    }
  }

  WordCounts counts;
  for (size_t at = 0; at < live.size(); at += kVocabBuildChunk) {
    // Stopping here leaves the files and the installed vocabulary as they were.
    if (maintenance_stopped(*inner)) return io_error(std::make_error_code(std::errc::operation_canceled));
    const size_t end = std::min(live.size(), at + kVocabBuildChunk);
    auto index = inner->index.read();
    // Texts are only appended between compactions, and compactions run on
    // this thread, so the snapshot's ranges stay valid; checked all the same.
    const uint64_t text_len = index->text_len();
    for (size_t i = at; i < end; ++i) {
      const ItemRecord& record = live[i];
      // Subtracting avoids overflow in offset + length: with text_len 100, offset 90 and length
      // 20, 20 > 10 skips the record.
      if (record.offset > text_len || record.length > text_len - record.offset) continue;
      std::string_view text = index->text(record);
      if (is_valid_utf8(text)) count_words(counts, text);
    }
  }
  live = {};

  auto built = build_vocab_fst(std::move(counts), vocab_fst_path(inner->search_dir), record_count);
  if (!built) return io_error(built.error());
  // Words of clips ingested during the build are in the old delta, which this carries over.
  const uint64_t words = install_vocabulary(*inner, std::move(*built));
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  base::log_info(kMaintLog, "typo vocabulary built: {} words in {:.0f} ms", words, took.count());
  return {};
}

}  // namespace v2uvad

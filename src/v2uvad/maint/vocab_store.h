#pragma once
// The typo vocabulary inside the store: loading and checking it at open,
// saving its delta at close, noting a new clip's words, and the maintenance
// job `build_typo_vocabulary` that rebuilds it from the live index texts.
//
// Lock discipline (store_inner.h): the vocabulary lock and the index lock
// are never held together. The build job holds the index read lock only for
// its snapshot and then one chunk of at most kVocabBuildChunk records at a
// time; counting, sorting and writing run with no lock held; only the swap
// takes the vocabulary write lock.
//
// Threads: load_store_vocabulary runs on the maintenance thread (or the
// opening one when that cannot start), save_store_vocabulary on the thread
// that drops the store; note_new_clip_words on the ingest
// caller's thread (under the writer mutex); build_typo_vocabulary on the
// maintenance thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "v2uvad/common/error.h"
#include "v2uvad/search/vocab.h"

namespace v2uvad {

class StoreInner;

// Index records read per hold of the index read lock during a build.
inline constexpr size_t kVocabBuildChunk = 4096;

// The path of `vocab.fst` in the search folder.
std::filesystem::path vocab_fst_path(const std::filesystem::path& search_dir);

// The vocabulary an open starts with, and whether it needs a rebuild.
struct OpenedVocabulary {
  TypoVocabulary vocab;
  bool stale = true;
};

// Loads the vocabulary of `search_dir` for an index of `record_count` item
// records (dead ones included). A vocabulary that cannot be loaded is
// replaced by an empty, stale one, silently.
OpenedVocabulary open_store_vocabulary(const std::filesystem::path& search_dir, uint64_t record_count);

// The load that follows the store's open: the store starts with an empty
// vocabulary, and this puts the one on disk (for the index's records at
// the open) in its place, with the words noted since carried over, sets
// vocab_stale and opens vocab_loaded. Returns whether it is stale.
// REQUIRES: no index lock held; called once per store.
bool load_store_vocabulary(StoreInner& inner);
// Waits until load_store_vocabulary has run, so that a typo search never
// widens its terms with the empty vocabulary of the first moments.
void wait_for_vocabulary(StoreInner& inner);

// Saves the delta and meta at close: reads the index's record count under
// the index read lock, then saves under the vocabulary read lock. A failure
// is logged ("vocabulary save: {}") and otherwise ignored.
// REQUIRES: the maintenance thread has been joined.
void save_store_vocabulary(StoreInner& inner);

// Notes the words of a new clip's normalized index text under the
// vocabulary write lock and, when the delta then holds more than
// kDeltaRebuildWords words, starts build_typo_vocabulary (dropped when a
// job already runs, so the next ingest asks again). While a vocabulary is
// being put in place the text waits in the inbox instead, and its words are
// noted once the new vocabulary is in place.
// REQUIRES: no index lock held.
void note_new_clip_words(const std::shared_ptr<StoreInner>& inner, std::string_view text);

// Puts a newly built vocabulary in place of the store's and carries the old
// delta over (TypoVocabulary::merge_delta), under the vocabulary write lock,
// then the words of the texts that waited in the inbox meanwhile.
// Returns the installed vocabulary's word count (keys plus delta words).
// REQUIRES: no index lock held.
uint64_t install_vocabulary(StoreInner& inner, TypoVocabulary fresh);

// The maintenance job: counts the words of every live index text, writes
// the vocabulary files and installs the result. A failure leaves the
// vocabulary in use untouched and comes back as `Io`.
StoreResult<void> build_typo_vocabulary(const std::shared_ptr<StoreInner>& inner);

}  // namespace v2uvad

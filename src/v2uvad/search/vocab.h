#pragma once
// The typo vocabulary: the words of the indexed clip texts with their
// frequencies, which the typo-tolerant search pass walks for words near a
// query word. Three pieces:
//   - `transducer`, an immutable sorted map word -> document frequency, built
//     in the background from every live index text and kept as `vocab.fst`;
//   - `delta`, the words noted since that build which the transducer lacks,
//     with occurrence counts, saved as `delta` when the store closes;
//   - `meta`, the index's item record count when the transducer was built or
//     the delta saved, so the next start can tell whether the files still
//     fit the index.
//
// Promises:
//  (1) A word is a maximal run of 4 to 24 bytes a-z in a normalized text;
//      every other character separates, and a longer run yields nothing.
//  (2) No word the transducer holds is ever put in the delta by note_words
//      or merge_delta.
//  (3) Every file is derived data: written without a flush to disk (vocab.fst
//      and delta through a rename from fst.tmp and delta.tmp, meta in place).
//      Anything unreadable leads to an empty vocabulary or an empty delta and
//      a rebuild, never to a failure of the store or a search.
//  (4) Files are read as untrusted input: sizes are capped before anything
//      is allocated for them and the transducer is checked whole on load.
//
// Threads: a TypoVocabulary has no lock of its own; the store keeps it behind
// its vocabulary lock (writers: note_words and the swap with merge_delta;
// readers: the typo pass and save_delta). The free functions are pure or
// touch only the files named by their arguments.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.h"
#include "fst/map.h"
#include "v2uvad/search/word_counts.h"

namespace v2uvad {

// A delta holding more words than this asks for a rebuild (the typo pass
// searches it word by word, so it must stay small).
inline constexpr size_t kDeltaRebuildWords = 50'000;
// Size caps on the files read back; anything larger counts as unreadable.
inline constexpr uint64_t kMaxVocabFileBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxDeltaFileBytes = uint64_t{64} << 20;
inline constexpr std::string_view kVocabFileName = "vocab.fst";

// The delta: words to occurrence counts, in ascending byte order.
using DeltaMap = std::map<std::string, uint32_t, std::less<>>;

// The vocabulary's files, all beside `vocab.fst`.
struct VocabPaths {
  std::filesystem::path fst;        // vocab.fst
  std::filesystem::path fst_tmp;    // fst.tmp, renamed over vocab.fst
  std::filesystem::path delta;      // delta
  std::filesystem::path delta_tmp;  // delta.tmp, renamed over delta
  std::filesystem::path meta;       // meta: 8 bytes, little-endian record count

  static VocabPaths of(const std::filesystem::path& vocab_fst);
};

// The `delta` file's text: "word\tcount\n" per word in ascending order.
std::string format_delta(const DeltaMap& delta);
// Reads `delta` file text. A line without a TAB is skipped; the word is
// everything before the first TAB; a count that is not a u32 in decimal
// (optionally after one "+") becomes 1; a CR right before an LF is dropped;
// a word on several lines keeps the last count.
DeltaMap parse_delta(std::string_view text);
// Whether `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

struct TypoVocabulary {
  fst::Map transducer;  // word -> document frequency at build time
  DeltaMap delta;       // words noted since, which the transducer lacks

  // No words at all.
  static TypoVocabulary empty() { return {}; }

  // Reads `vocab.fst` (an error when it cannot be read or is not a valid
  // map) and `delta` beside it (missing, unreadable, too large or not UTF-8
  // gives an empty delta, and no error).
  static std::expected<TypoVocabulary, std::error_code> load(const std::filesystem::path& vocab_fst);

  // True unless `meta` beside `vocab_fst` is exactly 8 bytes holding
  // `record_count` little-endian.
  static bool is_stale(const std::filesystem::path& vocab_fst, uint64_t record_count);

  // Notes every word of one normalized index text: a word the transducer
  // lacks gets one more delta count per occurrence.
  void note_words(std::string_view text);

  // On a newly built vocabulary: carries over the replaced vocabulary's
  // delta, dropping the words the new transducer holds and adding the counts
  // of the rest.
  void merge_delta(DeltaMap old_delta);

  // Writes `delta` (through delta.tmp) and then `meta` with `record_count`.
  // The first failure ends the save.
  base::IoResult save_delta(const std::filesystem::path& vocab_fst, uint64_t record_count) const;

  // Transducer keys plus delta words.
  uint64_t word_count() const { return transducer.size() + delta.size(); }
};

// Writes `vocab.fst` from the counts (through fst.tmp), deletes `delta`,
// writes `meta` with `record_count`, and returns the vocabulary loaded back
// (its delta is empty). The first failure ends the build with its error; a
// failure before the rename leaves vocab.fst and delta as they were.
std::expected<TypoVocabulary, std::error_code> build_vocab_fst(WordCounts counts,
                                                               const std::filesystem::path& vocab_fst,
                                                               uint64_t record_count);

}  // namespace v2uvad

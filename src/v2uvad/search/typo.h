#pragma once
// The typo-tolerant pass: the second pass of a search whose exact pass found
// fewer than three clips. Every query word of four or more letters a-z that
// does not start a known word is widened with up to four vocabulary words
// within one edit of it (two edits for words of eight letters or more), the
// index is scanned and ranked again with the widened terms, and the clips
// found are appended after the exact pass's clips.
//
// Promises:
//  (1) A word is measured against the closest prefix of each vocabulary
//      word, with the transposition of two adjacent letters as one edit.
//  (2) Only the candidates at the smallest distance found are used; among
//      them the most frequent come first, ties keep byte order with the
//      transducer's words before the delta's.
//  (3) No correction word contains another: a shorter word displaces the
//      longer words that contain it.
//  (4) The transducer contributes at most kTypoTransducerCap + 1 candidates;
//      the delta contributes all of its matches.
//  (5) Widening changes only the pass's own copy of the terms; the store,
//      the vocabulary and the index are only read.
//
// Threads: the two automaton builders are made once per process under a
// one-time initialisation and then read without locks. The store's typo pass
// (`search_typo`, search_store.h) runs on the search thread or a
// `search_blocking` caller; it holds the apps lock
// and then the vocabulary lock (both for reading) for the widening, releases
// both, and only then takes the index read lock for the rescan. The other
// functions are pure over values the caller holds under the locks named.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fst/levenshtein.h"
#include "v2uvad/index/arena.h"
#include "v2uvad/search/query.h"
#include "v2uvad/search/scan_pool.h"
#include "v2uvad/search/search.h"
#include "v2uvad/search/vocab.h"
#include "v2uvad/search/apps.h"

namespace v2uvad {

// One vocabulary word accepted for a query word.
struct TypoCandidate {
  uint64_t frequency = 0;  // document frequency (transducer) or delta count
  uint8_t distance = 0;    // to the closest prefix of `word`
  std::string word;

  friend bool operator==(const TypoCandidate&, const TypoCandidate&) = default;
};

// The transducer stream stops once it has produced more candidates than this.
inline constexpr size_t kTypoTransducerCap = 5000;
// Correction words added to one term at most.
inline constexpr size_t kMaxTypoCorrections = 4;
// Matches the rescan collects, whatever the request's limit and offset.
inline constexpr uint64_t kTypoWant = 200;
// Query words shorter than this are never corrected.
inline constexpr size_t kMinTypoWordLen = 4;
// Query words of this length and longer may be two edits away.
inline constexpr size_t kTwoEditWordLen = 8;

// Prefix automata builders of maximum distance 1 and 2, built on first use.
struct TypoAutomata {
  fst::LevenshteinBuilder one{1, fst::LevenshteinKind::Prefix};
  fst::LevenshteinBuilder two{2, fst::LevenshteinKind::Prefix};
};
const TypoAutomata& typo_automata();

// Whether the pass may widen the term: it holds only its own word, of at
// least four bytes, all of them a to z.
bool typo_qualifies(const SearchTerm& term);

// Whether some transducer key or delta word starts with `word` (or is it).
bool is_known_prefix(const TypoVocabulary& vocab, std::string_view word);

// The vocabulary words within `automaton`'s reach of its query word:
// transducer keys in byte order until more than kTypoTransducerCap were
// found, then every matching delta word in byte order.
std::vector<TypoCandidate> typo_candidates(const TypoVocabulary& vocab, const fst::LevenshteinAutomaton& automaton);

// Orders the candidates (distance ascending, frequency descending, stable),
// keeps those at the smallest distance and picks at most four words of which
// none contains another.
std::vector<std::string> choose_corrections(std::vector<TypoCandidate> candidates);

// The correction words for one qualifying query word; empty when the word
// starts a known word or nothing is near enough.
std::vector<std::string> typo_corrections(const TypoVocabulary& vocab, std::string_view word);

// Widens every qualifying term of `terms` with its corrections and
// recomputes its `apps` over all its words, walking `apps` in table order.
// Returns whether any term was widened.
// REQUIRES: the apps lock and then the vocabulary lock are held for reading.
bool widen_terms(QueryTerms& terms, const TypoVocabulary& vocab, const AppTable& apps);

// The rescan with the widened terms: the newest kTypoWant matches, ranked
// against the time `now_ms` gives after the scan; `ids` are the exact ids
// followed by the ranked ids they lack. Nothing when cancelled.
// REQUIRES: the index read lock is held and no vocabulary lock.
std::optional<SearchHits> typo_rescan(const SearchIndex& index, const QueryTerms& widened,
                                      const PreparedQuery& filters, std::span<const int64_t> exact_ids,
                                      ScanPool* pool, const std::function<int64_t()>& now_ms,
                                      const CancelCheck& cancel, ScanFilters* memo = nullptr);

}  // namespace v2uvad

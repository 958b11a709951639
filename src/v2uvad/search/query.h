#pragma once
// The query side of a search: the request's filters (`PreparedQuery`), the
// parsed search text (`QueryTerms` of `SearchTerm`s, with an optional
// phrase), the grade of a word's best occurrence in a text
// (`term_match_class`) and the score of one clip (`QueryTerms::score`).
//
// A clip satisfies a term when any of the term's words occurs in its index
// text or title, or its app is in the term's `apps`; it matches a request
// when it satisfies every term and passes every filter.
//
// App and pinboard ids are held as the index records hold them: 0 (none)
// for ids that are not positive, 65,535 for ids of 65,535 and above. No id
// that clamps to 0 is ever put in a set, since 0 means "no app".
//
// Pure functions over values the caller owns; any thread. The caller holds
// the apps lock while it passes an `AppTable`.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "v2uvad/search/search.h"
#include "v2uvad/search/apps.h"
#include "v2uvad/text/finder.h"

namespace v2uvad {

// An app or pinboard id as the index stores it: 0 when not positive,
// 65,535 at most.
inline constexpr uint16_t clamp_index_id(int64_t id) {
  return id <= 0 ? 0 : id >= 65535 ? 65535 : static_cast<uint16_t>(id);
}

// A set of (clamped) app ids; bit a is bit a % 64 of word a / 64.
class AppSet {
 public:
  // Adds the app with this id, clamped as the index records are; ids that
  // clamp to 0 are not added.
  void insert_app(int64_t app_id);
  bool contains(uint32_t app_id) const {
    size_t word = app_id / 64;
    return word < words_.size() && (words_[word] >> (app_id % 64) & 1) != 0;
  }
  bool empty() const { return !any_; }
  const std::vector<uint64_t>& words() const { return words_; }

  friend bool operator==(const AppSet&, const AppSet&) = default;

 private:
  std::vector<uint64_t> words_;
  bool any_ = false;
};

// The request's filters.
struct PreparedQuery {
  std::optional<int64_t> since_ms = {};
  std::optional<AppSet> app_filter = {};         // apps whose exe name equals the requested one
  std::optional<uint32_t> pinboard_filter = {};  // the requested pinboard, clamped as the index records are
  uint8_t kind_mask = 0;                         // bit k for each requested kind k; 0 admits every kind
};

// The filters of `request`, or nothing when it can match no clip: an app
// name that no app has, a pinboard id that no pinboard can have (0 or
// less), or a kinds list none of whose kinds fits the 8-bit mask.
// REQUIRES: the apps lock is held for reading while `apps` is used.
std::optional<PreparedQuery> prepare_query(const SearchRequest& request, const AppTable& apps);

struct SearchTerm {
  std::vector<std::string> words;  // the word of the text first; alternatives after it
  AppSet apps;                     // apps whose search text contains one of `words`

  friend bool operator==(const SearchTerm&, const SearchTerm&) = default;
};

// Grade of the best occurrence of `word` in `text`: 0 none, 1 inside a word,
// 2 at the start of a word, 3 a whole word. Examines at most 33 occurrences.
int term_match_class(std::string_view text, std::string_view word);
// The same with the word's search prepared once for many texts. Without
// `whole_possible` (the caller knows that the word stands nowhere in the
// text as a whole word) the search stops at the first occurrence at a word
// start, which can only be the best. `first_at`, when given, receives where
// the first occurrence starts, npos when there is none. `known_first`:
// where the first occurrence starts when the caller knows it (npos: not
// known).
int term_match_class(std::string_view text, const Needle& word, bool whole_possible = true,
                     size_t* first_at = nullptr, size_t known_first = std::string_view::npos);

struct QueryTerms {
  std::vector<SearchTerm> terms;
  std::optional<std::string> phrase;  // the distinct words joined by spaces, when two or more

  // Normalizes the text, splits it at white space, keeps each distinct word
  // once, drops words contained in other words and expands each remaining
  // word with the apps whose search text contains it. `cancel` is polled
  // while a long text is parsed; nothing when it answered true.
  // REQUIRES: the apps lock is held for reading while `apps` is used.
  static std::optional<QueryTerms> parse(std::string_view text, const AppTable& apps,
                                         const CancelCheck& cancel = {});

  // The score of one clip: the mean term value, minus 0.5 ln(1 + age in
  // hours), plus 2.0 for the phrase, 2.0 for a title match, 1.0 on a
  // pinboard. `title` is normalized, or empty when the clip has none. Bit i
  // of `not_whole` tells that the i-th word of the terms (counted across
  // them, in order) stands nowhere in `text` as a whole word. `needles`
  // are those of `needles()`, for a caller that scores many clips; empty,
  // they are made here. `known_first`: where the first occurrence of word
  // number `known_word` (counted as for `not_whole`) starts in `text`, when
  // the caller knows it.
  float score(std::string_view text, std::string_view title, uint32_t app_id, int64_t age_ms, bool on_pinboard,
              uint32_t not_whole = 0, std::span<const Needle> needles = {}, size_t known_word = SIZE_MAX,
              size_t known_first = std::string_view::npos) const;

  // The search of every word of the terms, in order across them. They
  // borrow the words: valid while these terms stay as they are.
  std::vector<Needle> needles() const;

  friend bool operator==(const QueryTerms&, const QueryTerms&) = default;
};

// One ranked clip.
struct RankedEntry {
  float score = 0;
  int64_t clip_id = 0;
};

// Best first: score descending under the IEEE 754 total order, ties by the
// higher clip id. Inline: the ranking sorts with it.
inline bool rank_before(const RankedEntry& a, const RankedEntry& b) {
  // IEEE 754 total order: flip the magnitude bits of negative values so the
  // signed integers sort as the floats do, -NaN < -inf < -0 < +0 < +inf < NaN.
  auto key = [](float f) {
    const auto bits = std::bit_cast<int32_t>(f);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  };
  const int32_t ka = key(a.score);
  const int32_t kb = key(b.score);
  if (ka != kb) return ka > kb;
  return a.clip_id > b.clip_id;
}

}  // namespace v2uvad

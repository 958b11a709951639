/*
 * Turns a request into filters and search terms, then grades and scores clip texts against them.
 * `prepare_query` resolves the app name to a set of ids and returns nothing once it sees that no
 * clip can pass. `QueryTerms::parse` splits the normalized text into terms and looks each one up
 * in the app table. `score` grades the words with `term_match_class`; its needles, `not_whole` and
 * `known_word` all rely on the same running count of words across the terms.
 */
#include "v2uvad/search/query.h"

#include <cmath>
#include <unordered_set>

#include "v2uvad/text/finder.h"
#include "v2uvad/text/normalize.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

namespace {

// Bytes from 128 up count as word bytes, so a multi-byte UTF-8 character joins its neighbours: in
// "éa" the "a" does not start a word.
bool is_word_byte(unsigned char b) {
  return b >= 128 || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// An ASCII byte that is not a word byte: a word that begins (or ends) with
// one, such as ".txt", has a clean edge wherever it occurs.
bool is_ascii_non_word(unsigned char b) { return b < 128 && !is_word_byte(b); }

}  // namespace

// Id 70 sets bit 6 of word 1. The vector grows only to set a bit in its new last word, so equal
// sets have equal vectors and the default comparison holds.
void AppSet::insert_app(int64_t app_id) {
  const uint16_t id = clamp_index_id(app_id);
  if (id == 0) return;
  const size_t word = id / 64;
  if (words_.size() <= word) words_.resize(word + 1, 0);
  words_[word] |= uint64_t{1} << (id % 64);
  any_ = true;
}

std::optional<PreparedQuery> prepare_query(const SearchRequest& request, const AppTable& apps) {
  PreparedQuery query;
  for (ClipKind kind : request.kinds) {
    const auto code = static_cast<uint8_t>(kind);
    // A code that does not fit the 8-bit mask names no kind a clip can have.
    if (code < 8) query.kind_mask |= static_cast<uint8_t>(1u << code);
  }
  // Must be caught here: further on, a mask of 0 would admit every kind.
  if (!request.kinds.empty() && query.kind_mask == 0) return std::nullopt;

  if (request.app) {
    // The comparison below is exact, so it finds only names stored in lower case.
    const std::string wanted = lower_case(*request.app);
    AppSet set;
    for (const AppEntry& entry : apps.entries) {
      if (entry.exe_name == wanted) set.insert_app(entry.id);
    }
    if (set.empty()) return std::nullopt;
    query.app_filter = std::move(set);
  }

  query.since_ms = request.since_ms;
  if (request.pinboard) {
    const uint16_t pinboard = clamp_index_id(*request.pinboard);
    // Index records use 0 for "on no pinboard", which no pinboard id can ask for.
    if (pinboard == 0) return std::nullopt;
    query.pinboard_filter = pinboard;
  }
  return query;
}

int term_match_class(std::string_view text, std::string_view word) {
  return term_match_class(text, Needle(word));
}

// Walks the occurrences from the left and keeps the best grade. "cat" in "concat cats cat" grades
// 1, then 2, then 3; without `whole_possible` the walk ends at the 2.
int term_match_class(std::string_view text, const Needle& needle, bool whole_possible, size_t* first_at,
                     size_t known_first) {
  const std::string_view word = needle.bytes();
  if (first_at != nullptr) *first_at = std::string_view::npos;
  if (word.empty() || word.size() > text.size()) return 0;
  const auto first = static_cast<unsigned char>(word.front());
  const auto last = static_cast<unsigned char>(word.back());
  int best = 0;
  size_t from = 0;
  // The cap bounds the time spent on a text that repeats the word; a better occurrence after the
  // 33rd is not seen.
  for (int examined = 0; examined < 33; ++examined) {
    const size_t s =
        examined == 0 && known_first != std::string_view::npos ? known_first : needle.find(text, from);
    if (s == std::string_view::npos) break;
    if (examined == 0 && first_at != nullptr) *first_at = s;
    const size_t e = s + word.size();
    int grade;
    // ".txt" in "notes.txt" starts clean although "s" precedes it, because "." is itself no word
    // byte.
    const bool clean_start =
        s == 0 || !is_word_byte(static_cast<unsigned char>(text[s - 1])) || is_ascii_non_word(first);
    if (!clean_start) {
      grade = 1;
    } else if (e == text.size() || !is_word_byte(static_cast<unsigned char>(text[e])) ||
               is_ascii_non_word(last)) {
      grade = 3;
    } else {
      grade = 2;
    }
    best = std::max(best, grade);
    if (best == 3 || (best == 2 && !whole_possible)) break;
    // Continues after the occurrence, so overlapping ones are skipped: "aa" in "aaa" is seen once.
    from = e;
  }
  return best;
}

std::optional<QueryTerms> QueryTerms::parse(std::string_view text, const AppTable& apps,
                                            const CancelCheck& cancel) {
  std::string normalized;
  normalize_into(text, normalized);

  // These views, and those in `seen`, point into `normalized`, which must not change while they
  // are in use.
  std::vector<std::string_view> words;
  std::unordered_set<std::string_view> seen;
  size_t start = std::string_view::npos;
  auto end_word = [&](size_t end) {
    if (start == std::string_view::npos) return;
    std::string_view w(normalized.data() + start, end - start);
    if (seen.insert(w).second) words.push_back(w);
    start = std::string_view::npos;
  };
  for (size_t pos = 0; pos < normalized.size();) {
    Utf8Char ch = decode_utf8(normalized, pos);
    if (is_white_space(ch.c)) {
      end_word(pos);
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += ch.len;
  }
  end_word(normalized.size());

  QueryTerms result;
  // Built before contained words are dropped: "foo foobar foo" gives the phrase "foo foobar" but
  // the single term "foobar".
  if (words.size() >= 2) {
    std::string phrase;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) phrase += ' ';
      phrase.append(words[i]);
    }
    result.phrase = std::move(phrase);
  }

  for (size_t i = 0; i < words.size(); ++i) {
    // Each word is checked against every other word, so a pasted essay costs
    // time quadratic in its length: a newer request must be able to stop it.
    if (cancel && cancel()) return std::nullopt;
    const std::string_view w = words[i];
    bool contained = false;
    for (size_t j = 0; j < words.size() && !contained; ++j) {
      // Distinct words: a longer word that holds this one is another word.
      contained = j != i && words[j].size() > w.size() && words[j].find(w) != std::string_view::npos;
    }
    if (contained) continue;
    SearchTerm term;
    term.words.emplace_back(w);
    for (const AppEntry& entry : apps.entries) {
      if (entry.search_text.find(w) != std::string::npos) term.apps.insert_app(entry.id);
    }
    result.terms.push_back(std::move(term));
  }
  return result;
}

std::vector<Needle> QueryTerms::needles() const {
  std::vector<Needle> out;
  for (const SearchTerm& term : terms) {
    for (const std::string& w : term.words) out.emplace_back(w);
  }
  return out;
}

// A term is worth its best word, or 0 when nothing matches. A whole word (2.0) and a word start
// (1.5) average 1.75; an age of one hour takes off about 0.35, and a pinboard makes it 2.40.
float QueryTerms::score(std::string_view text, std::string_view title, uint32_t app_id, int64_t age_ms,
                        bool on_pinboard, uint32_t not_whole, std::span<const Needle> needles, size_t known_word,
                        size_t known_first) const {
  std::vector<Needle> made;
  size_t words = 0;
  for (const SearchTerm& term : terms) words += term.words.size();
  // `needles` is indexed by the running word count, so a span of another length is replaced.
  // `made` is declared outside this block because the span borrows it.
  if (needles.size() != words) {
    made = this->needles();
    needles = made;
  }
  // A phrase in the text starts with an occurrence of its first word, so its
  // search starts at the first one, when that word is the first term's.
  const std::string_view phrase_first =
      phrase ? std::string_view(*phrase).substr(0, phrase->find(' ')) : std::string_view();
  // Otherwise `phrase_from` stays 0 and the whole text is searched. When the word is known but
  // absent, it becomes npos and the text search for the phrase is skipped.
  const bool phrase_first_known = phrase && !terms.empty() && terms.front().words.front() == phrase_first;
  size_t phrase_from = 0;
  float sum = 0.0f;
  bool title_hit = false;
  size_t counted = 0;  // words of the terms before this one
  for (const SearchTerm& term : terms) {
    std::optional<float> term_value;
    for (size_t j = 0; j < term.words.size(); ++j, ++counted) {
      const Needle& w = needles[counted];
      const int title_grade = title.empty() ? 0 : term_match_class(title, w);
      if (title_grade > 0) title_hit = true;
      // The mask has 32 bits, and a shift by 32 or more would be undefined; later words are
      // treated as possibly whole.
      const bool whole_possible = counted >= 32 || (not_whole >> counted & 1) == 0;
      const int g = std::max(term_match_class(text, w, whole_possible,
                                              counted == 0 && phrase_first_known ? &phrase_from : nullptr,
                                              counted == known_word ? known_first : std::string_view::npos),
                             title_grade);
      float base;
      if (g == 3) {
        base = 2.0f;
      } else if (g == 2) {
        base = 1.5f;
      } else if (g == 1) {
        base = 0.0f;
      } else if (term.apps.contains(app_id)) {
        base = 0.5f;
      } else {
        continue;
      }
      // Alternatives a typo pass adds rank below the word as typed.
      const float value = j > 0 ? base - 1.0f : base;
      // An optional rather than a start at 0, since values can be negative: an alternative found
      // only inside a word gives -1.0.
      if (!term_value || value > *term_value) term_value = value;
    }
    sum += term_value.value_or(0.0f);
  }
  // Without terms the division would be 0 / 0, a NaN.
  float score = terms.empty() ? -0.0f : sum / static_cast<float>(terms.size());

  // A clip dated after now counts as new; an age below minus one hour would give the logarithm a
  // negative argument.
  const int64_t age = std::max<int64_t>(age_ms, 0);
  score -= 0.5f * std::log(1.0f + static_cast<float>(age) / 3'600'000.0f);

  const bool phrase_in_text = phrase && phrase_from != std::string_view::npos &&
                              find_bytes(text, *phrase, phrase_from) != std::string_view::npos;
  // The bonus is added once, even when both text and title hold the phrase.
  if (phrase && (phrase_in_text ||
                 (!title.empty() && find_bytes(title, *phrase) != std::string_view::npos))) {
    score += 2.0f;
  }
  if (title_hit) score += 2.0f;
  if (on_pinboard) score += 1.0f;
  return score;
}

}  // namespace v2uvad

/*
 * Finds close vocabulary spellings for query words that begin no known word, then searches the
 * index again with them. widen_terms drives the first half: for each qualifying term it asks
 * typo_corrections for words, appends them and recomputes the term's app set. typo_corrections in
 * turn collects candidates from the transducer and the delta and lets choose_corrections thin
 * them. typo_rescan is a separate step that needs only the widened terms, so the vocabulary need
 * not stay locked while it scans.
 */
#include "v2uvad/search/typo.h"

#include <algorithm>
#include <unordered_set>

#include "fst/automaton.h"
#include "v2uvad/search/scan.h"

namespace v2uvad {

const TypoAutomata& typo_automata() {
  // A function-local static is initialised once; other threads wait for it.
  static const TypoAutomata automata;
  return automata;
}

bool typo_qualifies(const SearchTerm& term) {
  // A widened term holds more than one word, so running widen_terms twice over the same terms does
  // not widen it again.
  if (term.words.size() != 1) return false;
  const std::string& w = term.words.front();
  return w.size() >= kMinTypoWordLen && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_known_prefix(const TypoVocabulary& vocab, std::string_view word) {
  bool found = false;
  vocab.transducer.stream(fst::PrefixAutomaton(std::string(word)), [&found](std::string_view, uint64_t) {
    found = true;
    // One key is proof enough; returning false ends the stream there.
    return false;
  });
  if (found) return true;
  // Words sharing a prefix are neighbours in byte order, so only the first word not below `word`
  // needs a look: for "scre" among "scrap" and "screen" that is "screen", a match.
  auto next = vocab.delta.lower_bound(word);
  return next != vocab.delta.end() && next->first.starts_with(word);
}

std::vector<TypoCandidate> typo_candidates(const TypoVocabulary& vocab, const fst::LevenshteinAutomaton& automaton) {
  std::vector<TypoCandidate> candidates;
  vocab.transducer.stream(automaton, [&](std::string_view key, uint64_t value,
                                         const fst::LevenshteinAutomaton::State& state) {
    // The stream hands over the state reached at the end of the key, so the distance is read from
    // it without running the key again.
    if (auto d = automaton.distance(state)) candidates.push_back({value, *d, std::string(key)});
    return candidates.size() <= kTypoTransducerCap;
  });
  for (const auto& [word, count] : vocab.delta) {
    if (auto d = automaton.eval(word)) candidates.push_back({count, *d, word});
  }
  return candidates;
}

std::vector<std::string> choose_corrections(std::vector<TypoCandidate> candidates) {
  std::vector<std::string> chosen;
  if (candidates.empty()) return chosen;
  std::stable_sort(candidates.begin(), candidates.end(), [](const TypoCandidate& a, const TypoCandidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.frequency > b.frequency;
  });
  // Sorting put the smallest distance in front. With distances 1, 1, 2 the loop takes the first
  // two and breaks at the third.
  const uint8_t best = candidates.front().distance;
  for (TypoCandidate& c : candidates) {
    if (c.distance != best) break;
    auto contains = [](const std::string& longer, const std::string& shorter) {
      return longer.find(shorter) != std::string::npos;
    };
    // A word containing a chosen one is redundant: in a substring search, text holding "screens"
    // also holds "screen". If "screens" was chosen first, a later "screen" passes this test,
    // erases it and joins at the end of the list.
    if (std::any_of(chosen.begin(), chosen.end(), [&](const std::string& w) { return contains(c.word, w); })) continue;
    std::erase_if(chosen, [&](const std::string& w) { return contains(w, c.word); });
    chosen.push_back(std::move(c.word));
    if (chosen.size() == kMaxTypoCorrections) break;
  }
  return chosen;
}

std::vector<std::string> typo_corrections(const TypoVocabulary& vocab, std::string_view word) {
  if (is_known_prefix(vocab, word)) return {};
  const bool two_edits = word.size() >= kTwoEditWordLen;
  const size_t reach = two_edits ? 2 : 1;
  // Vocabulary words are at most kMaxWordLen bytes, so a longer query word is
  // more than `reach` edits from every one of their prefixes; a pasted long
  // word must not cost a walk of the transducer.
  if (word.size() > kMaxWordLen + reach) return {};
  const TypoAutomata& automata = typo_automata();
  auto automaton = (two_edits ? automata.two : automata.one).build(word);
  if (!automaton) return {};
  return choose_corrections(typo_candidates(vocab, *automaton));
}

bool widen_terms(QueryTerms& terms, const TypoVocabulary& vocab, const AppTable& apps) {
  bool widened = false;
  for (SearchTerm& term : terms.terms) {
    if (!typo_qualifies(term)) continue;
    std::vector<std::string> corrections = typo_corrections(vocab, term.words.front());
    if (corrections.empty()) continue;
    // The corrections own their characters, so it does not matter that push_back may reallocate
    // the words they were derived from.
    for (std::string& w : corrections) term.words.push_back(std::move(w));
    // The set is rebuilt from nothing, yet no app matching the typed word is lost, because that
    // word is still the first in term.words.
    AppSet set;
    for (const AppEntry& entry : apps.entries) {
      const bool hit = std::any_of(term.words.begin(), term.words.end(), [&](const std::string& w) {
        return entry.search_text.find(w) != std::string::npos;
      });
      if (hit) set.insert_app(entry.id);
    }
    term.apps = std::move(set);
    widened = true;
  }
  return widened;
}

std::optional<SearchHits> typo_rescan(const SearchIndex& index, const QueryTerms& widened,
                                      const PreparedQuery& filters, std::span<const int64_t> exact_ids,
                                      ScanPool* pool, const std::function<int64_t()>& now_ms,
                                      const CancelCheck& cancel, ScanFilters* memo) {
  std::optional<std::vector<uint32_t>> slots = scan(index, widened, filters, kTypoWant, pool, cancel, {}, memo);
  if (!slots) return std::nullopt;
  std::vector<RankedEntry> ranked = rank(index, widened, *slots, now_ms(), pool, {}, memo);

  SearchHits hits;
  hits.ids.reserve(exact_ids.size() + ranked.size());
  hits.ids.assign(exact_ids.begin(), exact_ids.end());
  // The widened terms still hold the typed words, so the rescan can find the exact pass's clips
  // again; `seen` keeps them from being listed twice.
  std::unordered_set<int64_t> seen(exact_ids.begin(), exact_ids.end());
  for (const RankedEntry& entry : ranked) {
    if (seen.insert(entry.clip_id).second) hits.ids.push_back(entry.clip_id);
  }
  // Counts the slots before duplicates are dropped, so a full scan sets `more` even if it added
  // few new ids.
  hits.more = slots->size() >= kTypoWant;
  return hits;
}

}  // namespace v2uvad

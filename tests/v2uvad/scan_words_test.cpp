// Terms of several words, as the typo pass widens them: the one-pass search
// of a term's words, each word checked against the block bitmaps on its own,
// finds and ranks exactly what one finder per word finds, and what an
// item-by-item scan finds.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_support.h"
#include "v2uvad/search/scan.h"

namespace v2uvad {
namespace {

using namespace scan_support;

// Alternative words for a term: words of other phases (so that some are
// absent from a block where others occur), pieces of texts, a word that
// contains the term's own or is contained in it, words found nowhere.
std::string extra_word(Corpus& c, const std::vector<std::string>& texts, const std::string& own) {
  switch (c.pick(6)) {
    case 0:
    case 1:
      return c.phase_word(static_cast<int>(c.pick(6)));
    case 2: {
      const std::string& text = texts[c.pick(static_cast<uint32_t>(texts.size()))];
      return text.substr(c.pick(static_cast<uint32_t>(text.size())), 3 + c.pick(6));
    }
    case 3:
      return own + c.phase_word(static_cast<int>(c.pick(6))).substr(0, 1 + c.pick(2));
    case 4:
      return own.size() > 3 ? own.substr(0, own.size() - 1) : own + "q";
    default:
      return "zqxj";
  }
}

TEST(ScanWordsProperty, OnePassFindsWhatOneFinderPerWordFinds) {
  auto pool4 = ScanPool::create(4);
  ASSERT_TRUE(pool4);
  AppTable apps;
  Corpus setup(11);
  apps.entries.push_back(make_app_entry(1, "editor.exe", "Editor " + setup.phase_word(1)));
  apps.entries.push_back(make_app_entry(2, "shell.exe", "Shell " + setup.phase_word(4)));

  int narrowed = 0;  // blocks in which a term lost some but not all of its words
  for (uint32_t seed : {4u, 5u}) {
    SCOPED_TRACE(seed);
    Corpus c(seed);
    TestIndex t;
    std::vector<std::string> texts;
    SearchIndex& index = phased_index(c, t, texts);
    ASSERT_GE(index.block_starts().size(), 5u);

    for (int q = 0; q < 50; ++q) {
      std::string query;
      for (int w = 1 + static_cast<int>(c.pick(3)); w > 0; --w) query += c.phase_word(static_cast<int>(c.pick(6))) + " ";
      QueryTerms terms = parse(query, apps);
      for (SearchTerm& term : terms.terms) {
        const std::string own = term.words.front();
        for (int extra = 1 + static_cast<int>(c.pick(4)); extra > 0; --extra) {
          term.words.push_back(extra_word(c, texts, own));
        }
        // The apps over every word, as the widening recomputes them.
        term.apps = {};
        for (const AppEntry& entry : apps.entries) {
          for (const std::string& w : term.words) {
            if (entry.search_text.find(w) != std::string::npos) term.apps.insert_app(entry.id);
          }
        }
      }
      PreparedQuery filters;
      switch (c.pick(5)) {
        case 0: filters.kind_mask = static_cast<uint8_t>(1 + c.pick(63)); break;
        case 1: filters.app_filter.emplace().insert_app(1 + c.pick(2)); break;
        case 2: filters.pinboard_filter = 1 + c.pick(2); break;
        case 3: filters.since_ms = (INDEX_EPOCH_UNIX + 100'000'000 + c.pick(20'000)) * 1000; break;
        default: break;
      }
      const ScanWork work(index, terms, filters);
      for (size_t k = 0; k + 1 < index.block_starts().size(); ++k) {
        for (const ScanWork::Term& term : work.per_term) {
          const WordMask in = term.words_in(index.bitmaps().data() + k * BITMAP_WORDS);
          narrowed += in != 0 && in != (WordMask{1} << term.finders.size()) - 1;
        }
      }

      for (uint64_t want : {uint64_t{3}, uint64_t{200}, uint64_t{1'000'000}}) {
        SCOPED_TRACE(query + " want " + std::to_string(want));
        const std::vector<uint32_t> expected = naive_scan(index, terms, filters, want);
        for (ScanTuning tuning : kTunings) {
          for (bool one_pass : {false, true}) {
            tuning.one_pass_words = one_pass;
            for (ScanPool* pool : {static_cast<ScanPool*>(nullptr), pool4->get()}) {
              auto got = scan(index, terms, filters, want, pool, {}, tuning);
              ASSERT_TRUE(got);
              EXPECT_EQ(*got, expected) << "one pass " << one_pass;
            }
          }
        }
      }
      for (auto [limit, offset] : {std::pair<uint64_t, uint64_t>{0, 0}, {3, 500}}) {
        ScanTuning each_word;
        each_word.one_pass_words = false;
        auto reference = exact_hits(index, terms, filters, limit, offset, pool4->get(), now, {}, each_word);
        auto hits = exact_hits(index, terms, filters, limit, offset, pool4->get(), now, {});
        ASSERT_TRUE(reference && hits);
        EXPECT_EQ(hits->ids, reference->ids);
        EXPECT_EQ(hits->more, reference->more);
      }
    }
  }
  // The test means something only if the bitmaps did drop some words.
  EXPECT_GT(narrowed, 0);
}

}  // namespace
}  // namespace v2uvad

/*
 * Builds search indexes for scan tests and provides a plain reference scan to compare results
 * against. Queued items are written to files with ids from 1 and opened as the mapped part; later
 * items join the open index as its tail and continue the numbering. On top of this, a generator
 * fills an index with text whose vocabulary shifts in phases, then removes and titles some clips.
 */
#include "scan_support.h"

#include <gtest/gtest.h>

#include "v2uvad/index/arena_writer.h"
#include "v2uvad/text/normalize.h"

namespace v2uvad::scan_support {

// The writer must finish before the files are opened. Later tail ids start just after the last
// mapped one.
SearchIndex& TestIndex::open(uint64_t epoch) {
  auto writer = IndexWriter::create(dir_.path(), "", epoch);
  EXPECT_TRUE(writer);
  uint32_t id = 0;
  for (const Item& item : mapped_) {
    ++id;
    EXPECT_TRUE(writer->append_item(record(id, item), item.text));
  }
  EXPECT_TRUE(writer->finish());
  auto index = SearchIndex::open(dir_.path(), NORMALIZE_VERSION);
  EXPECT_TRUE(index) << index.error().text();
  index_ = std::make_unique<SearchIndex>(std::move(*index));
  next_id_ = id + 1;
  return *index_;
}

// Call `open` first: it creates the index and sets the next id.
uint32_t TestIndex::tail(const Item& item) {
  const uint32_t id = next_id_++;
  EXPECT_TRUE(index_->add_item(record(id, item), item.text));
  return id;
}

QueryTerms parse(std::string_view text, const AppTable& apps) {
  auto terms = QueryTerms::parse(text, apps);
  EXPECT_TRUE(terms);
  return terms ? *terms : QueryTerms{};
}

// Walks from the newest slot down and stops at `want` hits. Each term must match through its app,
// the text or the title, and different terms may match in different places.
std::vector<uint32_t> naive_scan(const SearchIndex& index, const QueryTerms& terms, const PreparedQuery& filters,
                                 uint64_t want) {
  std::vector<uint32_t> out;
  for (uint32_t slot = static_cast<uint32_t>(index.items().size()); slot-- > 0 && out.size() < want;) {
    const ItemRecord& r = index.items()[slot];
    if (!passes_filters(r, filters)) continue;
    std::string_view text = index.text(r);
    auto title_it = index.titles().find(r.clip_id);
    std::string_view title = title_it == index.titles().end() ? std::string_view{} : title_it->second;
    bool all = true;
    for (const SearchTerm& term : terms.terms) {
      bool ok = term.apps.contains(r.app_id);
      for (const std::string& w : term.words) {
        ok = ok || text.find(w) != std::string_view::npos || title.find(w) != std::string_view::npos;
      }
      all = all && ok;
    }
    if (all) out.push_back(slot);
  }
  return out;
}

SearchIndex& phased_index(Corpus& c, TestIndex& t, std::vector<std::string>& texts,
                          std::vector<std::string>* rare) {
  size_t bytes = 0;
  const size_t kPhaseBytes = 1'200'000;
  while (bytes < 5 * kPhaseBytes) {
    Item item{.text = c.text(static_cast<int>(bytes / kPhaseBytes), 20 + c.pick(4000)),
              .app = static_cast<uint16_t>(c.pick(3)),
              .pinboard = static_cast<uint16_t>(c.pick(3)),
              .kind = static_cast<uint8_t>(c.pick(6)),
              .time = static_cast<uint32_t>(100'000'000 + texts.size())};
    // When `rare` is null the short circuit skips this draw, so the same corpus then yields
    // different items.
    if (rare != nullptr && c.pick(7) == 0) {
      std::string word;
      for (int i = 0; i < 5; ++i) word += static_cast<char>('a' + c.pick(26));
      item.text += " " + word;
      rare->push_back(word);
    }
    bytes += item.text.size();
    texts.push_back(item.text);
    t.mapped(item);
  }
  SearchIndex& index = t.open();
  for (int i = 0; i < 300; ++i) {
    Item item{.text = c.text(c.pick(6), 10 + c.pick(300)), .app = static_cast<uint16_t>(c.pick(3))};
    texts.push_back(item.text);
    t.tail(item);
  }
  for (int i = 0; i < 400; ++i) {
    // Ids run without gaps over mapped and tail items, so each draw names a clip that was added,
    // though it may come up twice or already be removed.
    const uint32_t id = 1 + c.pick(static_cast<uint32_t>(texts.size()));
    if (i % 4 == 0) {
      EXPECT_TRUE(index.remove(id).has_value());
    } else {
      index.set_title(id, c.phase_word(static_cast<int>(c.pick(6))) + " " + c.phase_word(5));
    }
  }
  return index;
}

}  // namespace v2uvad::scan_support

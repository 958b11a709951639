/*
 * Checks the typo vocabulary without a store around it. Text goes through for_each_word into one
 * of two places: WordCounts, which build_vocab_fst writes out as the transducer, or the delta of
 * words noted since, which save_delta writes beside it. Noting and merging keep words the
 * transducer holds out of the delta. A build or a save also writes the index's record count to
 * meta, and is_stale compares it with the count at hand. File tests use a temporary folder of
 * their own, and several force a failed write by putting a directory where a temporary file should
 * go.
 */
#include "v2uvad/search/vocab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/file.h"
#include "test_support/temp_dir.h"

namespace v2uvad {
namespace {

namespace fs = std::filesystem;

// Copies each view into a string, so the result does not depend on the text after the walk.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for_each_word(text, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

// Binary mode keeps LF and CR as given, which the delta tests rely on. It returns void because
// ASSERT_TRUE needs that. The file is closed on return, so the code under test sees all the bytes.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A missing file gives a marker that equals no expected content, so the comparison fails with a
// readable message.
std::string read(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

// Lowest byte first: 0x0102030405060708 becomes 08 07 06 05 04 03 02 01.
std::string meta_bytes(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::vector<std::pair<std::string, uint64_t>> keys_of(const fst::Map& map) {
  std::vector<std::pair<std::string, uint64_t>> out;
  // The key is copied, since the view is only handed to the callback, and returning true keeps the
  // walk going to the last key.
  map.for_each([&](std::string_view k, uint64_t v) {
    out.emplace_back(std::string(k), v);
    return true;
  });
  return out;
}

// A vocabulary whose transducer holds `words` (each with frequency 1) and no
// delta, built in `dir`.
TypoVocabulary built(const fs::path& dir, std::vector<std::string> words) {
  WordCounts counts;
  for (auto& w : words) counts[w] = 1;
  // Leaves a meta file with the count 0 in the folder as well. Tests that need another count write
  // it afterwards.
  auto vocab = build_vocab_fst(std::move(counts), dir / "vocab.fst", 0);
  EXPECT_TRUE(vocab.has_value());
  return vocab ? std::move(*vocab) : TypoVocabulary::empty();
}

// A run of 25 letters is dropped whole, not cut to 24, and the words around it still count. In
// "helloWorld" the capital belongs to neither side, which leaves "orld" with just enough letters.
TEST(WordRuleTest, WordsAreRunsOfFourToTwentyFourLowercaseLetters) {
  const std::string a24(24, 'a');
  const std::string a25(25, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"re-index2024 abc", {"index"}},
      {"abc", {}},
      {"abcd", {"abcd"}},
      {a24, {a24}},
      {a25, {}},
      {"x " + a25 + " word", {"word"}},
      {"", {}},
      {"helloWorld", {"hello", "orld"}},       // a capital letter separates
      {"stra\xC3\x9F" "e wordy", {"stra", "wordy"}},  // so does every non-ASCII character
      {"\xFF\xFEtext\xC3", {"text"}},           // and every ill-formed byte
      {"one two three four", {"three", "four"}},
      {"tab\tline\nwrap_done", {"line", "wrap", "done"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

// The delta counts how often a word was seen, the build counts how many texts hold it. "apple"
// twice in one text is therefore 2 in the delta and 1 in the counts, and a second text of "apple
// apple" raises the counts by one only.
TEST(VocabularyTest, NotingCountsOccurrencesWhileCountingCountsTexts) {
  const std::string text = "apple pear apple plum";
  TypoVocabulary vocab = TypoVocabulary::empty();
  vocab.note_words(text);
  EXPECT_EQ(vocab.delta, (DeltaMap{{"apple", 2}, {"pear", 1}, {"plum", 1}}));
  vocab.note_words("apple");
  EXPECT_EQ(vocab.delta.at("apple"), 3u);

  WordCounts counts;
  count_words(counts, text);
  EXPECT_EQ(counts, (WordCounts{{"apple", 1}, {"pear", 1}, {"plum", 1}}));
  count_words(counts, "apple apple");
  EXPECT_EQ(counts.at("apple"), 2u);
  EXPECT_EQ(counts.at("pear"), 1u);
}

TEST(WordCountsTest, CountingFindsTheWordsOfTheWordRuleInTextsOfEveryShape) {
  // Texts of letter runs around the word lengths' bounds, separators of
  // every kind and lengths across the 64-byte steps the counting takes,
  // against the word rule's own walk: each distinct word once per text.
  std::mt19937 rng(41);
  // The backtick and the brace are the ASCII neighbours of a and z, so a range check that is off
  // by one would take them for letters. The two-byte and the ill-formed entry cover bytes above
  // 0x7F.
  const std::vector<std::string> separators = {" ", "-", "A", "7", "\xC3\xA9", "\n", "\xFF", "`", "{"};
  WordCounts counted;
  std::map<std::string, uint32_t> expected;
  for (int t = 0; t < 400; ++t) {
    std::string text;
    const size_t target = rng() % 300;
    while (text.size() < target) {
      // Lengths 0 to 30 fall on both sides of the limits 4 and 24. Length 0 puts separators next
      // to each other.
      const size_t run = std::uniform_int_distribution<size_t>(0, 30)(rng);
      // Only letters at the two ends of the range, where a wrong bound would show.
      for (size_t i = 0; i < run; ++i) text.push_back("abyz"[rng() % 4]);
      text += separators[rng() % separators.size()];
    }
    // The loop ends each text with a separator and at or beyond the target, so this only ever
    // shortens. Without it no text would end inside a run, and the last word would go untested.
    if (rng() % 2 == 0) text.resize(target);  // sometimes a run reaches the end
    counted.count_text(text);
    // The set reduces repeats within one text to one, which is how count_text must count.
    std::set<std::string> words;
    for_each_word(text, [&](std::string_view w) { words.emplace(w); });
    for (const std::string& w : words) ++expected[w];
  }
  std::vector<std::pair<std::string, uint32_t>> got;
  // sorted() must give ascending words to match the order of std::map.
  for (const auto& [word, n] : counted.sorted()) got.emplace_back(word, n);
  const std::vector<std::pair<std::string, uint32_t>> want(expected.begin(), expected.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(counted.size(), expected.size());
}

// Known words are skipped altogether: the transducer's frequencies change only with a new build,
// not through noting.
TEST(VocabularyTest, NotingNeverAddsAWordTheTransducerHolds) {
  test_support::TempDir dir;
  TypoVocabulary vocab = built(dir.path(), {"known", "words"});
  vocab.note_words("known known novel words");
  EXPECT_EQ(vocab.delta, (DeltaMap{{"novel", 1}}));
}

TEST(DeltaFileTest, LinesParseAsWordTabCount) {
  struct Case {
    std::string text;
    DeltaMap delta;
  };
  // A count that cannot be read becomes 1, because the word was seen at least once. That includes
  // 4294967296, which is one above the 32-bit maximum and is not held at it. One leading plus and
  // leading zeros are accepted, a line without a TAB is skipped, and of two lines for one word the
  // later wins.
  const std::vector<Case> cases = {
      {"hello\t5\n", {{"hello", 5}}},
      {"hello\t+5\n", {{"hello", 5}}},
      {"hello\tabc\n", {{"hello", 1}}},
      {"hello\t4294967296\n", {{"hello", 1}}},
      {"hello\t4294967295\n", {{"hello", 4294967295u}}},
      {"hello\t007\n", {{"hello", 7}}},
      {"hello\n", {}},
      {"hello\t5\r\n", {{"hello", 5}}},
      {"hello\t\n", {{"hello", 1}}},
      {"hello\t+\n", {{"hello", 1}}},
      {"hello\t-5\n", {{"hello", 1}}},
      {"hello\t++5\n", {{"hello", 1}}},
      {"hello\t 5\n", {{"hello", 1}}},
      {"hello\t5\t6\n", {{"hello", 1}}},   // the count is everything after the first TAB
      {"hello\t5", {{"hello", 5}}},       // the last line needs no LF
      {"hello\t5\r", {{"hello", 1}}},     // a CR is dropped only before an LF
      {"hello\t2\nhello\t9\n", {{"hello", 9}}},
      {"a b\t3\n\t4\n\n", {{"a b", 3}, {"", 4}}},  // words are taken unchanged
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_delta(c.text), c.delta) << c.text;
}

TEST(DeltaFileTest, FormatWritesAscendingLinesThatParseBack) {
  // Given out of order on purpose: the file's lines follow the words, not the order of insertion.
  // The largest count must survive the round trip.
  DeltaMap delta{{"zeta", 1}, {"alpha", 4294967295u}, {"mid", 12}};
  EXPECT_EQ(format_delta(delta), "alpha\t4294967295\nmid\t12\nzeta\t1\n");
  EXPECT_EQ(parse_delta(format_delta(delta)), delta);
  EXPECT_EQ(format_delta({}), "");
}

// is_stale gets the transducer's path and looks for meta in the same folder. The transducer need
// not exist for this check.
TEST(MetaFileTest, OnlyEightBytesHoldingTheCountAreFresh) {
  test_support::TempDir dir;
  const fs::path vocab = dir.path() / "vocab.fst";
  const fs::path meta = dir.path() / "meta";
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab, 0)) << "missing";

  // Eight different bytes, so a reader with the wrong byte order would not find the same number.
  const std::string eight = meta_bytes(0x0102030405060708ull);
  write(meta, eight);
  EXPECT_FALSE(TypoVocabulary::is_stale(vocab, 0x0102030405060708ull));
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab, 0x0102030405060709ull));
  // Seven or nine bytes are stale even though the bytes that are there agree with the count; the
  // length is part of the check.
  write(meta, eight.substr(0, 7));
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab, 0x0102030405060708ull));
  write(meta, eight + '\0');
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab, 0x0102030405060708ull));
  // An empty file must not pass for a count of zero.
  write(meta, "");
  EXPECT_TRUE(TypoVocabulary::is_stale(vocab, 0));
}

TEST(BuildTest, BuildWritesTheCountsAndLoadsThemBack) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  // A leftover delta from before the build. It has to go, or the next load would add words that
  // belong to the old transducer.
  write(dir.path() / "delta", "stale\t3\n");
  WordCounts counts;
  count_words(counts, "zebra apple mango");
  count_words(counts, "apple mango");
  auto vocab = build_vocab_fst(std::move(counts), vocab_fst, 42);
  ASSERT_TRUE(vocab.has_value()) << vocab.error().message();
  using Keys = std::vector<std::pair<std::string, uint64_t>>;
  // The values are numbers of texts: "apple" and "mango" are in both, "zebra" in one.
  EXPECT_EQ(keys_of(vocab->transducer), (Keys{{"apple", 2}, {"mango", 2}, {"zebra", 1}}));
  EXPECT_TRUE(vocab->delta.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "delta"));
  EXPECT_FALSE(fs::exists(dir.path() / "fst.tmp"));
  EXPECT_EQ(read(dir.path() / "meta"), meta_bytes(42));
  EXPECT_FALSE(TypoVocabulary::is_stale(vocab_fst, 42));

  // Loaded from disk, to show that the file holds the same keys as the vocabulary the build
  // returned.
  auto again = TypoVocabulary::load(vocab_fst);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(keys_of(again->transducer), keys_of(vocab->transducer));
}

// Having no words is a valid result and not an error. Meta is still written, otherwise an index
// without words would look stale at every open.
TEST(BuildTest, BuildWithoutWordsWritesAnEmptyTransducerAndTheRecordCount) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  write(dir.path() / "delta", "old\t1\n");
  auto vocab = build_vocab_fst({}, vocab_fst, 7);
  ASSERT_TRUE(vocab.has_value());
  EXPECT_EQ(vocab->transducer.size(), 0u);
  EXPECT_TRUE(vocab->delta.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "delta"));
  EXPECT_EQ(read(dir.path() / "meta"), meta_bytes(7));
}

TEST(BuildTest, FailedWriteLeavesTheVocabularyFilesAsTheyWere) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  TypoVocabulary old = built(dir.path(), {"older"});
  old.note_words("noted");
  // Gives the folder a delta and a meta of 3, so that a build which got partway would show as a
  // missing delta or a 9 in meta.
  ASSERT_TRUE(old.save_delta(vocab_fst, 3).has_value());
  const std::string fst_before = read(vocab_fst);
  fs::create_directory(dir.path() / "fst.tmp");  // cannot be opened as a file

  WordCounts counts{{"newer", 1}};
  auto vocab = build_vocab_fst(std::move(counts), vocab_fst, 9);
  EXPECT_FALSE(vocab.has_value());
  EXPECT_EQ(read(vocab_fst), fst_before);
  EXPECT_EQ(read(dir.path() / "delta"), "noted\t1\n");
  EXPECT_EQ(read(dir.path() / "meta"), meta_bytes(3));
}

TEST(SaveTest, SavedDeltaLoadsBackBesideItsTransducer) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  TypoVocabulary vocab = built(dir.path(), {"known"});
  // "known" is in the transducer and is not noted, so the delta has two words and word_count below
  // is 1 + 2 = 3.
  vocab.note_words("fresh fresh words known");
  ASSERT_TRUE(vocab.save_delta(vocab_fst, 5).has_value());
  EXPECT_EQ(read(dir.path() / "delta"), "fresh\t2\nwords\t1\n");
  // The delta is written under a temporary name first, and nothing of that may remain after a
  // successful save.
  EXPECT_FALSE(fs::exists(dir.path() / "delta.tmp"));
  EXPECT_FALSE(TypoVocabulary::is_stale(vocab_fst, 5));

  auto loaded = TypoVocabulary::load(vocab_fst);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->delta, vocab.delta);
  EXPECT_TRUE(loaded->transducer.contains("known"));
  EXPECT_EQ(loaded->word_count(), 3u);
}

TEST(SaveTest, SavingAnEmptyDeltaWritesAnEmptyFileAndFreshMeta) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  // An empty delta must still overwrite the old file. If saving were skipped, "gone" would come
  // back at the next load.
  write(dir.path() / "delta", "gone\t1\n");
  ASSERT_TRUE(TypoVocabulary::empty().save_delta(vocab_fst, 11).has_value());
  EXPECT_TRUE(fs::exists(dir.path() / "delta"));
  EXPECT_EQ(read(dir.path() / "delta"), "");
  EXPECT_FALSE(TypoVocabulary::is_stale(vocab_fst, 11));
}

// The order matters: meta is written after the delta. If it went first, a failed save would leave
// a count that calls the files fresh while the delta is still the old one.
TEST(SaveTest, FailedDeltaWriteStopsBeforeMeta) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  write(dir.path() / "meta", meta_bytes(1));
  fs::create_directory(dir.path() / "delta.tmp");
  EXPECT_FALSE(TypoVocabulary::empty().save_delta(vocab_fst, 2).has_value());
  EXPECT_EQ(read(dir.path() / "meta"), meta_bytes(1));
}

// "common" is dropped because the new transducer holds it, "later" is carried over, and the two
// counts of "during" add up: 2 + 3 = 5.
TEST(MergeTest, MergeKeepsWordsTheNewTransducerLacksAndDropsTheRest) {
  test_support::TempDir dir;
  TypoVocabulary fresh = built(dir.path(), {"built", "common"});
  fresh.delta = {{"during", 2}};  // noted into the new vocabulary already
  DeltaMap old{{"common", 5}, {"during", 3}, {"later", 1}};
  fresh.merge_delta(std::move(old));
  EXPECT_EQ(fresh.delta, (DeltaMap{{"during", 5}, {"later", 1}}));
}

// The count is already the 32-bit maximum. Wrapping would turn the most frequent word into one of
// the rarest, so noting and merging both stop there.
TEST(MergeTest, CountsSaturateInsteadOfWrapping) {
  TypoVocabulary vocab = TypoVocabulary::empty();
  vocab.delta = {{"full", 4294967295u}};
  vocab.note_words("full");
  EXPECT_EQ(vocab.delta.at("full"), 4294967295u);
  vocab.merge_delta({{"full", 9}});
  EXPECT_EQ(vocab.delta.at("full"), 4294967295u);
}

TEST(LoadTest, MissingOrInvalidTransducerIsAnError) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  EXPECT_FALSE(TypoVocabulary::load(vocab_fst).has_value());
  write(vocab_fst, "not a transducer at all");
  auto r = TypoVocabulary::load(vocab_fst);
  ASSERT_FALSE(r.has_value());
  // Error categories are compared by address. This shows that the error comes from the
  // transducer's own check and not from reading the file.
  EXPECT_EQ(&r.error().category(), &fst::error_category());
}

TEST(LoadTest, UnusableDeltaFileGivesAnEmptyDeltaSilently) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  built(dir.path(), {"word"});
  // Each text has a good line before the bad one, and the good line is lost too: the file is taken
  // whole or not at all. The first has a lead byte without its continuation, the second an encoded
  // surrogate.
  for (std::string bad : {std::string("word\t1\n\xC3(\t2\n"), std::string("ab\t1\n\xED\xA0\x80\t2\n")}) {
    write(dir.path() / "delta", bad);
    auto vocab = TypoVocabulary::load(vocab_fst);
    ASSERT_TRUE(vocab.has_value());
    EXPECT_TRUE(vocab->delta.empty());
  }
  fs::remove(dir.path() / "delta");
  // A delta that cannot be read is treated like a damaged one; the transducer is still loaded and
  // used.
  fs::create_directory(dir.path() / "delta");  // unreadable as a file
  auto vocab = TypoVocabulary::load(vocab_fst);
  ASSERT_TRUE(vocab.has_value());
  EXPECT_TRUE(vocab->delta.empty());
  EXPECT_TRUE(vocab->transducer.contains("word"));
}

TEST(LoadTest, ValidUtf8DeltaWithReplacementCharacterLoads) {
  // Holds a real U+FFFD. The check must judge the bytes, since a decoder also gives U+FFFD for bad
  // input and the two would look alike.
  EXPECT_TRUE(is_valid_utf8("w\xEF\xBF\xBDrd caf\xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xF0\x9F\x98"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
}

// Damaged vocabulary files: load either fails or gives a vocabulary whose
// every operation stays in bounds (the sanitizer build checks the reads).
TEST(LoadFuzzTest, DamagedFilesNeverBreakLoadOrLaterReads) {
  test_support::TempDir dir;
  const fs::path vocab_fst = dir.path() / "vocab.fst";
  WordCounts counts;
  // The seed is fixed, so the damage is the same on each run and a failing round can be repeated.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 400; ++i) {
    std::string w;
    size_t len = 4 + rng() % 8;
    // Six letters only, so that many words share beginnings and the transducer has branches to
    // damage.
    for (size_t j = 0; j < len; ++j) w += static_cast<char>('a' + rng() % 6);
    counts[w] = 1 + rng() % 50;
  }
  ASSERT_TRUE(build_vocab_fst(counts, vocab_fst, 1).has_value());
  const std::string good = read(vocab_fst);
  TypoVocabulary reference = *TypoVocabulary::load(vocab_fst);
  // One plain count, one with a plus and one that cannot be read, so the parser's different paths
  // are all met.
  const std::string good_delta = "alpha\t3\nbeta\t+4\ngamma\tx\n";

  int loaded = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = good;
    switch (round % 5) {
      case 0:  // flipped bytes
        // The mask is 1 to 255 and not 0, so each step does change the byte it hits.
        for (unsigned n = 1 + rng() % 4; n > 0; --n) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
        break;
      case 1:  // truncated
        // The new length is below the old one, and may be 0.
        bytes.resize(rng() % bytes.size());
        break;
      case 2:  // extended
        bytes.append(1 + rng() % 64, static_cast<char>(rng()));
        break;
      case 3:  // random bytes of any length, the header kept
        // Leaves 32 to 95 bytes, or fewer if the file is shorter. The loop below then starts after
        // byte 32, so the header gets past the first checks and the random part is reached.
        bytes.resize(std::min<size_t>(bytes.size(), 32 + rng() % 64));
        for (size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng());
        break;
      default:  // the file untouched, the delta damaged
        break;
    }
    std::string delta = good_delta;
    for (unsigned n = rng() % 3; n > 0; --n) delta[rng() % delta.size()] = static_cast<char>(rng());
    write(vocab_fst, bytes);
    write(dir.path() / "delta", delta);

    auto vocab = TypoVocabulary::load(vocab_fst);
    // Refusing a damaged file is a correct outcome. What does load has to pass the checks below.
    if (!vocab) continue;
    ++loaded;
    uint64_t seen = 0;
    vocab->transducer.for_each([&](std::string_view key, uint64_t) {
      ++seen;
      // Walking and looking up read the same bytes in different ways, and they must agree even on
      // damaged data.
      EXPECT_TRUE(vocab->transducer.contains(key));
      return true;
    });
    EXPECT_EQ(seen, vocab->transducer.size());
    vocab->note_words("alpha abcdef bbbbcc ffffaaaa zzzz");
    // The rule that no word is in both places has to hold for whatever keys the damaged transducer
    // turned out to have.
    for (const auto& [word, count] : vocab->delta) EXPECT_FALSE(vocab->transducer.contains(word)) << word;
  }
  // The untouched rounds must load, and the same as the reference.
  EXPECT_GE(loaded, 400);
  write(vocab_fst, good);
  auto vocab = TypoVocabulary::load(vocab_fst);
  ASSERT_TRUE(vocab.has_value());
  EXPECT_EQ(keys_of(vocab->transducer), keys_of(reference.transducer));
}

}  // namespace
}  // namespace v2uvad

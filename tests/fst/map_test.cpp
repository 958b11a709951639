/*
 * Checks a sorted map from byte strings to 64-bit integers against answers worked out by plain
 * scans of the same entries. Entries pass through build, which serialises them, then load, then
 * stream, which collects what the map hands to its callback under a given automaton. The later
 * tests damage the serialised bytes instead, first with a stale checksum, then with one recomputed
 * by reseal so that the checks behind it have to do the work. Generated entries come out of a
 * std::map, which gives the strictly ascending byte order the builder insists on.
 */
#include "fst/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fst/levenshtein.h"
#include "fst/map_format.h"

namespace {

using Entries = std::vector<std::pair<std::string, uint64_t>>;

// A refused insert is recorded as a failure without stopping, so the result would then lack that
// key.
std::string build(const Entries& entries) {
  fst::MapBuilder builder;
  for (const auto& [key, value] : entries) EXPECT_TRUE(builder.insert(key, value).has_value()) << key;
  return builder.finish();
}

// On a failed load the caller gets an empty map and goes on to fail its own comparisons, with
// nothing dereferenced.
fst::Map load(const Entries& entries) {
  auto map = fst::Map::load(build(entries));
  EXPECT_TRUE(map.has_value());
  return map ? std::move(*map) : fst::Map();
}

// The key is stored before the count is compared, so with stop_after 3 the third callback keeps
// its key and returns false. Even 0 would collect one key.
template <typename A>
Entries stream(const fst::Map& map, const A& automaton, size_t stop_after = SIZE_MAX) {
  Entries out;
  map.stream(automaton, [&](std::string_view key, uint64_t value) {
    out.emplace_back(std::string(key), value);
    return out.size() < stop_after;
  });
  return out;
}

// Random words over a small alphabet, so that many share long prefixes.
Entries random_entries(size_t n, unsigned seed, std::string_view alphabet = "abcde") {
  std::mt19937 rng(seed);
  std::map<std::string, uint64_t> words;
  // Runs until n distinct words exist, so n must stay below what the alphabet can give: three
  // letters at lengths 0 to 9 make (3^10 - 1) / 2 = 29524 words, enough for the 20000 asked for
  // below.
  while (words.size() < n) {
    size_t len = std::uniform_int_distribution<size_t>(0, 9)(rng);
    std::string w;
    for (size_t i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    words.emplace(w, rng());
  }
  return Entries(words.begin(), words.end());
}

TEST(MapTest, RoundTripKeepsEveryKeyAndValueInOrder) {
  Entries entries = random_entries(5000, 1);
  // The generator yields 32-bit values, so the widest value has to be planted by hand.
  entries.back().second = UINT64_MAX;
  fst::Map map = load(entries);
  EXPECT_EQ(map.size(), entries.size());
  EXPECT_EQ(stream(map, fst::AcceptAll{}), entries);
  for (const auto& [key, value] : entries) {
    ASSERT_EQ(map.get(key), value) << key;
    EXPECT_TRUE(map.contains(key));
  }
}

TEST(MapTest, KeyCountsAroundRestartPointsRoundTrip) {
  // Counts on, just below and just above multiples of 16; 257 is one past 16 * 16.
  for (size_t n : {1, 2, 15, 16, 17, 31, 32, 33, 257}) {
    Entries entries = random_entries(n, unsigned(100 + n));
    fst::Map map = load(entries);
    ASSERT_EQ(stream(map, fst::AcceptAll{}), entries) << n;
    for (const auto& [key, value] : entries) ASSERT_EQ(map.get(key), value) << n << " " << key;
    EXPECT_FALSE(map.contains(entries.back().first + "z"));
  }
}

TEST(MapTest, AbsentKeysAreNotFound) {
  fst::Map map = load({{"bb", 1}, {"bbb", 2}, {"bd", 3}});
  // Covers keys before the first entry, between neighbours, past the last one, and prefixes and
  // extensions of stored keys.
  for (const char* key : {"", "a", "b", "bba", "bbbb", "bc", "be", "z", "\xff"}) EXPECT_FALSE(map.contains(key)) << key;
  EXPECT_TRUE(map.contains("bbb"));
}

TEST(MapTest, EmptyKeyAndBinaryBytesAreOrdinaryKeys) {
  // The explicit length keeps the zero byte; as a plain literal it would repeat the empty key.
  Entries entries = {{"", 7}, {std::string("\0", 1), 8}, {"a", 9}, {"\x7f", 1}, {"\x80", 2}, {"\xff\xff", 3}};
  fst::Map map = load(entries);
  EXPECT_EQ(stream(map, fst::AcceptAll{}), entries);
  EXPECT_EQ(map.get(""), 7u);
  EXPECT_EQ(map.get(std::string("\0", 1)), 8u);
  EXPECT_EQ(map.get("\xff\xff"), 3u);
}

TEST(MapTest, EmptyMapHasNoKeys) {
  for (const fst::Map& map : {fst::Map(), load({})}) {
    EXPECT_EQ(map.size(), 0u);
    EXPECT_FALSE(map.contains(""));
    EXPECT_FALSE(map.contains("a"));
    EXPECT_TRUE(stream(map, fst::AcceptAll{}).empty());
  }
}

TEST(MapTest, KeysOutOfOrderOrRepeatedAreRefused) {
  fst::MapBuilder builder;
  ASSERT_TRUE(builder.insert("b", 1));
  EXPECT_EQ(builder.insert("b", 2).error(), fst::Errc::DuplicateKey);
  EXPECT_EQ(builder.insert("a", 2).error(), fst::Errc::KeyOutOfOrder);
  EXPECT_EQ(builder.insert("", 2).error(), fst::Errc::KeyOutOfOrder);
  // Bytes compare unsigned: 0x80 sorts after 'z'.
  ASSERT_TRUE(builder.insert("z", 3));
  ASSERT_TRUE(builder.insert("\x80", 4));
  // This would fit after "z", but 0x80 has been accepted since and is greater.
  EXPECT_EQ(builder.insert("zz", 5).error(), fst::Errc::KeyOutOfOrder);
  // A refused key leaves the builder as it was.
  auto map = fst::Map::load(builder.finish());
  ASSERT_TRUE(map);
  EXPECT_EQ(stream(*map, fst::AcceptAll{}), (Entries{{"b", 1}, {"z", 3}, {"\x80", 4}}));
}

TEST(MapTest, ErrorsCarryTheirOwnCategoryAndText) {
  std::error_code code = fst::Errc::KeyOutOfOrder;
  EXPECT_STREQ(code.category().name(), "fst");
  EXPECT_EQ(code.message(), "map keys out of order");
}

TEST(MapTest, PrefixStreamYieldsExactlyTheKeysBeginningWithIt) {
  Entries entries = random_entries(3000, 2);
  fst::Map map = load(entries);
  // The ten-letter prefix is longer than any generated word and "f" is outside the alphabet, so
  // both expect nothing.
  for (std::string prefix : {"", "a", "ab", "abc", "eeee", "cdeab", "abcdeabcde", "f"}) {
    Entries expected;
    for (const auto& e : entries)
      if (e.first.starts_with(prefix)) expected.push_back(e);
    EXPECT_EQ(stream(map, fst::PrefixAutomaton(prefix)), expected) << prefix;
  }
}

// Rejects everything below a byte, counting the states it is asked about.
struct CountingReject {
  using State = int;
  mutable size_t steps = 0;
  State start() const { return 0; }
  State step(State, uint8_t) const {
    ++steps;
    return 1;
  }
  // True even in the dead state, so a key yielded from below a rejected byte would show up in the
  // stream.
  bool is_match(State) const { return true; }
  bool can_match(State s) const { return s == 0; }
};

TEST(MapTest, RejectedPrefixesAreSkippedWithoutVisitingTheirKeys) {
  Entries entries = random_entries(20000, 3);
  fst::Map map = load(entries);
  ASSERT_EQ(entries[0].first, "");
  CountingReject reject;
  // Only the empty key matches; every first byte is rejected once, so five
  // steps cover twenty thousand keys.
  EXPECT_EQ(stream(map, reject), (Entries{{"", entries[0].second}}));
  EXPECT_EQ(reject.steps, 5u);
}

// The start state already cannot match although is_match says yes, so can_match has to be asked
// before anything is yielded.
struct RejectAll {
  using State = int;
  State start() const { return 0; }
  State step(State s, uint8_t) const { return s; }
  bool is_match(State) const { return true; }
  bool can_match(State) const { return false; }
};

TEST(MapTest, AutomatonRejectingEverythingStreamsNothing) {
  fst::Map map = load(random_entries(100, 4));
  EXPECT_TRUE(stream(map, RejectAll{}).empty());
}

TEST(MapTest, StreamStopsWhenTheCallerAsks) {
  Entries entries = random_entries(1000, 5);
  fst::Map map = load(entries);
  Entries first = stream(map, fst::AcceptAll{}, 3);
  EXPECT_EQ(first, Entries(entries.begin(), entries.begin() + 3));
  EXPECT_EQ(stream(map, fst::PrefixAutomaton("b"), 1).size(), 1u);
}

// The expected list comes from running the same automaton over whole keys, so a difference points
// at the map's walk and not at the distances.
TEST(MapTest, LevenshteinStreamEqualsFilteringEveryKey) {
  Entries entries = random_entries(20000, 6, "abcdef");
  fst::Map map = load(entries);
  std::mt19937 rng(7);
  for (auto kind : {fst::LevenshteinKind::Whole, fst::LevenshteinKind::Prefix}) {
    for (uint8_t n : {1, 2}) {
      fst::LevenshteinBuilder builder(n, kind);
      for (int q = 0; q < 20; ++q) {
        const std::string& query = entries[rng() % entries.size()].first;
        auto automaton = builder.build(query);
        ASSERT_TRUE(automaton);
        Entries expected;
        for (const auto& e : entries)
          if (automaton->eval(e.first)) expected.push_back(e);
        ASSERT_EQ(stream(map, *automaton), expected) << query << " n=" << int(n);
      }
    }
  }
}

// Accepts every key except those beginning with `prefix`.
struct ExcludePrefix {
  std::string prefix;
  using State = size_t;  // prefix bytes matched; SIZE_MAX once off the prefix
  State start() const { return 0; }
  State step(State s, uint8_t b) const {
    // Both ends hold their state. For the prefix "ab", the key "abc" goes 0, 1, 2, 2 and is
    // rejected, while "ac" goes 0, 1, SIZE_MAX and is accepted.
    if (s == SIZE_MAX || s >= prefix.size()) return s;
    return static_cast<uint8_t>(prefix[s]) == b ? s + 1 : SIZE_MAX;
  }
  // A key that ends inside the prefix is accepted: with "ab", the key "a" ends in state 1.
  bool is_match(State s) const { return s != prefix.size(); }
  bool can_match(State s) const { return s != prefix.size(); }
};

TEST(MapTest, SkippingARejectedPrefixLandsOnTheFirstKeyPastIt) {
  // Prefixes that hold one key, part of a block, several blocks or most of
  // the map; the keys around them must all still arrive.
  Entries entries = random_entries(20000, 13, "abc");
  fst::Map map = load(entries);
  std::mt19937 rng(14);
  std::vector<std::string> prefixes = {"a", "b", "c", "ab", "ca", "cc", "bbb"};
  for (int i = 0; i < 200; ++i) {
    const std::string& key = entries[rng() % entries.size()].first;
    // The max keeps the modulus off zero for the empty key, which yields an empty prefix and is
    // skipped below.
    prefixes.push_back(key.substr(0, 1 + rng() % std::max<size_t>(key.size(), 1)));
  }
  for (const std::string& prefix : prefixes) {
    if (prefix.empty()) continue;
    Entries expected;
    for (const auto& e : entries)
      if (!e.first.starts_with(prefix)) expected.push_back(e);
    ASSERT_EQ(stream(map, ExcludePrefix{prefix}), expected) << prefix;
  }
}

TEST(MapTest, StreamCanHandTheFinalStateToTheCaller) {
  fst::Map map = load({{"hallo", 1}, {"hello", 2}, {"help", 3}, {"world", 4}});
  auto automaton = fst::LevenshteinBuilder(1, fst::LevenshteinKind::Whole).build("hello");
  std::vector<std::pair<std::string, int>> seen;
  // The third argument is the state after the key's last byte, from which distance reads the edit
  // count. "help" is two edits from "hello", so a limit of 1 leaves it out.
  map.stream(*automaton, [&](std::string_view key, uint64_t, const fst::LevenshteinAutomaton::State& s) {
    seen.emplace_back(std::string(key), *automaton->distance(s));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"hallo", 1}, {"hello", 0}}));
}

// ---- damaged buffers

TEST(MapTest, EveryTruncationIsAnError) {
  std::string bytes = build(random_entries(300, 8));
  for (size_t len = 0; len < bytes.size(); ++len) EXPECT_FALSE(fst::Map::load(bytes.substr(0, len))) << len;
  EXPECT_FALSE(fst::Map::load(bytes + '\0'));
}

TEST(MapTest, EveryBitFlipIsAnError) {
  std::string bytes = build(random_entries(100, 9));
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
      EXPECT_FALSE(fst::Map::load(std::move(damaged))) << i << ":" << bit;
    }
  }
}

// Rewrites the checksum so the damage reaches the structural checks.
void reseal(std::string& bytes) {
  // The last eight bytes hold the sum of everything before them; a shorter buffer has no room for
  // one and stays as it is.
  if (bytes.size() < 8) return;
  uint64_t sum = fst::format::checksum64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() - 8});
  fst::format::store_u64(reinterpret_cast<unsigned char*>(bytes.data() + bytes.size() - 8), sum);
}

TEST(MapTest, ResealedDamageNeverLoadsAnythingUnsound) {
  // Whatever passes the structural checks must behave as a sound map: keys
  // strictly ascending, every streamed key found by lookup.
  Entries entries = random_entries(200, 10);
  std::string bytes = build(entries);
  std::mt19937 rng(11);
  for (int round = 0; round < 20000; ++round) {
    std::string damaged = bytes;
    int edits = 1 + rng() % 4;
    for (int k = 0; k < edits; ++k) {
      size_t at = rng() % damaged.size();
      // Flips a bit, overwrites a byte or cuts off the tail. Edits that land in the final eight
      // bytes are undone by reseal, so some rounds load the original again.
      switch (rng() % 3) {
        case 0: damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8))); break;
        case 1: damaged[at] = static_cast<char>(rng()); break;
        default: damaged.resize(at); break;
      }
      // A cut at 0 leaves nothing, and the next edit would take a remainder by zero.
      if (damaged.empty()) break;
    }
    reseal(damaged);
    auto map = fst::Map::load(std::move(damaged));
    if (!map) continue;
    Entries seen = stream(*map, fst::AcceptAll{});
    ASSERT_EQ(seen.size(), map->size());
    for (size_t i = 0; i < seen.size(); ++i) {
      if (i > 0) {
        ASSERT_LT(seen[i - 1].first, seen[i].first);
      }
      ASSERT_EQ(map->get(seen[i].first), seen[i].second);
    }
    stream(*map, fst::PrefixAutomaton("ab"));
  }
}

TEST(MapTest, HeaderDamageIsReportedByKind) {
  std::string bytes = build(random_entries(50, 12));
  // Resealing makes the checksum agree, so the error returned is that of the altered field.
  auto with = [&](size_t at, char c) {
    std::string b = bytes;
    b[at] = c;
    reseal(b);
    return fst::Map::load(std::move(b)).error();
  };
  EXPECT_EQ(fst::Map::load("").error(), fst::Errc::NotAMap);
  EXPECT_EQ(with(0, 'X'), fst::Errc::NotAMap);
  EXPECT_EQ(with(8, 2), fst::Errc::BadVersion);
  EXPECT_EQ(with(16, 100), fst::Errc::BadSize);  // key count
  EXPECT_EQ(with(12, 0), fst::Errc::BadSize);   // restart interval
  std::string b = bytes;
  // Not resealed, so the stale sum is what gets reported.
  b[40] ^= 1;
  EXPECT_EQ(fst::Map::load(std::move(b)).error(), fst::Errc::BadChecksum);
}

TEST(MapTest, CopiesShareOneImmutableBuffer) {
  fst::Map a = load({{"x", 1}});
  fst::Map b = a;
  // Assigning over the source drops its hold on the buffer, and the copy has to go on answering.
  a = fst::Map();
  EXPECT_EQ(b.get("x"), 1u);
  EXPECT_FALSE(a.contains("x"));
}

}  // namespace

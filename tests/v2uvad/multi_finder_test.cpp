#include "v2uvad/text/multi_finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace v2uvad {
namespace {

constexpr size_t npos = std::string_view::npos;

std::vector<FindPath> available_paths() {
  std::vector<FindPath> paths;
  for (FindPath p : {FindPath::Portable, FindPath::Sse2, FindPath::Avx2}) {
    if (MultiFinder::path_available(p)) paths.push_back(p);
  }
  return paths;
}

// The first start at or after `from` of any active needle, by
// std::string_view::find, with every active needle found there.
MultiFinder::Hit reference(std::string_view text, const std::vector<std::string_view>& needles, size_t from,
                           uint32_t active) {
  MultiFinder::Hit hit;
  for (size_t i = 0; i < needles.size(); ++i) {
    if ((active >> i & 1) == 0 || from >= text.size()) continue;
    const size_t at = text.find(needles[i], from);
    if (at == npos) continue;
    if (at < hit.pos) hit = {at, 0};
    if (at == hit.pos) hit.needles |= 1u << i;
  }
  return hit;
}

void expect_agree(std::string_view text, const std::vector<std::string_view>& needles, size_t from, uint32_t active) {
  const MultiFinder::Hit want = reference(text, needles, from, active);
  for (FindPath path : available_paths()) {
    const MultiFinder finder(needles, path);
    const MultiFinder::Hit got = finder.find(text, from, active);
    ASSERT_EQ(got.pos, want.pos) << "path " << static_cast<int>(path) << " text '" << text << "' from " << from
                                 << " active " << active;
    ASSERT_EQ(got.needles, want.needles) << "path " << static_cast<int>(path) << " text '" << text << "'";
  }
}

TEST(MultiFinder, ChosenPathIsAvailable) {
  EXPECT_TRUE(MultiFinder::path_available(MultiFinder::chosen_multi_find_path()));
}

TEST(MultiFinder, EdgeCasesAgreeWithFindingEachNeedle) {
  struct Case {
    std::string text;
    std::vector<std::string_view> needles;
    size_t from = 0;
    uint32_t active = ~0u;
  };
  const std::string block(70, 'a');
  const std::vector<Case> cases = {
      {"", {"ab", "cd"}},
      {"abc", {"abcd", "bcde"}},
      {"abc", {"c", "bc"}, 2},
      {"abc", {"c", "bc"}, 3},
      // Needles of one and two bytes narrow the filter to what they share.
      {block + "b", {"ab", "b"}},
      // A needle that contains another: both reported at their common start.
      {"xx rivers yy", {"river", "rivers", "rive"}},
      // Only the active ones count, even where an inactive one starts earlier.
      {"stone river", {"stone", "river"}, 0, 0b10},
      {"stone river", {"stone", "river"}, 0, 0},
      // The only match ends on the text's last byte, past every whole vector block.
      {std::string(95, 'x') + "needle", {"needle", "nettle"}},
      {std::string(33, 'x') + "abc", {"abc", "xab"}, 30},
      // First bytes agree everywhere, the rest only once.
      {std::string(64, 'a') + "aab" + std::string(64, 'a'), {"aab", "aac"}},
      // Bytes above 127 and NUL compare as bytes.
      {"\xE4\xB8\x80\xE4\xB8\x81", {"\xB8\x81", "\x80\xE4"}},
      {std::string("nul\0inside", 10), {std::string_view("\0in", 3), "side"}},
      // Eight needles, each its own bit.
      {"one two six ten red ham jam fog", {"fog", "jam", "ham", "red", "ten", "six", "two", "one"}, 5},
  };
  for (const Case& c : cases) expect_agree(c.text, c.needles, c.from, c.active);
}

// Random texts over a small alphabet, so first bytes agree often and
// partial matches are everywhere; needles of 1 to 9 bytes, some taken from
// the text, cross every block edge, with random active sets.
TEST(MultiFinder, RandomTextsAgreeWithFindingEachNeedle) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 4000; ++round) {
    const size_t alphabet = 2 + rng() % 4;
    std::string text(rng() % 600, ' ');
    for (char& c : text) c = static_cast<char>('a' + rng() % alphabet);
    std::vector<std::string> owned(1 + rng() % MultiFinder::kMaxNeedles);
    for (std::string& w : owned) {
      if (!text.empty() && rng() % 2 == 0) {
        w = text.substr(rng() % text.size(), 1 + rng() % 9);
      } else {
        w.resize(1 + rng() % 9);
        for (char& c : w) c = static_cast<char>('a' + rng() % alphabet);
      }
    }
    const std::vector<std::string_view> needles(owned.begin(), owned.end());
    const size_t from = rng() % (text.size() + 2);
    const uint32_t active = rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : ~0u;
    ASSERT_NO_FATAL_FAILURE(expect_agree(text, needles, from, active));
  }
}

TEST(MultiFinder, NoMatchInLongText) {
  const std::string text(1 << 16, 'q');
  for (FindPath path : available_paths()) {
    const std::vector<std::string_view> needles = {"qqqz", "zqqq", "qzq"};
    EXPECT_EQ(MultiFinder(needles, path).find(text, 0, ~0u).pos, npos);
  }
}

}  // namespace
}  // namespace v2uvad

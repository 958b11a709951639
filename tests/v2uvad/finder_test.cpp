/*
 * Holds byte-search implementations to the answers of std::string_view::find, used as the
 * reference for matches, misses and out-of-range starts. The tests give the same text, needle and
 * start offset to each path from available_paths(), through find_bytes_with. The random test also
 * checks find_bytes, which takes no path.
 */
#include "v2uvad/text/finder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace v2uvad {
namespace {

constexpr size_t npos = std::string_view::npos;

// Leaves out paths that find_path_available refuses, so the comparisons never run them.
std::vector<FindPath> available_paths() {
  std::vector<FindPath> paths;
  for (FindPath p : {FindPath::Portable, FindPath::Sse2, FindPath::Avx2}) {
    if (find_path_available(p)) paths.push_back(p);
  }
  return paths;
}

TEST(Finder, ChosenPathIsAvailable) {
  EXPECT_TRUE(find_path_available(chosen_find_path()));
  EXPECT_TRUE(find_path_available(FindPath::Portable));
}

TEST(Finder, EdgeCasesAgreeWithStringFind) {
  const std::string block(70, 'a');
  struct Case {
    std::string text, needle;
    size_t from;
  };
  // An empty needle matches at the start offset up to the text's length: in "abc", 3 gives 3 but 4
  // gives npos. In the 70-byte block, "aa" from 68 just fits, while "aaa" would need a byte past
  // the end.
  const std::vector<Case> cases = {
      {"", "", 0},          {"abc", "", 3},        {"abc", "", 4},          {"abc", "abcd", 0},
      {"abc", "c", 2},      {"abc", "c", 3},       {"abc", "bc", 1},        {"abc", "bc", 2},
      {"ab", "ab", 0},      {block, "aa", 68},     {block, "aaa", 68},      {block + "b", "ab", 0},
      // The only match ends on the text's last byte, past every whole vector block.
      {std::string(95, 'x') + "needle", "needle", 0},
      // First and last bytes agree everywhere, the middle only once.
      {std::string(64, 'a') + "aba" + std::string(64, 'a'), "aba", 0},
      {"aXa aYa aZa", "aZa", 0},
      // Bytes above 127 compare as bytes.
      {"\xE4\xB8\x80\xE4\xB8\x81", "\xB8\x81", 0},
      {std::string("nul\0inside", 10), std::string("\0in", 3), 0},
  };
  for (FindPath path : available_paths()) {
    for (const Case& c : cases) {
      EXPECT_EQ(find_bytes_with(path, c.text, c.needle, c.from), std::string_view(c.text).find(c.needle, c.from))
          << "path " << static_cast<int>(path) << " needle '" << c.needle << "' from " << c.from;
    }
  }
}

// Random texts over a small alphabet, so first and last bytes agree often
// and partial matches are everywhere; needles cross every block edge.
TEST(Finder, RandomTextsAgreeWithStringFind) {
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937_64 rng(16);
  const std::vector<FindPath> paths = available_paths();
  for (int round = 0; round < 4000; ++round) {
    const size_t alphabet = 2 + rng() % 3;
    std::string text(rng() % 600, ' ');
    for (char& c : text) c = static_cast<char>('a' + rng() % alphabet);
    std::string needle;
    if (!text.empty() && rng() % 2 == 0) {
      const size_t at = rng() % text.size();
      // substr stops at the text's end, so the needle has 1 to 40 bytes and is never empty.
      needle = text.substr(at, 1 + rng() % 40);
    } else {
      needle.resize(1 + rng() % 8);
      for (char& c : needle) c = static_cast<char>('a' + rng() % alphabet);
    }
    // Reaches size + 1, so starts at and past the end are tried too.
    const size_t from = rng() % (text.size() + 2);
    const size_t expected = std::string_view(text).find(needle, from);
    for (FindPath path : paths) {
      ASSERT_EQ(find_bytes_with(path, text, needle, from), expected)
          << "path " << static_cast<int>(path) << " text '" << text << "' needle '" << needle << "' from " << from;
    }
    ASSERT_EQ(find_bytes(text, needle, from), expected);
  }
}

TEST(Finder, NoMatchInLongText) {
  // Every position matches the needle's first three bytes but never its last.
  const std::string text(1 << 16, 'q');
  for (FindPath path : available_paths()) EXPECT_EQ(find_bytes_with(path, text, "qqqz"), npos);
}

}  // namespace
}  // namespace v2uvad

#pragma once
// The texts of the benchmarks' generated history: prose, code, links and
// some CJK, words drawn with a skewed frequency from a list of made-up ones,
// all from one fixed seed. The history is endless and the same on every
// run: a smaller size is the older part of a larger one, so a text is made
// once, streamed, and never held beside the others.
//
// Not thread-safe: one generator belongs to one thread.

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline constexpr uint64_t kHistorySeed = 20261216;
// Stands in four clips at fixed fractions of every size.
inline constexpr const char* kRareWord = "quintessentialization";

// The word list, by falling frequency; the same whatever the size.
std::vector<std::string> history_words();

struct HistoryText {
  std::string text;   // as copied
  bool link = false;  // a lone link, which the store classifies as one
};

// The first `clips` texts of the history, oldest first.
class HistoryTexts {
 public:
  explicit HistoryTexts(uint32_t clips);

  // The next text; none after the last.
  std::optional<HistoryText> next();

  uint32_t clips() const { return clips_; }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::string word();
  bool rare_at(uint32_t i) const;

  uint32_t clips_;
  uint32_t made_ = 0;
  std::mt19937_64 rng_;
  std::vector<std::string> words_;
};

}  // namespace bench

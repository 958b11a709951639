/*
 * Produces synthetic clip texts one at a time from a single seeded random engine. The constructor
 * draws the word list first and next() goes on with the same engine, so a text depends on the
 * draws made before it and cannot be made out of order. The number of clips takes no part in the
 * draws; it sets where the stream ends and where the rare word goes.
 */
#include "history_texts.h"

#include <fmt/format.h>

namespace bench {
namespace {

std::string made_up_word(std::mt19937_64& rng) {
  static const char* syll[] = {"ka", "lo", "ri", "men", "tar", "vel", "so", "qua", "din", "por",
                               "el", "un", "bra", "sti", "ne", "mo", "gra", "fi", "the", "an"};
  std::string w;
  const int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) w += syll[rng() % 20];
  return w;
}

// The word list comes first off the seed.
std::vector<std::string> words_from(std::mt19937_64& rng) {
  std::vector<std::string> words = {"the",  "and",  "of",    "to",     "in",    "is",    "that",
                                    "for",  "with", "river", "stone",  "window", "market"};
  while (words.size() < 8000) words.push_back(made_up_word(rng));
  return words;
}

}  // namespace

std::vector<std::string> history_words() {
  std::mt19937_64 rng(kHistorySeed);
  return words_from(rng);
}

// rng_ is declared before words_, so it is already seeded when words_from draws on it; the two
// members must keep that order.
HistoryTexts::HistoryTexts(uint32_t clips) : clips_(clips), rng_(kHistorySeed), words_(words_from(rng_)) {}

std::string HistoryTexts::word() {
  const double u = std::uniform_real_distribution<double>(0, 1)(rng_);
  // Cubing u favours the front of the list: among 8,000 words u = 0.5 gives index 1,000, so about
  // half the picks come from the first 1,000.
  return words_[static_cast<size_t>(static_cast<double>(words_.size()) * u * u * u)];
}

bool HistoryTexts::rare_at(uint32_t i) const {
  for (uint64_t f : {1234, 40'000, 77'777, 99'000}) {
    // For 1,000 clips the marks are 12, 400, 777 and 990.
    if (i == f * clips_ / 100'000) return true;
  }
  return false;
}

std::optional<HistoryText> HistoryTexts::next() {
  if (made_ >= clips_) return std::nullopt;
  const uint32_t i = made_++;
  HistoryText out;
  std::string& t = out.text;
  const uint64_t roll = rng_() % 100;
  if (roll < 60) {  // prose
    const size_t target = 200 + rng_() % 7600;
    while (t.size() < target) {
      std::string w = word();
      if (t.empty() || t.back() == '.') w[0] = static_cast<char>(w[0] - 32);
      t += w;
      t += rng_() % 12 == 0 ? ". " : " ";
    }
  } else if (roll < 80) {  // code
    const size_t target = 200 + rng_() % 5600;
    while (t.size() < target) {
      std::string a = word(), b = word();
      t += fmt::format("    let {}_{} = {}.get({}) + {};\n", a, b, word(), rng_() % 1000, b);
    }
  } else if (roll < 95) {  // link
    out.link = true;
    t = fmt::format("https://{}.example.test/{}/{}?id={}", word(), word(), word(), i);
  } else {  // CJK
    const size_t target = 300 + rng_() % 5700;
    while (t.size() < target) {
      // U+4E00 to U+55FF, three UTF-8 bytes each: 0x4E00 becomes E4 B8 80.
      char32_t ch = 0x4E00 + static_cast<char32_t>(rng_() % 0x0800);
      t += static_cast<char>(0xE0 | (ch >> 12));
      t += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      t += static_cast<char>(0x80 | (ch & 0x3F));
      if (rng_() % 20 == 0) t += "。";
    }
  }
  // Every clip's content is its own; a link stays one token, so it keeps its kind.
  if (!out.link) {
    if (rare_at(i)) t += fmt::format(" {} ", kRareWord);
    t += fmt::format(" #{}", i);
  }
  return out;
}

}  // namespace bench

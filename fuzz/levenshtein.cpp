// The Levenshtein automata against a plain dynamic-programming distance:
// for a query and a text of valid UTF-8, each automaton gives exactly the
// restricted Damerau-Levenshtein distance (over characters) when it is
// within its maximum, for the whole text or its closest prefix.
#include <algorithm>
#include <optional>
#include <vector>

#include "fst/levenshtein.h"
#include "fuzz_support.h"

namespace {

// Optimal string alignment distance of a and b.
uint32_t osa(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<std::vector<uint32_t>> d(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<uint32_t>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split({data, size}, 2);
  const std::string_view query = fuzz::as_text(parts[0]);
  const std::string_view text = fuzz::as_text(parts[1]);
  const auto q = fst::decode_utf8(query);
  const auto t = fst::decode_utf8(text);
  for (uint8_t n = 0; n <= 2; ++n) {
    for (auto kind : {fst::LevenshteinKind::Whole, fst::LevenshteinKind::Prefix}) {
      auto automaton = fst::LevenshteinBuilder(n, kind).build(query);
      if (!automaton) continue;
      const std::optional<uint8_t> got = automaton->eval(text);
      if (!q || !t || t->size() > 96) continue;  // invalid text has rules of its own
      uint32_t want = osa(*q, *t);
      if (kind == fst::LevenshteinKind::Prefix) {
        for (size_t len = 0; len < t->size(); ++len) {
          want = std::min(want, osa(*q, std::vector<uint32_t>(t->begin(), t->begin() + static_cast<long>(len))));
        }
      }
      const std::optional<uint8_t> expected = want <= n ? std::optional<uint8_t>(static_cast<uint8_t>(want)) : std::nullopt;
      fuzz::check(got == expected, "automaton distance equals the table's");
    }
  }
  return 0;
}

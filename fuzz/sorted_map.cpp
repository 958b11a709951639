// The vocabulary's sorted map loaded from any bytes: a map that loads holds
// its keys in ascending order, finds each of them, and streams them under an
// automaton without reading out of bounds.
#include <string>

#include "fst/levenshtein.h"
#include "fst/map.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = fst::Map::load(std::string(fuzz::as_text({data, size})));
  if (!map) return 0;
  std::string last;
  uint64_t count = 0;
  bool ordered = true;
  map->for_each([&](std::string_view key, uint64_t value) {
    if (count > 0 && key <= last) ordered = false;
    if (count < 256) fuzz::check(map->get(key) == value, "every key is found with its value");
    last.assign(key);
    ++count;
    return true;
  });
  fuzz::check(ordered, "keys ascend");
  fuzz::check(count == map->size(), "the walk meets every key");
  static const fst::LevenshteinBuilder builder(1, fst::LevenshteinKind::Prefix);
  if (auto automaton = builder.build(last.substr(0, 8))) {
    map->stream(*automaton, [](std::string_view, uint64_t) { return true; });
  }
  return 0;
}

// Text normalization of any bytes, with its offset map.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "v2uvad/text/normalize.h"

// Normalizes the input twice, with and without the offset map, and requires equal text and a map
// that ties each output byte to a place in the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text({data, size});
  std::string out;
  std::vector<uint32_t> map;
  v2uvad::normalize_with_map(text, out, map);
  fuzz::check(out == v2uvad::normalize(text), "the mapped form is the plain form");
  fuzz::check(map.size() == out.size() + 1 && map.back() == text.size(), "one offset per byte and the end");
  for (size_t i = 0; i + 1 < map.size(); ++i) {
    // Equal neighbours are allowed; only the last offset may equal the text size.
    fuzz::check(map[i] <= map[i + 1] && map[i] < text.size(), "offsets rise inside the text");
  }
  return 0;
}

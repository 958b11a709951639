// decode_dib on any clipboard bitmap bytes.
#include "d2idu/formats.h"
#include "fuzz_support.h"

// Decodes the bytes as a bitmap; a refusal is fine, but an accepted image must have matching
// dimensions and pixel bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = d2idu::decode_dib({data, size});
  if (!image) return 0;
  fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4, "4 bytes a pixel");
  return 0;
}

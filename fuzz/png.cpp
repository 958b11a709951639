// decode_png on any bytes; a decoded image must encode and decode back to
// the same pixels.
#include "fuzz_support.h"
#include "v2uvad/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = v2uvad::decode_png({data, size});
  if (!image) return 0;
  fuzz::check(image->width > 0 && image->height > 0, "decoded image has a pixel");
  fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4, "4 bytes a pixel");
  if (image->pixels.size() > (64u << 20)) return 0;
  auto png = v2uvad::encode_png(*image);
  fuzz::check(png.has_value(), "a decoded image encodes");
  auto again = v2uvad::decode_png(*png);
  fuzz::check(again && *again == *image, "encode then decode gives the same pixels");
  return 0;
}

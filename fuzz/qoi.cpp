// decode_thumbnail of a QOI thumbnail on any bytes.
#include "fuzz_support.h"
#include "v2uvad/image/image.h"

// Feeds any bytes to the QOI thumbnail decoder; rejected input ends the run, while an accepted
// image must have a nonzero size and four bytes a pixel.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = v2uvad::decode_thumbnail(v2uvad::ThumbFormat::Qoi, {data, size});
  if (!image) return 0;
  fuzz::check(image->width > 0 && image->height > 0, "decoded image has a pixel");
  fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4, "4 bytes a pixel");
  return 0;
}

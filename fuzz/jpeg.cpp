// decode_thumbnail of a JPEG thumbnail on any bytes.
#include "fuzz_support.h"
#include "v2uvad/image/image.h"

// Decodes the bytes as a JPEG thumbnail; a refusal is fine, but an accepted image must be
// full-sized and opaque.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = v2uvad::decode_thumbnail(v2uvad::ThumbFormat::Jpeg, {data, size});
  if (!image) return 0;
  fuzz::check(image->pixels.size() == size_t{image->width} * image->height * 4, "4 bytes a pixel");
  // Alpha is the fourth byte of a pixel: offsets 3, 7, 11.
  for (size_t i = 3; i < image->pixels.size(); i += 4) fuzz::check(image->pixels[i] == 255, "opaque");
  return 0;
}

// "HTML Format" clipboard bytes to text and its fragment.
#include "d2idu/formats.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = d2idu::text_from_bytes({data, size});
  auto html = d2idu::parse_cf_html(text);
  if (html) fuzz::check(html->fragment.size() <= text.size(), "the fragment lies inside the text");
  (void)d2idu::parse_cf_html(fuzz::as_text({data, size}));
  return 0;
}

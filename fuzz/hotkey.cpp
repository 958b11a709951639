// The hotkey text of the settings file; a parsed hotkey formats to a text
// that parses back to it.
#include "d2idu/hotkey.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto hotkey = d2idu::parse_hotkey(fuzz::as_text({data, size}));
  if (!hotkey) return 0;
  const std::string text = d2idu::hotkey_text(*hotkey);
  if (text.find('?') != std::string::npos) return 0;  // a key code that is no character
  fuzz::check(d2idu::parse_hotkey(text) == hotkey, "format then parse gives the hotkey back");
  return 0;
}

// The settings file, read by toml++ compiled here from its headers with
// assertions on, so that the sanitizers see inside the reader too. A file
// that loads saves to a text that loads back to the same record.
#include <string>

#include "fuzz_support.h"
#include "roziv/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path path = fuzz::scratch() / "settings.toml";
  fuzz::write_file(path, {data, size});
  roziv::SettingsLoad loaded = roziv::Settings::load(path);
  if (loaded.error) {
    fuzz::check(loaded.settings == roziv::settings_default(), "a failed load gives the defaults");
    return 0;
  }
  auto text = roziv::settings_file_text(loaded.settings);
  if (!text) return 0;  // a string that is not valid UTF-8 cannot be saved
  fuzz::write_file(path, {reinterpret_cast<const uint8_t*>(text->data()), text->size()});
  roziv::SettingsLoad again = roziv::Settings::load(path);
  fuzz::check(!again.error && again.settings == loaded.settings, "save then load gives the record back");
  return 0;
}

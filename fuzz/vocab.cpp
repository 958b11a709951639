// The vocabulary files of the search folder (vocab.fst, delta, meta) from
// any bytes, and the typo lookups over what loads.
#include <string>

#include "fuzz_support.h"
#include "v2uvad/search/typo.h"
#include "v2uvad/search/vocab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = fuzz::scratch() / "search";
  static const bool made = std::filesystem::create_directories(dir);
  (void)made;
  auto parts = fuzz::split({data, size}, 4);
  const std::filesystem::path fst = dir / "vocab.fst";
  fuzz::write_file(fst, parts[0]);
  fuzz::write_file(dir / "delta", parts[1]);
  fuzz::write_file(dir / "meta", parts[2]);
  (void)v2uvad::TypoVocabulary::is_stale(fst, size);
  auto vocab = v2uvad::TypoVocabulary::load(fst);
  if (!vocab) return 0;
  const std::string_view word = fuzz::as_text(parts[3]).substr(0, 40);
  (void)v2uvad::typo_corrections(*vocab, word);
  (void)v2uvad::is_known_prefix(*vocab, word);
  vocab->note_words(fuzz::as_text(parts[3]));
  return 0;
}

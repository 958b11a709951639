// Query parsing: the search text into terms (with an app table to expand
// them), the request's filters, and the score of a clip text.
#include <string>

#include "fuzz_support.h"
#include "v2uvad/search/query.h"
#include "v2uvad/search/search.h"
#include "v2uvad/state/store_inner.h"

namespace {

// Cuts the input into three parts: search text, clip text and a third that is first passed to the
// scoring as text, then read byte by byte as the request's filters. The app table is built once
// and shared by all runs, so parsing meets the same names each time.
const v2uvad::AppTable& apps() {
  static const v2uvad::AppTable table = [] {
    v2uvad::AppTable t;
    int64_t id = 1;
    for (const char* name : {"notepad.exe", "Code.exe", "chrome.exe", "Ünïcode.exe"}) {
      t.entries.push_back(v2uvad::make_app_entry(id, name, name));
      t.by_path[std::string("C:\\") + name] = id++;
    }
    return t;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split({data, size}, 3);
  const std::string_view query = fuzz::as_text(parts[0]);
  const std::string_view text = fuzz::as_text(parts[1]);
  auto terms = v2uvad::QueryTerms::parse(query, apps());
  if (terms) (void)terms->score(text, fuzz::as_text(parts[2]), 2, static_cast<int64_t>(size) * 1000, size % 2);

  v2uvad::SearchRequest request;
  request.query = std::string(query);
  if (!parts[2].empty()) {
    // The first byte holds flags: 3 sets the app filter and pinboard -97.
    const uint8_t b = parts[2][0];
    if (b & 1) request.app = std::string(text);
    if (b & 2) request.pinboard = static_cast<int64_t>(b) - 100;
    // Any byte value becomes a kind, named by the enum or not; at most seven are taken.
    for (size_t i = 1; i < parts[2].size() && i < 8; ++i) request.kinds.push_back(static_cast<v2uvad::ClipKind>(parts[2][i]));
  }
  (void)v2uvad::prepare_query(request, apps());
  return 0;
}

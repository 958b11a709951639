// The store opened on a history database of any bytes, then read as the
// window reads it: cards, payloads, thumbnails, icons, pinboards, statistics
// and a search. Opening checks the schema, purges the trash, loads the apps
// and rebuilds the search index from whatever rows there are.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "v2uvad/db/db.h"
#include "v2uvad/search/search.h"
#include "v2uvad/store/cards.h"
#include "v2uvad/store/search_store.h"
#include "v2uvad/store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = fuzz::scratch() / "data";
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  fuzz::write_file(dir / "roziv.db", {data, size});
  std::vector<std::string> icons;
  {
    auto conn = v2uvad::db::Connection::open(dir / "roziv.db", v2uvad::db::Access::ReadOnly);
    if (!conn) return 0;
    if (auto stmt = (*conn)->prepare("SELECT exe_name FROM app_icons LIMIT 4")) {
      for (auto row = stmt->step(); row && *row; row = stmt->step()) {
        if (auto name = stmt->column<std::string>(0)) icons.push_back(std::move(*name));
      }
    }
  }
  auto store = v2uvad::ClipStore::open(dir);
  if (!store) return 0;
  const v2uvad::ClipStore& s = **store;
  std::vector<int64_t> ids;
  for (int64_t id = 0; id <= 8; ++id) ids.push_back(id);
  v2uvad::SearchRequest request;
  request.query = "a";
  (void)s.load_cards(ids, &request);
  for (int64_t id : ids) {
    (void)s.read_payload(id);
    (void)s.read_thumbnail(id);
  }
  for (const std::string& name : icons) (void)s.load_app_icon(name);
  (void)s.list_pinboards();
  (void)s.stats();
  (void)v2uvad::search_blocking(s, request);
  return 0;
}

#pragma once
// The store's side of the search index at open: opening the index files in
// the `search` folder, and giving the index the clips' titles.
//
// Called only by ClipStore::open, on its thread, before the store is shared.

#include <filesystem>

#include "v2uvad/arena.h"
#include "v2uvad/db.h"
#include "v2uvad/error.h"

namespace v2uvad {

class StoreInner;

// Opens the index in `search_dir` for the database behind `writer`. The
// files are taken as they are; comparing them with the `clips` table, and
// rebuilding them from it, is the reconcile's work, which runs here. Until
// then an unusable index is replaced only when the database holds no clip
// (an empty index is then exactly what a rebuild writes); with clips, the
// open fails with `Db`.
StoreResult<SearchIndex> open_store_index(db::Connection& writer, const std::filesystem::path& search_dir);

// Gives the index the normalized title of every clip that has one: writer
// mutex, then the index write lock. Rows whose values cannot be read are
// skipped; a failed step ends the list with the titles read so far.
StoreResult<void> load_titles(StoreInner& inner);

}  // namespace v2uvad

#pragma once
// The store's side of the search index at open: giving the index the clips'
// titles, which live only in its memory.
//
// Called only by ClipStore::open, on its thread, before the store is shared.

#include "v2uvad/common/error.h"

namespace v2uvad {

class StoreInner;

// Gives the index the normalized title of every clip that has one: writer
// mutex, then the index write lock. Rows whose values cannot be read are
// skipped; a failed step ends the list with the titles read so far.
StoreResult<void> load_titles(StoreInner& inner);

}  // namespace v2uvad

#pragma once
// The shared state behind a `ClipStore`, for the store's own modules and for
// the tests and benchmarks that look inside it. The rest of the program
// reaches the store only through ClipStore's methods.

#include <memory>

#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"

namespace v2uvad {

inline const std::shared_ptr<StoreInner>& inner_of(const ClipStore& store) { return store.inner_; }

}  // namespace v2uvad

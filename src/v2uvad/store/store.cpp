#include "v2uvad/store/store.h"

#include "v2uvad/maint/index_check.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/state/store_inner.h"

namespace v2uvad {

void ClipStore::warm_up() { start_warm_up(inner_); }

ClipStore::~ClipStore() {
  if (!inner_) return;
  // A running compaction or vocabulary build stops before anything below.
  inner_->closing.store(true, std::memory_order_release);
  join_index_check(*inner_);
  join_maintenance(*inner_);
  join_warm_up(*inner_);
  // Then the vocabulary's delta and meta are saved (a failure is logged).
  // The index is flushed and marked clean when the last reference to the
  // shared state goes.
  save_store_vocabulary(*inner_);
  inner_.reset();
}

}  // namespace v2uvad

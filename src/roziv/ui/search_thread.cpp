#include "roziv/ui/search_thread.h"

#include "v2uvad/search_store.h"
#include "v2uvad/typo.h"

namespace roziv::ui {
namespace {

v2uvad::SearchPasses stoppable_passes(std::shared_ptr<const v2uvad::ClipStore> store,
                                      std::shared_ptr<std::atomic<bool>> stopping) {
  const auto check = [stopping](const v2uvad::CancelCheck& cancel) {
    return v2uvad::CancelCheck([stopping, &cancel] { return stopping->load(std::memory_order_relaxed) || cancel(); });
  };
  return v2uvad::SearchPasses{
      .exact = [store, check](const v2uvad::SearchRequest& request, const v2uvad::CancelCheck& cancel) {
        return v2uvad::search_exact(*store, request, check(cancel));
      },
      .typo = [store, check](const v2uvad::SearchRequest& request, std::span<const int64_t> exact,
                             const v2uvad::CancelCheck& cancel) {
        return v2uvad::search_typo(*store, request, exact, check(cancel));
      }};
}

}  // namespace

SearchThread::SearchThread(std::shared_ptr<const v2uvad::ClipStore> store, v2uvad::SearchCallback callback)
    : stopping_(std::make_shared<std::atomic<bool>>(false)),
      handle_(v2uvad::SearchHandle::spawn(stoppable_passes(std::move(store), stopping_), std::move(callback))) {}

SearchThread::~SearchThread() {
  stopping_->store(true, std::memory_order_relaxed);
  // The handle's own end closes the queue and joins.
}

}  // namespace roziv::ui

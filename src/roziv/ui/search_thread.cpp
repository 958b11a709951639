/*
 * Runs searches over a clip store on a separate thread and makes them stop promptly at
 * destruction. Each pass is wrapped so that its cancel check also reads a shared stop flag. The
 * destructor sets that flag first, and the search handle, destroyed right after, then waits only
 * for a pass that is already giving up.
 */
#include "roziv/ui/search_thread.h"

#include "v2uvad/store/search_store.h"

namespace roziv::ui {
namespace {

// Each pass holds its own reference to the store, which therefore outlives any search still
// running.
v2uvad::SearchPasses store_passes(std::shared_ptr<const v2uvad::ClipStore> store) {
  return v2uvad::SearchPasses{
      .exact = [store](const v2uvad::SearchRequest& request, const v2uvad::CancelCheck& cancel) {
        return v2uvad::search_exact(*store, request, cancel);
      },
      .typo = [store](const v2uvad::SearchRequest& request, std::span<const int64_t> exact,
                      const v2uvad::CancelCheck& cancel) { return v2uvad::search_typo(*store, request, exact, cancel); }};
}

// The passes, each also cancelled once `stopping` is set.
v2uvad::SearchPasses stoppable(v2uvad::SearchPasses passes, std::shared_ptr<std::atomic<bool>> stopping) {
  const auto check = [stopping](const v2uvad::CancelCheck& cancel) {
    // Takes the caller's check by reference, so the combined check is valid only during the pass
    // call it is made for.
    return v2uvad::CancelCheck([stopping, &cancel] { return stopping->load(std::memory_order_relaxed) || cancel(); });
  };
  v2uvad::SearchPasses wrapped;
  wrapped.exact = [exact = std::move(passes.exact), check](const v2uvad::SearchRequest& request,
                                                           const v2uvad::CancelCheck& cancel) {
    return exact(request, check(cancel));
  };
  // An absent typo pass stays empty; wrapping it would make it look present and then fail when
  // called.
  if (passes.typo) {
    wrapped.typo = [typo = std::move(passes.typo), check](const v2uvad::SearchRequest& request,
                                                          std::span<const int64_t> exact,
                                                          const v2uvad::CancelCheck& cancel) {
      return typo(request, exact, check(cancel));
    };
  }
  return wrapped;
}

}  // namespace

SearchThread::SearchThread(std::shared_ptr<const v2uvad::ClipStore> store, v2uvad::SearchCallback callback)
    : SearchThread(store_passes(std::move(store)), std::move(callback)) {}

SearchThread::SearchThread(v2uvad::SearchPasses passes, v2uvad::SearchCallback callback)
    : stopping_(std::make_shared<std::atomic<bool>>(false)),
      handle_(v2uvad::SearchHandle::spawn(stoppable(std::move(passes), stopping_), std::move(callback))) {}

SearchThread::~SearchThread() {
  // Relaxed order is enough, because the flag publishes no other data.
  stopping_->store(true, std::memory_order_relaxed);
  // The handle's own end closes the queue and joins.
}

}  // namespace roziv::ui

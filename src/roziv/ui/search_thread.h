#pragma once
// The window's search thread "q2-searcher": the store's exact and
// typo-tolerant passes behind a handle whose end stops the pass in hand,
// closes the request queue and waits for the thread, so nothing is still
// searching (or answering) once the handle is gone.
//
// Threads: the handle belongs to the UI thread; the passes and the callback
// run on the search thread.

#include <atomic>
#include <memory>

#include "v2uvad/search/search.h"

namespace v2uvad {
class ClipStore;
}

namespace roziv::ui {

class SearchThread {
 public:
  SearchThread(std::shared_ptr<const v2uvad::ClipStore> store, v2uvad::SearchCallback callback);
  // Over passes of the caller's (tests stand in for the store's).
  SearchThread(v2uvad::SearchPasses passes, v2uvad::SearchCallback callback);
  // Stops the pass in hand at its next cancellation point, then closes the
  // queue and joins (the requests still queued are cancelled the same way).
  ~SearchThread();
  SearchThread(SearchThread&&) = delete;

  // The generation of the request (see v2uvad::SearchHandle::submit).
  uint64_t submit(v2uvad::SearchRequest request) { return handle_.submit(std::move(request)); }

 private:
  std::shared_ptr<std::atomic<bool>> stopping_;
  v2uvad::SearchHandle handle_;
};

}  // namespace roziv::ui

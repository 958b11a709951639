#pragma once
// Searching a `ClipStore`: the exact pass over the store's apps table and
// search index, the search thread that serves the history window, and the
// synchronous search of headless mode and the window's own refreshes.
//
// Locks, all for reading and never two at once: the apps lock while the
// filters are prepared (only when the request names an app), the apps lock
// again while the text is parsed, then the index lock over the scan and the
// ranking. The scan hands ranges to the store's scan pool.
//
// Threads: `search_exact`, `search_typo` and `search_blocking` on any thread;
// `spawn_search_thread` once, by the history window.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "v2uvad/common/error.h"
#include "v2uvad/search/search.h"

namespace v2uvad {

class ClipStore;

// The exact pass: the ranked ids of the clips whose text, title or app
// matches every word, newest `want` matches considered; nothing only when
// `cancel` answered true.
std::optional<SearchHits> search_exact(const ClipStore& store, const SearchRequest& request,
                                       const CancelCheck& cancel);

// The typo pass (typo.h). `exact_ids` are all ids of the exact pass, in rank
// order. Nothing when the filters cannot match, the text has no terms, no
// term was widened, or the rescan was cancelled.
std::optional<SearchHits> search_typo(const ClipStore& store, const SearchRequest& request,
                                      std::span<const int64_t> exact_ids, const CancelCheck& cancel);

// Starts "q2-searcher" over the store; it keeps its own reference to the
// store and calls `callback` once per delivered pass.
SearchHandle spawn_search_thread(std::shared_ptr<const ClipStore> store, SearchCallback callback);

// One search on the calling thread, never cancelled. Always a page: the
// passes read only memory and report no errors.
StoreResult<SearchPage> search_blocking(const ClipStore& store, const SearchRequest& request);

}  // namespace v2uvad

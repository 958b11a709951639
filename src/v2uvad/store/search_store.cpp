#include "v2uvad/store/search_store.h"

#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "v2uvad/search/query.h"
#include "v2uvad/search/scan.h"
#include "v2uvad/search/typo.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {

namespace {

// Starts the making of the blocks' piece maps (scan_filters.h) on the scan
// pool once a search has summarized the index, a block per hold of the
// index read lock, so that ingest and searches never wait long, and on half
// the pool's threads, so that a search in the meantime finds helpers free.
void make_piece_maps(StoreInner& inner) {
  ScanFilters& memo = inner.scan_pool->filters();
  const size_t makers = memo.start_making_pieces(std::max(1U, inner.scan_pool->threads() / 2));
  for (size_t i = 0; i < makers; ++i) {
    // The pool goes before the index and waits for its background work.
    inner.scan_pool->background([&index = inner.index, &memo] {
      auto locked = index.read();
      return memo.make_pieces(*locked, 1);
    });
  }
}

}  // namespace

std::optional<SearchHits> search_exact(const ClipStore& store, const SearchRequest& request,
                                       const CancelCheck& cancel) {
  StoreInner& inner = *inner_of(store);
  std::optional<PreparedQuery> filters;
  if (request.app) {
    filters = prepare_query(request, *inner.apps.read());
  } else {
    filters = prepare_query(request, AppTable{});
  }
  if (!filters) return SearchHits{};

  std::optional<QueryTerms> terms = QueryTerms::parse(request.query, *inner.apps.read(), cancel);
  if (!terms) return std::nullopt;

  std::optional<SearchHits> hits;
  {
    auto index = inner.index.read();
    hits = exact_hits(*index, *terms, *filters, request.limit, request.offset, inner.scan_pool.get(),
                      [&inner] { return inner.now_ms(); }, cancel, {}, &inner.scan_pool->filters());
  }
  make_piece_maps(inner);
  return hits;
}

SearchHandle spawn_search_thread(std::shared_ptr<const ClipStore> store, SearchCallback callback) {
  SearchPasses passes{
      .exact = [store](const SearchRequest& request, const CancelCheck& cancel) {
        return search_exact(*store, request, cancel);
      },
      .typo = [store](const SearchRequest& request, std::span<const int64_t> exact, const CancelCheck& cancel) {
        return search_typo(*store, request, exact, cancel);
      }};
  return SearchHandle::spawn(std::move(passes), std::move(callback));
}

StoreResult<SearchPage> search_blocking(const ClipStore& store, const SearchRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<SearchHits> exact = search_exact(store, request, [] { return false; });
  if (!exact) {
    base::log_error("v2uvad::search", "not cancellable");
    std::abort();
  }
  if (exact->ids.size() < 3 && has_visible_char(request.query)) {
    std::optional<SearchHits> typo = search_typo(store, request, exact->ids, [] { return false; });
    if (typo) return make_search_page(request.limit, request.offset, *typo, started);
  }
  return make_search_page(request.limit, request.offset, *exact, started);
}

}  // namespace v2uvad

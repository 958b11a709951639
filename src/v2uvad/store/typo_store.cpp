// The typo pass over a store: the widening under the store's locks, then the
// rescan of its index.

#include "v2uvad/store/search_store.h"

#include "v2uvad/maint/vocab_store.h"
#include "v2uvad/search/typo.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace v2uvad {

std::optional<SearchHits> search_typo(const ClipStore& store, const SearchRequest& request,
                                      std::span<const int64_t> exact_ids, const CancelCheck& cancel) {
  StoreInner& inner = *inner_of(store);
  std::optional<PreparedQuery> filters =
      request.app ? prepare_query(request, *inner.apps.read()) : prepare_query(request, AppTable{});
  if (!filters) return std::nullopt;

  std::optional<QueryTerms> terms = QueryTerms::parse(request.query, *inner.apps.read());
  if (!terms || terms->terms.empty()) return std::nullopt;

  wait_for_vocabulary(inner);
  {
    // Lock order: apps, then vocabulary; both go before the index lock.
    auto apps = inner.apps.read();
    auto vocab = inner.vocab.read();
    if (!widen_terms(*terms, *vocab, *apps)) return std::nullopt;
  }

  auto index = inner.index.read();
  return typo_rescan(*index, *terms, *filters, exact_ids, inner.scan_pool.get(), [&inner] { return inner.now_ms(); },
                     cancel, &inner.scan_pool->filters());
}

}  // namespace v2uvad

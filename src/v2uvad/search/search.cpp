#include "v2uvad/search/search.h"

#include <cstdlib>
#include <limits>

#include "base/log.h"
#include "v2uvad/text/unicode.h"

namespace v2uvad {

namespace {

constexpr size_t kSearchStack = 2u << 20;

void search_thread_main(SearchHandle::RequestChannel& channel, const SearchGeneration& counter,
                        const SearchPasses& passes, const SearchCallback& callback) {
  while (auto message = channel.receive()) {
    // Only the newest request is worth an answer; the ones it replaces go unanswered.
    while (auto newer = channel.try_receive()) message = std::move(newer);
    auto& [generation, request] = *message;

    auto started = std::chrono::steady_clock::now();
    const uint64_t served = generation;
    CancelCheck cancel = [&counter, served] { return counter.load(std::memory_order_relaxed) != served; };
    // The drop moves the generation on too, so what is still queued then is skipped.
    if (cancel()) continue;

    std::optional<SearchHits> exact = passes.exact(request, cancel);
    // A pass that finished just as it was superseded delivers nothing either.
    if (!exact || cancel()) continue;
    callback(SearchResponse{make_search_page(request.limit, request.offset, *exact, started), generation,
                            SearchPhase::Exact});

    if (passes.typo && exact->ids.size() < 3 && has_visible_char(request.query) && !cancel()) {
      // The same `started`: the typo page's time covers both passes.
      std::optional<SearchHits> typo = passes.typo(request, exact->ids, cancel);
      if (typo && !cancel()) {
        callback(SearchResponse{make_search_page(request.limit, request.offset, *typo, started), generation,
                                SearchPhase::Typo});
      }
    }
  }
}

}  // namespace

bool has_visible_char(std::string_view text) { return !trim_white_space_start(text).empty(); }

SearchPage make_search_page(uint64_t limit, uint64_t offset, const SearchHits& hits,
                            std::chrono::steady_clock::time_point started) {
  const uint64_t total = hits.ids.size();
  const uint64_t rest = offset >= total ? 0 : total - offset;
  const uint64_t n = std::min(rest, effective_limit(limit));

  SearchPage page;
  if (n > 0) page.ids.assign(hits.ids.begin() + offset, hits.ids.begin() + offset + n);
  // offset + n cannot overflow when n > 0 (both lie within total); when n is
  // 0 the page is past the end and `more` is the pass's own flag.
  page.more = n > 0 && offset + n < total ? true : hits.more;

  auto elapsed = std::chrono::steady_clock::now() - started;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (us < 0) us = 0;
  page.took_us = static_cast<uint64_t>(us) > std::numeric_limits<uint32_t>::max()
                     ? std::numeric_limits<uint32_t>::max()
                     : static_cast<uint32_t>(us);
  return page;
}

SearchHandle::SearchHandle() : generation_(std::make_shared<SearchGeneration>(0)) {}

SearchHandle::~SearchHandle() { stop(); }

void SearchHandle::stop() {
  // A moved-from handle has no channel and no thread left to stop.
  if (!sender_) return;
  // Cancels the pass in hand the way a newer request would, without one to serve.
  generation_->fetch_add(1, std::memory_order_relaxed);
  sender_->close();
  if (thread_) thread_->join();
}

SearchHandle& SearchHandle::operator=(SearchHandle&& other) noexcept {
  if (this != &other) {
    stop();
    sender_ = std::move(other.sender_);
    generation_ = std::move(other.generation_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

uint64_t SearchHandle::submit(SearchRequest request) {
  const uint64_t generation = generation_->fetch_add(1, std::memory_order_relaxed) + 1;
  // A closed channel drops the request; no response will come for it.
  if (sender_) sender_->send(Message{generation, std::move(request)});
  return generation;
}

SearchHandle SearchHandle::spawn(SearchPasses passes, SearchCallback callback) {
  SearchHandle handle;
  handle.sender_ = std::make_shared<RequestChannel>();
  auto thread = base::Thread::spawn(
      "q2-searcher", kSearchStack,
      [channel = handle.sender_, counter = handle.generation_, passes = std::move(passes),
       callback = std::move(callback)] { search_thread_main(*channel, *counter, passes, callback); });
  if (!thread) {
    base::log_error("v2uvad::search", "spawn search thread: {}", thread.error().message());
    std::abort();
  }
  handle.thread_.emplace(std::move(*thread));
  return handle;
}

}  // namespace v2uvad

#pragma once
// search/, finding clips in the index: requests, pages and the search
// thread (here), query terms and ranking (query.h), the exact scan with its
// summaries and pool (scan.h, scan_pool.h), the typo pass and its vocabulary
// (typo.h, vocab.h). It reads what its callers hold under the store's locks
// and changes nothing but its own caches.
//
// The front door of the search engine: the request and result types, the
// long-lived search thread "q2-searcher" with its handle, and the cutting of
// one page out of a pass's ranked ids.
//
// The thread serves only the newest pending request: every submit stamps the
// request with a new generation, messages that queued up behind a running
// search are drained and only the last one is answered, and a pass that is
// still running for an older generation stops at its next cancellation point
// and delivers nothing. Each served request yields nothing (cancelled), one
// `Exact` response, or an `Exact` response followed by a `Typo` response
// (when the exact pass found fewer than three clips for a text that is not
// blank and the typo pass had something to offer).
//
// Threads: `SearchHandle` belongs to one owner thread (usually the UI
// thread), which submits; the passes and the callback run on "q2-searcher".
// `make_search_page` is pure and may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "base/thread.h"
#include "v2uvad/common/kind.h"

namespace v2uvad {

// A search with its filters. Absent or empty fields set no filter.
struct SearchRequest {
  std::optional<int64_t> pinboard;  // only clips on this pinboard
  std::optional<int64_t> since_ms;  // only clips last used at or after this second (Unix ms, rounded down)
  std::string query;                // the text as typed; blank lists the newest clips
  std::vector<ClipKind> kinds;      // only clips of these kinds
  std::optional<std::string> app;   // executable file name of the source application, any case
  uint64_t limit = 0;               // page size; 0 means 200
  uint64_t offset = 0;              // ranked results skipped before the page
};

// One page of results.
struct SearchPage {
  std::vector<int64_t> ids;  // best first
  uint32_t took_us = 0;      // since the request was taken up; UINT32_MAX when longer
  bool more = false;         // further results exist beyond this page

  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

enum class SearchPhase : uint8_t { Exact = 0, Typo = 1 };

// What the callback receives: a page tagged with its request's generation.
struct SearchResponse {
  SearchPage page;
  uint64_t generation = 0;
  SearchPhase phase = SearchPhase::Exact;
};

// The result of one pass: all its ranked ids, best first, and whether it
// stopped collecting at its cap (so that further matches may exist).
struct SearchHits {
  std::vector<int64_t> ids;
  bool more = false;

  friend bool operator==(const SearchHits&, const SearchHits&) = default;
};

// Shared by the handle and the thread; only grows.
using SearchGeneration = std::atomic<uint64_t>;

// True tells a pass to stop. Polled only on the thread that runs the pass.
using CancelCheck = std::function<bool()>;

// Called on the search thread once per delivered pass. It must hand the
// response to its own thread and return quickly: the next request waits.
using SearchCallback = std::function<void(SearchResponse)>;

// The passes a search runs. The store's are built by the store-facing
// `spawn_search_thread` and `search_blocking`; tests give their own.
struct SearchPasses {
  // The exact pass: hits, or nothing when `cancel` answered true.
  std::function<std::optional<SearchHits>(const SearchRequest&, const CancelCheck&)> exact;
  // The typo-tolerant pass, given all the exact pass's ids in rank order:
  // hits, or nothing when it has nothing to offer or was cancelled. Absent:
  // no second pass.
  std::function<std::optional<SearchHits>(const SearchRequest&, std::span<const int64_t>, const CancelCheck&)> typo = {};
};

// The page size a request asks for: `limit`, or 200 when it is 0.
inline constexpr uint64_t effective_limit(uint64_t limit) { return limit == 0 ? 200 : limit; }

// Whether the text holds a character other than Unicode white space.
bool has_visible_char(std::string_view text);

// Cuts the page at `offset` of at most the effective limit out of `hits`.
// `more` is true when ids remain after the page, else the hits' own flag.
SearchPage make_search_page(uint64_t limit, uint64_t offset, const SearchHits& hits,
                            std::chrono::steady_clock::time_point started);

class SearchHandle {
 public:
  using Message = std::pair<uint64_t, SearchRequest>;
  using RequestChannel = base::Channel<Message>;

  // A handle without a thread: submit only counts generations.
  SearchHandle();
  // Cancels the pass in hand (it stops at its next cancellation point and
  // delivers nothing), closes the channel, so requests still queued go
  // unanswered, and waits for the thread. A caller that wants an answer
  // receives it before letting the handle go.
  ~SearchHandle();
  SearchHandle(SearchHandle&&) noexcept = default;
  SearchHandle& operator=(SearchHandle&&) noexcept;
  SearchHandle(const SearchHandle&) = delete;
  SearchHandle& operator=(const SearchHandle&) = delete;

  // Stamps the request with the next generation (the first is 1), queues it
  // and returns that generation; the caller accepts only responses that carry
  // it. Any search still running for an older generation counts as cancelled
  // from this moment. Without a thread the request is dropped.
  uint64_t submit(SearchRequest request);

  // Starts "q2-searcher" (2 MiB stack) over the given passes. A thread that
  // cannot be created ends the program ("spawn search thread ...").
  static SearchHandle spawn(SearchPasses passes, SearchCallback callback);

 private:
  void stop();

  std::shared_ptr<RequestChannel> sender_;
  std::shared_ptr<SearchGeneration> generation_;
  // optional: base::Thread's default constructor needs its private state type.
  std::optional<base::Thread> thread_;
};

}  // namespace v2uvad

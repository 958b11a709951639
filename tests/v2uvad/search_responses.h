#pragma once
// Test helpers for the search thread: a callback that records every response
// it is given (optionally telling the test as each arrives) and lets the test
// wait for them, and a request holding just a query text.
//
// Dropping the handle cancels what is still being served, so a test receives
// the responses it checks before the handle goes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "v2uvad/search/search.h"

namespace v2uvad {

struct Responses {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SearchResponse> list;
  std::function<void(const SearchResponse&)> also;

  SearchCallback callback() {
    return [this](SearchResponse response) {
      if (also) also(response);
      std::lock_guard lock(mutex);
      list.push_back(std::move(response));
      arrived.notify_all();
    };
  }

  // Whether `count` responses have come; the bound only keeps a broken
  // thread from hanging the suite.
  bool wait_for(size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return list.size() >= count; });
  }
};

inline SearchRequest query(std::string text) {
  SearchRequest request;
  request.query = std::move(text);
  return request;
}

}  // namespace v2uvad

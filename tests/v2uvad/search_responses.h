#pragma once
// Test helpers for the search thread: a callback that records every response
// it is given (optionally telling the test as each arrives), and a request
// holding just a query text.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "v2uvad/search.h"

namespace v2uvad {

struct Responses {
  std::mutex mutex;
  std::vector<SearchResponse> list;
  std::function<void(const SearchResponse&)> also;

  SearchCallback callback() {
    return [this](SearchResponse response) {
      if (also) also(response);
      std::lock_guard lock(mutex);
      list.push_back(std::move(response));
    };
  }
};

inline SearchRequest query(std::string text) {
  SearchRequest request;
  request.query = std::move(text);
  return request;
}

}  // namespace v2uvad

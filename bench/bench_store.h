#pragma once
// A clip store in a fresh temporary folder for benchmarks, removed with the
// folder when the BenchStore is dropped. Aborts if the store cannot open: a
// benchmark without its store has nothing to measure.

#include <cstdlib>
#include <memory>

#include "test_support/temp_dir.h"
#include "v2uvad/store/store.h"

class BenchStore {
 public:
  BenchStore() {
    auto opened = v2uvad::ClipStore::open(dir_.path() / "data");
    if (!opened) std::abort();
    store_ = std::move(*opened);
  }
  ~BenchStore() { store_.reset(); }
  v2uvad::ClipStore& operator*() { return *store_; }
  v2uvad::ClipStore* operator->() { return store_.get(); }

 private:
  test_support::TempDir dir_;  // declared first: dropped after the store
  std::unique_ptr<v2uvad::ClipStore> store_;
};

// The child process of the exchange-kill test: opens the store in the
// folder it is given, compacts its index, and ends itself without any
// clean-up at the `stop`th file operation of the exchange of files (counted
// from 1 over the compaction the open found due, or else the one it runs).
// Each operation it passes is one line on standard output, unbuffered:
// "step <n> <what>"; then "stop <n>" just before it ends itself, or
// "done <steps>" after a compaction that ran to its end.
//
// Usage: swap_child <data folder> <stop> <index cap in bytes>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "v2uvad/child_output.h"
#include "v2uvad/maint/compact.h"
#include "v2uvad/maint/index_check.h"
#include "v2uvad/maint/maint.h"
#include "v2uvad/state/store_inner.h"
#include "v2uvad/store/store.h"
#include "v2uvad/store/store_access.h"

namespace {

using v2uvad::testing::say;

std::atomic<long> steps{0};
long stop_at = 0;


void at_step(std::string_view what) {
  const long n = steps.fetch_add(1) + 1;
  say(fmt::format("step {} {}\n", n, what));
  if (n == stop_at) {
    say(fmt::format("stop {}\n", n));
    std::_Exit(9);  // as a kill: no destructor, no flush, no close
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  v2uvad::testing::plain_line_ends();
  stop_at = std::strtol(argv[2], nullptr, 10);
  v2uvad::StoreOptions options;
  options.index_cap_bytes = std::strtoull(argv[3], nullptr, 10);
  v2uvad::set_swap_step_hook(at_step);
  auto store = v2uvad::ClipStore::open(argv[1], options);
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().text().c_str());
    return 1;
  }
  const auto& inner = inner_of(**store);
  v2uvad::join_index_check(*inner);
  v2uvad::join_maintenance(*inner);
  if (steps.load() == 0) {
    if (auto r = v2uvad::compact_index(inner); !r) {
      std::fprintf(stderr, "compaction: %s\n", r.error().text().c_str());
      return 1;
    }
  }
  say(fmt::format("done {}\n", steps.load()));
  return 0;
}

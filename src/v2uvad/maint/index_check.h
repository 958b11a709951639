#pragma once
// The row count that vouches for a clean index, taken off the store's open:
// at a million clips it scans a whole table index, the open's largest cost
// after the index files, and the first screen does not need it. It runs on
// a short-lived thread "q2-check" of its own, so that it never takes the
// maintenance thread's turn. It counts in a read snapshot taken with the
// writer mutex held beside the index's own count, so that ingests do not
// wait for the counting.
//
// A clean index whose live items do not match the row count (the database
// changed behind the program's back) gets the full check: stale items go at
// once; when clips are missing, the check waits for the maintenance thread
// to be free, holds its turn, and writes the index anew from the database
// beside the one in use, exchanged for it as a compaction's files are.
// Ingest and every other change wait meanwhile; searches go on over the
// index in use until the exchange.
//
// Threads: start at the end of the open; join at the close (a running check
// finishes first). The thread holds its own reference to the store state.

#include <memory>

#include "v2uvad/common/error.h"

namespace v2uvad {

class StoreInner;

void start_index_check(const std::shared_ptr<StoreInner>& inner);
void join_index_check(StoreInner& inner);

// The check itself, on the calling thread. Every failure is `Db` or `Io`.
StoreResult<void> check_index_rows(const std::shared_ptr<StoreInner>& inner);

}  // namespace v2uvad

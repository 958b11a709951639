// The search index files (arena.bin, items.bin, tri.bin) from any bytes:
// what opens can be read whole and changed, and closes cleanly.
#include <string>

#include "fuzz_support.h"
#include "v2uvad/index/arena.h"

// Writes the input's three parts as index files and opens them. A refusal ends the run, but once
// the index opens, its live slots must agree with their records, and restamping, removing, adding
// and flushing must all succeed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = fuzz::scratch() / "index";
  std::error_code ignored;
  // Clears what an earlier run left, so that the result depends on this input alone.
  std::filesystem::remove_all(dir, ignored);
  std::filesystem::create_directories(dir);
  auto parts = fuzz::split({data, size}, 3);
  fuzz::write_file(dir / "arena.bin", parts[0]);
  fuzz::write_file(dir / "items.bin", parts[1]);
  fuzz::write_file(dir / "tri.bin", parts[2]);
  auto index = v2uvad::SearchIndex::open(dir, 1);
  if (!index) return 0;
  uint64_t live = 0;
  uint64_t first = 0;
  index->slots().for_each([&](uint32_t id, uint32_t slot) {
    fuzz::check(slot < index->items().size() && index->items()[slot].clip_id == id, "a slot names its record");
    fuzz::check(index->text(slot).size() == index->items()[slot].length, "a live text is whole");
    // Keeps the first visited id for the restamp and remove below, while live counts the visits.
    if (live++ == 0) first = id;
  });
  fuzz::check(live == index->slots().live_count(), "every live slot is counted");
  if (live > 0) {
    // value_or(false) fails the check both on an error and on a false result.
    fuzz::check(index->restamp(first, 0xFFFFFFF0u, 1'700'000'000'000).value_or(false), "a live clip restamps");
    fuzz::check(index->remove(first).value_or(false), "a live clip is removed");
  }
  v2uvad::ItemRecord record;
  record.clip_id = 7;
  record.seq = 0xFFFFFFF1u;
  fuzz::check(index->add_item(record, "fuzzed index text").has_value(), "an item is added");
  fuzz::check(index->flush().has_value(), "the index flushes");
  return 0;
}

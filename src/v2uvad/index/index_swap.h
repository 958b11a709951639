#pragma once
// The exchange of an open index's files for a new set written beside them,
// as a compaction or a rebuild makes it.
//
// Promises:
//  (1) The new files are written in the folder `kNewFolder` inside the
//      search folder, and opened there, their pages read, before the
//      exchange: the exchange only renames them into place. It opens the
//      handles it needs before it releases anything. The new files carry a
//      set identity of their own (arena_format.h), so no open takes them with
//      the old ones: an exchange ended part-way (a kill, a crash) is finished
//      from the new files' folder at the next start (`finish_exchange`), or
//      the index is rebuilt, and what the old files left is swept.
//  (2) When a rename fails, every file goes back and whatever is on disk is
//      opened instead; when even that fails the index is disabled (it finds
//      nothing and every change is an I/O error) and its files are removed,
//      so the next open rebuilds it from the database.
//
// Threads: the exchange runs under the index write lock of its caller; the
// release of what it retired runs after the caller has given its locks back.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file.h"
#include "v2uvad/index/arena.h"

namespace v2uvad {

// What an exchange of files leaves behind: the old index with its mapping
// and its files under other names. Dropping them takes long for a large
// index (the unmapping above all), so they are released when this is
// dropped, or at `release`, once the caller has given its locks back: the
// old index first (on Windows its view, then its mapping's handle), then
// its files.
class RetiredIndex {
 public:
  RetiredIndex() = default;
  ~RetiredIndex() { release(); }
  RetiredIndex(const RetiredIndex&) = delete;
  RetiredIndex& operator=(const RetiredIndex&) = delete;

  // The old index until released; none when the exchange kept nothing.
  const SearchIndex* old() const { return old_ ? &*old_ : nullptr; }
  void release();

 private:
  friend struct IndexSwap;
  std::optional<SearchIndex> old_;
  std::filesystem::path dir_;  // empty: no old files to remove
};

// The folder of the search folder that a compaction or a rewrite writes its
// new files into.
inline constexpr const char* kNewFolder = "new";

// Makes the new files' folder, empty: what a killed job left there goes
// first, and a link or a file in its place is removed itself.
base::IoResult make_new_folder(const std::filesystem::path& search_dir);
// Removes the new files' folder with our files in it (a folder that holds
// anything else stays); returns how many files went.
size_t remove_new_folder(const std::filesystem::path& search_dir);

// Opens the complete, clean files of the new files' folder and reads every
// page of their texts once. An unreadable set is `io_error`, logged.
std::expected<SearchIndex, std::error_code> open_compacted(const std::filesystem::path& search_dir);

// Exchanges the open index's files for those of `fresh`, which open_compacted
// opened in the new files' folder of the index's own, and puts `fresh` in
// its place; what is left of the old index goes to `retired`. `same_texts`:
// every text of `fresh` is one of the index's own or a cut of one, as a
// compaction writes them, so the index's letter runs serve `fresh` too (a
// cut text's runs lie inside the runs of the whole).
// REQUIRES: the index write lock is held and no change runs.
base::IoResult swap_compacted(SearchIndex& index, SearchIndex fresh, RetiredIndex& retired, bool same_texts);

// Before an index is opened: when arena.bin and items.bin are no files of
// one set because an exchange of files ended part-way, the files of the
// new set still in the new files' folder are moved into place when they
// make a whole set; so is a tri.bin of the set in place left there.
// Otherwise nothing moves, and the open finds the index whole or rebuilds
// it. Whether a file moved.
bool finish_exchange(const std::filesystem::path& search_dir);

// The names in the search folder that an exchange writes and removes again
// (the stand-in, the old files), which one that ended part-way leaves.
std::vector<std::string> exchange_temporary_names();

// For tests: called with a short description before and after each file
// operation of an exchange of files and of its release, so that a test can
// end the process at any one of them. None by default.
using SwapStepHook = void (*)(std::string_view step);
void set_swap_step_hook(SwapStepHook hook);

}  // namespace v2uvad
